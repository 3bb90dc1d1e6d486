// 4-vectors and 4x4 matrices: folded indices, the 24-term determinant, the 1e-7 threshold of
// the inverse, the two scalar divisions, in host code and inside a kernel, and random matrices
// against double-precision references.
#include "matrix_reference.hpp"

#include <cmath>

using namespace orvcuda;

namespace {

enum op {
    VIDX,
    NEGV,
    NORMALIZE,
    PROJ,
    DOT,
    NORM,
    MCTOR,
    MIDX,
    DET,
    INV,
    TRANS,
    MULM,
    MULV,
    SQUARE,
    NEGM,
    DIVS,
    DIVEQS,
    VARITH,
    MARITH
};

struct input {
    op o;
    float a[16] = {}, b[16] = {};
    float s = 0;
    int i = 0, j = 0;
};
struct output {
    float r[20];
};

struct eval {
    ORVCU_HOST_DEVICE output operator()(const input& in) const {
        output out{};
        cumat4f A(in.a), B(in.b), R;
        const cumat4f& cA = A;
        cuvec4f u(in.a[0], in.a[1], in.a[2], in.a[3]), v(in.b[0], in.b[1], in.b[2], in.b[3]), w;
        switch (in.o) {
            case VIDX:
                w = cuvec4f(u[in.i], static_cast<const cuvec4f&>(u)[in.i], 0, 0);
                break;
            case NEGV:
                w = -u;
                break;
            case NORMALIZE:
                w = cuvec4f_normalize(u);
                break;
            case PROJ:
                w = cuvec4f_proj(u, v);
                break;
            case DOT:
                w.x = cuvec4f_dot(u, v);
                break;
            case NORM:
                w.x = cuvec4f_norm(u);
                break;
            case MCTOR:
                R = cumat4f(in.a[0], in.a[1], in.a[2], in.a[3], in.a[4], in.a[5], in.a[6], in.a[7],
                            in.a[8], in.a[9], in.a[10], in.a[11], in.a[12], in.a[13], in.a[14],
                            in.a[15]);
                break;
            case MIDX:
                w = cuvec4f(A[in.i + 4 * in.j], A(in.i, in.j), cA.at(in.i, in.j), cA(in.i, in.j));
                A.at(in.i, in.j) = 99.0f;
                R = A;
                break;
            case DET:
                w.x = A.det();
                break;
            case INV:
                R = A.inverse();
                break;
            case TRANS:
                R = A.transpose();
                break;
            case MULM:
                R = A * B;
                break;
            case MULV:
                w = A * v;
                break;
            case SQUARE:
                A *= A;
                R = A;
                break;
            case NEGM:
                R = -A;
                break;
            case DIVS:
                R = A / in.s;
                break;
            case DIVEQS:
                A /= in.s;
                R = A;
                break;
            case VARITH: {
                cuvec4f t = u;
                t += v;
                t -= u * 2.0f;
                t *= 3.0f;
                t /= 2.0f;
                w = (u + v) - (v / 4.0f) + t;
                break;
            }
            case MARITH: {
                cumat4f t = A;
                t += B;
                t -= B * 2.0f;
                t *= 4.0f;
                R = (A + B) - t;
                break;
            }
        }
        for (int k = 0; k < 4; ++k) out.r[k] = w[k];
        for (int k = 0; k < 16; ++k) out.r[4 + k] = R[k];
        return out;
    }
};

using row = orvtest::slice_row<input>;
const float I = INFINITY, N = std::nanf("");
const float above = 1.0000000116860974e-07f;      // the float nearest 1e-7
const float below = std::nextafter(above, 0.0f);  // 9.999999406318238e-08
#define ORV_SEQ16 \
    { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }
#define ORV_DIAG(d) \
    { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, d }

const std::vector<row> rows = {
    {{VIDX, {1, 2, 3, 4}, {}, 0, 3}, 0, 2, {4, 4}, 0},
    {{VIDX, {1, 2, 3, 4}, {}, 0, 4}, 0, 2, {1, 1}, 0},
    {{VIDX, {1, 2, 3, 4}, {}, 0, -1}, 0, 2, {1, 1}, 0},
    {{NEGV, {1, -2, 0, 4}}, 0, 4, {-1, 2, -0.0f, -4}, 0},
    {{NORMALIZE, {1, 2, 2, 4}}, 0, 4, {0.2f, 0.4f, 0.4f, 0.8f}, 0},
    {{NORMALIZE, {0, 0, 0, 0}}, 0, 4, {0, 0, 0, 0}, 0},
    {{PROJ, {2, 3, 4, 5}, {0, 0, 5, 0}}, 0, 4, {0, 0, 4, 0}, 0},
    {{DOT, {1, 2, 3, 4}, {5, 6, 7, 8}}, 0, 1, {70}, 0},
    {{NORM, {1, 2, 2, 4}}, 0, 1, {5}, 0},
    {{VARITH, {1, 2, 3, 4}, {3, 4, 5, 6}}, 0, 4, {6.25f, 8.0f, 9.75f, 11.5f}, 0},
    // Row-order arguments give the transposed storage; the pointer form keeps p.
    {{MCTOR, ORV_SEQ16}, 4, 16, {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}, 0},
    // Folded index pairs: k = i + 4 j, m(0,0) only when k leaves 0..15.
    {{MIDX, ORV_SEQ16, {}, 0, 0, 1}, 0, 4, {5, 5, 5, 5}, 0},
    {{MIDX, ORV_SEQ16, {}, 0, 4, 0}, 0, 9, {5, 5, 5, 5, 1, 2, 3, 4, 99}, 0},
    {{MIDX, ORV_SEQ16, {}, 0, -1, 1}, 0, 4, {4, 4, 4, 4}, 0},
    {{MIDX, ORV_SEQ16, {}, 0, 5, -1}, 0, 4, {2, 2, 2, 2}, 0},
    {{MIDX, ORV_SEQ16, {}, 0, 0, 4}, 1, 3, {1, 1, 1}, 0},
    {{MIDX, ORV_SEQ16, {}, 0, 4, 3}, 1, 8, {1, 1, 1, 99, 2, 3, 4, 5}, 0},
    {{MIDX, ORV_SEQ16, {}, 0, -1, 0}, 1, 3, {1, 1, 1}, 0},
    // Scalar division: m / 3 divides, m /= 3 multiplies by 1/3.
    {{DIVS, ORV_SEQ16, {}, 3}, 8, 1, {1.66666662693023682f}, 0},
    {{DIVEQS, ORV_SEQ16, {}, 3}, 8, 1, {1.66666674613952637f}, 0},
    // The inverse and its absolute threshold.
    {{INV, ORV_DIAG(2e-7f)}, 4, 16, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 5000000}, 1e-6f},
    {{INV, ORV_DIAG(above)}, 19, 1, {1.0f / above}, 0},
    {{INV, ORV_DIAG(below)}, 4, 4, {I, I, I, I}, 0},
    {{INV, ORV_DIAG(1e-8f)}, 4, 16, {I, I, I, I, I, I, I, I, I, I, I, I, I, I, I, I}, 0},
    {{INV, ORV_DIAG(-5e-8f)}, 16, 4, {I, I, I, I}, 0},
    {{INV, ORV_DIAG(N)}, 4, 4, {I, I, I, I}, 0},
    {{DET, ORV_DIAG(below)}, 0, 1, {below}, 0},
    {{DET, ORV_SEQ16}, 0, 1, {0}, 0},
    {{DET, ORV_DIAG(-2)}, 0, 1, {-2}, 0},
    {{TRANS, ORV_SEQ16}, 4, 4, {1, 5, 9, 13}, 0},
    {{MULV, ORV_DIAG(4), {1, 2, 3, 4}}, 0, 4, {1, 2, 3, 16}, 0},
    {{NEGM, ORV_DIAG(0)}, 19, 1, {-0.0f}, 0},
    {{MARITH, ORV_DIAG(1), ORV_DIAG(2)}, 19, 1, {7}, 0},
};

}  // namespace

TEST(Cuvec4f, TableOnHostAndDevice) { orvtest::check_table(rows, eval{}); }

// The 24-term expansion equals the double reference, also where rows nearly cancel.
TEST(Cuvec4f, RandomMatricesAgainstDoubleReference) {
    orvtest::check_random_matrices<4, input>(
        eval{}, orvtest::matrix_ops<op>{DET, INV, MULM, SQUARE}, 41u, 2e-5);
}

TEST(Cuvec4f, MemberOperationsLeaveTheObject) {
    const float p[16] = ORV_SEQ16;
    cumat4f a(p);
    a[15] = 17;
    const cumat4f before = a;
    a.transpose();
    a.inverse();
    a.det();
    for (int k = 0; k < 16; ++k) EXPECT_EQ(a[k], before[k]);
    EXPECT_EQ(a(0, 1), 5.0f);
}
