// One evaluator for the operations that every vector/matrix size shares, so that the three
// suites differ only in their tables and in the operations of their own.
#pragma once

#include "matrix_reference.hpp"

namespace orvtest {

// Shared operations; a suite numbers its own from first_special on.
enum mat_op {
    VIDX,
    VSET,
    MIDX,
    DET,
    INV,
    TRANS,
    MULM,
    MULV,
    SQUARE,
    NEGM,
    DOT,
    NORM,
    NORMALIZE,
    PROJ,
    DIVS,
    DIVEQS,
    VARITH,
    MARITH,
    first_special
};

struct mat_input {
    int o;
    float a[16] = {}, b[16] = {};  // matrix storage, or vector components first
    float s = 0;
    int i = 0, j = 0;
};

// A vector result or scalars in r[0..3], a matrix result's storage in r[4..].
struct mat_output {
    float r[20];
};

// T gives the types (vec, mat, n), the free vector functions (dot, norm, normalize, proj) and
// special() for the suite's own operations, which returns true for a vector result in w.
template <class T>
struct mat_eval {
    ORVCU_HOST_DEVICE mat_output operator()(const mat_input& in) const {
        using V = typename T::vec;
        using M = typename T::mat;
        constexpr int N = T::n;
        mat_output out{};
        M A(in.a), B(in.b), R;
        V u, v, w;
        for (int k = 0; k < N; ++k) {
            u[k] = in.a[k];
            v[k] = in.b[k];
        }
        const M& cA = A;
        bool vector = true;
        switch (in.o) {
            case VIDX:
                out.r[0] = u[in.i];
                out.r[1] = static_cast<const V&>(u)[in.i];
                vector = false;
                break;
            case VSET:
                u[in.i] = 5.0f;
                w = u;
                break;
            case MIDX:
                out.r[0] = A[in.i];
                out.r[1] = A(in.i, in.j);
                out.r[2] = cA.at(in.i, in.j);
                out.r[3] = cA(in.i, in.j);
                A.at(in.i, in.j) = 99.0f;  // writes land on the selected element
                R = A;
                vector = false;
                break;
            case DET:
                out.r[0] = A.det();
                vector = false;
                break;
            case INV:
                R = A.inverse();
                vector = false;
                break;
            case TRANS:
                R = A.transpose();
                vector = false;
                break;
            case MULM:
                R = A * B;
                vector = false;
                break;
            case MULV:
                w = A * v;
                break;
            case SQUARE:
                A *= A;
                R = A;
                vector = false;
                break;
            case NEGM:
                R = -A;
                vector = false;
                break;
            case DOT:
                out.r[0] = T::dot(u, v);
                vector = false;
                break;
            case NORM:
                out.r[0] = T::norm(u);
                vector = false;
                break;
            case NORMALIZE:
                w = T::normalize(u);
                break;
            case PROJ:
                w = T::proj(u, v);
                break;
            case DIVS:
                R = A / in.s;
                vector = false;
                break;
            case DIVEQS:
                A /= in.s;
                R = A;
                vector = false;
                break;
            case VARITH: {
                V t = u;
                t += v;
                t -= u * 2.0f;
                t *= 3.0f;
                t /= 2.0f;
                w = (u + v) - (v / 4.0f) + t;  // 2.5 v - 2 u + ... in exact small numbers
                break;
            }
            case MARITH: {
                M t = A;
                t += B;
                t -= B * 2.0f;
                t *= 4.0f;
                t /= 2.0f;
                R = (A + B) - t;  // 3 B - A
                vector = false;
                break;
            }
            default:
                vector = T::special(in, A, u, v, R, w, out);
        }
        if (vector)
            for (int k = 0; k < N; ++k) out.r[k] = w[k];
        for (int k = 0; k < N * N; ++k) out.r[4 + k] = R[k];
        return out;
    }
};

using mat_row = slice_row<mat_input>;

// The member transpose, inverse and det return their results and leave the matrix as it was;
// the index pair addresses column-major storage.
template <class M, int n>
void check_members_leave_the_object(M& a) {
    const M before = a;
    a.transpose();
    a.inverse();
    a.det();
    for (int k = 0; k < n * n; ++k) EXPECT_EQ(a[k], before[k]) << k;
    const M& c = a;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(&a(i, j), &a[0] + i + n * j) << i << "," << j;
            EXPECT_EQ(&c(i, j), &c[0] + i + n * j) << i << "," << j;
        }
    M w = a;
    w[n] = 7.0f;
    EXPECT_EQ(w(0, 1), 7.0f);
}

}  // namespace orvtest
