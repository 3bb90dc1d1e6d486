// 3-vectors and 3x3 matrices: one table in host code and inside a kernel, rotations of basis
// vectors, and random matrices against double-precision references.
#include "smallmat_eval.hpp"

using namespace orvcuda;
using namespace orvtest;

namespace {

enum own_op { MCTOR = first_special, CROSS, HODGEV, HODGEM, EYE, ZEROS, ROT };

struct traits {
    using vec = cuvec3f;
    using mat = cumat3f;
    static constexpr int n = 3;
    ORVCU_HOST_DEVICE static float dot(const vec& a, const vec& b) { return cuvec3f_dot(a, b); }
    ORVCU_HOST_DEVICE static float norm(const vec& a) { return cuvec3f_norm(a); }
    ORVCU_HOST_DEVICE static vec normalize(const vec& a) { return cuvec3f_normalize(a); }
    ORVCU_HOST_DEVICE static vec proj(const vec& a, const vec& b) { return cuvec3f_proj(a, b); }
    ORVCU_HOST_DEVICE static bool special(const mat_input& in, mat& A, vec& u, vec& v, mat& R,
                                          vec& w, mat_output&) {
        switch (in.o) {
            case MCTOR:
                R = cumat3f(in.a[0], in.a[1], in.a[2], in.a[3], in.a[4], in.a[5], in.a[6], in.a[7],
                            in.a[8]);
                w = cuvec3f(R(0, 1), R(1, 0), R[1]);
                return true;
            case CROSS:
                w = cuvec3f_cross(u, v);
                return true;
            case HODGEV:
                R = hodge_dual(u);
                return false;
            case HODGEM:
                w = hodge_dual(A);
                return true;
            case EYE:
                R = cumat3f_eye();
                w.x = R.det();
                return true;
            case ZEROS:
                R = cumat3f_zeros();
                w.x = R.det();
                return true;
            case ROT:
                R = rotmat_from_axisangle(u, in.s);
                w = R * v;
                return true;
        }
        return false;
    }
};

const float I = INFINITY, PI2 = 1.5707964f;
const float fifth_third = 1.66666674613952637f;  // 5 * (1/3) in float, not 5/3 (1.6666666269)

const std::vector<mat_row> rows = {
    {{VIDX, {1, 2, 3}, {}, 0, 2}, 0, 2, {3, 3}, 0},
    {{VIDX, {1, 2, 3}, {}, 0, 3}, 0, 2, {1, 1}, 0},
    {{VIDX, {1, 2, 3}, {}, 0, -1}, 0, 2, {1, 1}, 0},
    // Row-order arguments against the column-major pointer form.
    {{MCTOR, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, 0, 13, {2, 4, 4, 0, 1, 4, 7, 2, 5, 8, 3, 6, 9}, 0},
    {{MIDX, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0, 0, 1}, 0, 3, {1, 4, 4}, 0},
    {{MIDX, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0, 1, 0},
     0,
     13,
     {2, 2, 2, 2, 1, 99, 3, 4, 5, 6, 7, 8, 9},
     0},
    {{MIDX, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0, 3, 0}, 0, 5, {4, 1, 1, 1, 99}, 0},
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
    {{MARITH, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 1, 1, 1, 1, 1, 1, 1, 1}}, 4, 3, {2, 1, 0}, 0},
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

TEST(Cuvec3f, TableOnHostAndDevice) { check_table(rows, mat_eval<traits>{}); }

TEST(Cuvec3f, RandomMatricesAgainstDoubleReference) {
    check_random_matrices<3, mat_input>(mat_eval<traits>{}, matrix_ops<int>{DET, INV, MULM, SQUARE},
                                        31u, 1e-5);
}

TEST(Cuvec3f, MemberOperationsLeaveTheObject) {
    cumat3f a(1, 2, 3, 0, 1, 4, 5, 6, 0);
    check_members_leave_the_object<cumat3f, 3>(a);
    EXPECT_EQ(a.data()[3], 2.0f);
}
