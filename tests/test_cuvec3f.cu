// 3-vectors and 3x3 matrices: one table in host code and inside a kernel, rotations of basis
// vectors, and random matrices against double-precision references.
#include "matrix_reference.hpp"

using namespace orvcuda;

namespace {

enum op {
    VIDX,
    MCTOR,
    MIDX,
    DET,
    INV,
    TRANS,
    MULM,
    MULV,
    SQUARE,
    NEGM,
    CROSS,
    DOT,
    NORM,
    NORMALIZE,
    PROJ,
    HODGEV,
    HODGEM,
    EYE,
    ZEROS,
    ROT,
    DIVS,
    DIVEQS,
    VARITH
};

struct input {
    op o;
    float a[9] = {}, b[9] = {};
    float s = 0;
    int i = 0, j = 0;
};
struct output {
    float r[16];
};

struct eval {
    ORVCU_HOST_DEVICE output operator()(const input& in) const {
        output out{};
        cumat3f A(in.a), B(in.b), R;
        const cumat3f& cA = A;
        cuvec3f u(in.a[0], in.a[1], in.a[2]), v(in.b[0], in.b[1], in.b[2]), w;
        switch (in.o) {
            case VIDX:
                w = cuvec3f(u[in.i], static_cast<const cuvec3f&>(u)[in.i], 0);
                break;
            case MCTOR:
                R = cumat3f(in.a[0], in.a[1], in.a[2], in.a[3], in.a[4], in.a[5], in.a[6], in.a[7],
                            in.a[8]);
                w = cuvec3f(R(0, 1), R(1, 0), R[1]);
                break;
            case MIDX:
                w = cuvec3f(A[in.i], A(in.i, in.j), cA.at(in.i, in.j));
                A(in.i, in.j) = 99.0f;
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
            case CROSS:
                w = cuvec3f_cross(u, v);
                break;
            case DOT:
                w.x = cuvec3f_dot(u, v);
                break;
            case NORM:
                w.x = cuvec3f_norm(u);
                break;
            case NORMALIZE:
                w = cuvec3f_normalize(u);
                break;
            case PROJ:
                w = cuvec3f_proj(u, v);
                break;
            case HODGEV:
                R = hodge_dual(u);
                break;
            case HODGEM:
                w = hodge_dual(A);
                break;
            case EYE:
                R = cumat3f_eye();
                w.x = R.det();
                break;
            case ZEROS:
                R = cumat3f_zeros();
                w.x = R.det();
                break;
            case ROT:
                R = rotmat_from_axisangle(u, in.s);
                w = R * v;
                break;
            case DIVS:
                R = A / in.s;
                break;
            case DIVEQS:
                A /= in.s;
                R = A;
                break;
            case VARITH: {
                cuvec3f t = u;
                t += v;
                t -= u * 2.0f;
                t *= 3.0f;
                t /= 2.0f;
                w = (u + v) - (v / 4.0f) + t;
                break;
            }
        }
        out.r[0] = w.x;
        out.r[1] = w.y;
        out.r[2] = w.z;
        for (int k = 0; k < 9; ++k) out.r[4 + k] = R[k];
        return out;
    }
};

using row = orvtest::slice_row<input>;
const float I = INFINITY, PI2 = 1.5707964f;
const float fifth_third = 1.66666674613952637f;  // 5 * (1/3) in float, not 5/3 (1.6666666269)

const std::vector<row> rows = {
    {{VIDX, {1, 2, 3}, {}, 0, 2}, 0, 2, {3, 3}, 0},
    {{VIDX, {1, 2, 3}, {}, 0, 3}, 0, 2, {1, 1}, 0},
    {{VIDX, {1, 2, 3}, {}, 0, -1}, 0, 2, {1, 1}, 0},
    // Row-order arguments against the column-major pointer form.
    {{MCTOR, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, 0, 13, {2, 4, 4, 0, 1, 4, 7, 2, 5, 8, 3, 6, 9}, 0},
    {{MIDX, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0, 0, 1}, 0, 3, {1, 4, 4}, 0},
    {{MIDX, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0, 1, 0},
     0,
     13,
     {2, 2, 2, 0, 1, 99, 3, 4, 5, 6, 7, 8, 9},
     0},
    {{MIDX, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0, 3, 0}, 0, 5, {4, 1, 1, 0, 99}, 0},
    {{MIDX, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0, 0, 3}, 1, 2, {1, 1}, 0},
    {{MIDX, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0, -1, 2}, 1, 2, {1, 1}, 0},
    {{MIDX, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0, 2, 3}, 1, 2, {1, 1}, 0},
    {{MIDX, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0, 9, 0}, 0, 1, {1}, 0},
    // Products, determinants, inverses.
    {{CROSS, {1, 2, 3}, {4, 5, 6}}, 0, 3, {-3, 6, -3}, 0},
    {{CROSS, {1, 0, 0}, {0, 1, 0}}, 0, 3, {0, 0, 1}, 0},
    {{DOT, {1, 2, 3}, {4, 5, 6}}, 0, 1, {32}, 0},
    {{NORM, {2, 3, 6}}, 0, 1, {7}, 0},
    {{MULV, {1, 0, 0, 0, 2, 0, 0, 0, 3}, {1, 1, 1}}, 0, 3, {1, 2, 3}, 0},
    {{INV, {1, 2, 0, 2, 4, 1, 3, 6, 5}}, 4, 9, {I, I, I, I, I, I, I, I, I}, 0},
    {{EYE}, 0, 13, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 0},
    {{ZEROS}, 0, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {{TRANS, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, 4, 9, {1, 4, 7, 2, 5, 8, 3, 6, 9}, 0},
    {{NEGM, {0, 1, 0, 0, 0, 0, 0, 0, 0}}, 4, 3, {-0.0f, -1, -0.0f}, 0},
    // Scalar division multiplies by the reciprocal, in both forms.
    {{DIVS, {1, 2, 3, 4, 5, 6, 7, 8, 10}, {}, 3}, 8, 1, {fifth_third}, 0},
    {{DIVEQS, {1, 2, 3, 4, 5, 6, 7, 8, 10}, {}, 3}, 8, 1, {fifth_third}, 0},
    // Vector geometry.
    {{NORMALIZE, {3, 0, 4}}, 0, 3, {0.6f, 0, 0.8f}, 0},
    {{NORMALIZE, {0, 0, 0}}, 0, 3, {0, 0, 0}, 0},
    {{PROJ, {2, 3, 4}, {0, 5, 0}}, 0, 3, {0, 3, 0}, 0},
    {{PROJ, {2, 3, 4}, {0, 0, 0}}, 0, 3, {0, 0, 0}, 0},
    {{VARITH, {1, 2, 3}, {3, 4, 5}}, 0, 3, {6.25f, 8.0f, 9.75f}, 0},
    // Hodge duals both ways.
    {{HODGEV, {1, 2, 3}}, 4, 9, {0, -3, 2, 3, 0, -1, -2, 1, 0}, 0},
    {{HODGEM, {0, -3, 2, 3, 0, -1, -2, 1, 0}}, 0, 3, {1, 2, 3}, 0},
    {{HODGEM, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, 0, 3, {1, -2, 1}, 0},
    // Rotations of basis vectors (clockwise seen from the axis tip) and their matrices.
    {{ROT, {0, 0, 1}, {1, 0, 0}, PI2}, 0, 3, {0, -1, 0}, 1e-6f},
    {{ROT, {0, 0, 1}, {0, 1, 0}, PI2}, 0, 3, {1, 0, 0}, 1e-6f},
    {{ROT, {0, 0, 2}, {0, 0, 1}, PI2}, 0, 13, {0, 0, 1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1}, 1e-6f},
    {{ROT, {1, 0, 0}, {0, 1, 0}, PI2}, 0, 3, {0, 0, -1}, 1e-6f},
    {{ROT, {0, 0, 0}, {3, 4, 5}, 1.0f}, 0, 13, {3, 4, 5, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 0},
};

}  // namespace

TEST(Cuvec3f, TableOnHostAndDevice) { orvtest::check_table(rows, eval{}); }

TEST(Cuvec3f, RandomMatricesAgainstDoubleReference) {
    orvtest::check_random_matrices<3, input>(
        eval{}, orvtest::matrix_ops<op>{DET, INV, MULM, SQUARE}, 31u, 1e-5);
}

TEST(Cuvec3f, MemberOperationsLeaveTheObject) {
    cumat3f a(1, 2, 3, 0, 1, 4, 5, 6, 0);
    const cumat3f before = a;
    a.transpose();
    a.inverse();
    a.det();
    for (int k = 0; k < 9; ++k) EXPECT_EQ(a[k], before[k]);
    EXPECT_EQ(a.data()[3], 2.0f);
    test_cudavectf_logic1();
}
