// 2-vectors and 2x2 matrices: one table in host code and inside a kernel, and random matrices
// against double-precision references.
#include "smallmat_eval.hpp"

using namespace orvcuda;
using namespace orvtest;

namespace {

enum own_op { MCTOR = first_special, NEGV, CROSS, ROT };

struct traits {
    using vec = cuvec2f;
    using mat = cumat2f;
    static constexpr int n = 2;
    ORVCU_HOST_DEVICE static float dot(const vec& a, const vec& b) { return cuvec2f_dot(a, b); }
    ORVCU_HOST_DEVICE static float norm(const vec& a) { return cuvec2f_norm(a); }
    ORVCU_HOST_DEVICE static vec normalize(const vec& a) { return cuvec2f_normalize(a); }
    ORVCU_HOST_DEVICE static vec proj(const vec& a, const vec& b) { return cuvec2f_proj(a, b); }
    ORVCU_HOST_DEVICE static bool special(const mat_input& in, mat&, vec& u, vec& v, mat& R, vec& w,
                                          mat_output& out) {
        switch (in.o) {
            case MCTOR:
                R = cumat2f(in.a[0], in.a[1], in.a[2], in.a[3]);
                return false;
            case NEGV:
                w = -u;
                return true;
            case CROSS:
                out.r[0] = cuvec2f_cross(u, v);
                return false;
            case ROT:
                w = cumat2f_rot_from_angle(in.s) * v;
                return true;
        }
        return false;
    }
};

const float I = INFINITY;
const float PI2 = 1.5707964f;

const std::vector<mat_row> rows = {
    // Vector index fallback: 1 selects y, everything else x.
    {{VIDX, {1, 2}, {}, 0, 1}, 0, 2, {2, 2}, 0},
    {{VIDX, {1, 2}, {}, 0, 0}, 0, 2, {1, 1}, 0},
    {{VIDX, {1, 2}, {}, 0, 2}, 0, 2, {1, 1}, 0},
    {{VIDX, {1, 2}, {}, 0, -1}, 0, 2, {1, 1}, 0},
    {{VSET, {1, 2}, {}, 0, 7}, 0, 2, {5, 2}, 0},
    // Matrix storage is column-major; out-of-range pairs and positions select m(0,0).
    {{MCTOR, {1, 2, 3, 4}}, 4, 4, {1, 3, 2, 4}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, 1, 0}, 0, 8, {3, 3, 3, 3, 1, 99, 2, 4}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, 2, 0}, 0, 8, {2, 1, 1, 1, 99, 3, 2, 4}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, 0, 2}, 1, 3, {1, 1, 1}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, -1, 1}, 1, 3, {1, 1, 1}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, 5, 5}, 1, 3, {1, 1, 1}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, 4, 0}, 0, 4, {1, 1, 1, 1}, 0},
    // Determinant, inverse, transpose, products.
    {{DET, {0, 0, 0, 0}}, 0, 1, {0.0f}, 0},
    {{DET, {1, 3, 2, 4}}, 0, 1, {-2}, 0},
    {{INV, {1, 3, 2, 4}}, 4, 4, {-2, 1.5f, 1, -0.5f}, 0},
    {{INV, {1, 2, 2, 4}}, 4, 4, {I, I, I, I}, 0},
    {{TRANS, {1, 3, 2, 4}}, 4, 4, {1, 2, 3, 4}, 0},
    {{MULM, {1, 3, 2, 4}, {-2, 1.5f, 1, -0.5f}}, 4, 4, {1, 0, 0, 1}, 0},
    {{SQUARE, {1, 3, 2, 4}}, 4, 4, {7, 15, 10, 22}, 0},
    {{MULV, {1, 3, 2, 4}, {5, 6}}, 0, 2, {17, 39}, 0},
    {{NEGM, {0, 1, -2, 0}}, 4, 4, {-0.0f, -1, 2, -0.0f}, 0},
    {{MARITH, {1, 2, 3, 4}, {4, 3, 2, 1}}, 4, 4, {11, 7, 3, -1}, 0},
    // Both scalar divisions divide every element (5 / 3, not 5 * (1 / 3)).
    {{DIVS, {1, 2, 3, 5}, {}, 3}, 7, 1, {1.66666662693023682f}, 0},
    {{DIVEQS, {1, 2, 3, 5}, {}, 3}, 7, 1, {1.66666662693023682f}, 0},
    // Vector geometry.
    {{NEGV, {0, 0}}, 0, 2, {-0.0f, -0.0f}, 0},
    {{NORMALIZE, {3, 4}}, 0, 2, {0.6f, 0.8f}, 0},
    {{NORMALIZE, {0, 0}}, 0, 2, {0, 0}, 0},
    {{PROJ, {2, 3}, {5, 0}}, 0, 2, {2, 0}, 0},
    {{PROJ, {2, 3}, {0, 0}}, 0, 2, {0, 0}, 0},
    {{CROSS, {1, 0}, {0, 1}}, 0, 1, {1}, 0},
    {{CROSS, {0, 1}, {1, 0}}, 0, 1, {-1}, 0},
    {{DOT, {1, 2}, {3, 4}}, 0, 1, {11}, 0},
    {{NORM, {3, 4}}, 0, 1, {5}, 0},
    {{ROT, {}, {1, 0}, PI2}, 0, 2, {0, 1}, 1e-7f},
    {{ROT, {}, {0, 1}, PI2}, 0, 2, {-1, 0}, 1e-7f},
    {{VARITH, {1, 2}, {3, 4}}, 0, 2, {6.25f, 8.0f}, 0},
};

}  // namespace

TEST(Cuvec2f, TableOnHostAndDevice) { check_table(rows, mat_eval<traits>{}); }

TEST(Cuvec2f, RandomMatricesAgainstDoubleReference) {
    check_random_matrices<2, mat_input>(mat_eval<traits>{}, matrix_ops<int>{DET, INV, MULM, SQUARE},
                                        21u, 2e-6);
}

TEST(Cuvec2f, MemberOperationsLeaveTheObject) {
    cumat2f a(1, 2, 3, 4);
    check_members_leave_the_object<cumat2f, 2>(a);
    EXPECT_EQ(a(0, 1), 2.0f);
    EXPECT_EQ(a(1, 0), 3.0f);
    const cumat2f& c = a;
    EXPECT_EQ(c.data()[2], 2.0f);
    a.data()[2] = 7.0f;
    EXPECT_EQ(a(0, 1), 7.0f);
}
