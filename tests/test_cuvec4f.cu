// 4-vectors and 4x4 matrices: folded indices, the 24-term determinant, the 1e-7 threshold of
// the inverse, the two scalar divisions, in host code and inside a kernel, and random matrices
// against double-precision references.
#include "smallmat_eval.hpp"

#include <cmath>

using namespace orvcuda;
using namespace orvtest;

namespace {

enum own_op { MCTOR = first_special, NEGV };

// The 4-vector functions take non-const references.
struct traits {
    using vec = cuvec4f;
    using mat = cumat4f;
    static constexpr int n = 4;
    ORVCU_HOST_DEVICE static float dot(vec& a, vec& b) { return cuvec4f_dot(a, b); }
    ORVCU_HOST_DEVICE static float norm(vec& a) { return cuvec4f_norm(a); }
    ORVCU_HOST_DEVICE static vec normalize(vec& a) { return cuvec4f_normalize(a); }
    ORVCU_HOST_DEVICE static vec proj(vec& a, vec& b) { return cuvec4f_proj(a, b); }
    ORVCU_HOST_DEVICE static bool special(const mat_input& in, mat&, vec& u, vec&, mat& R, vec& w,
                                          mat_output&) {
        const float* a = in.a;
        switch (in.o) {
            case MCTOR:
                R = cumat4f(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                            a[11], a[12], a[13], a[14], a[15]);
                return false;
            case NEGV:
                w = -u;
                return true;
        }
        return false;
    }
};

const float I = INFINITY, N = std::nanf("");
const float above = 1.0000000116860974e-07f;      // the float nearest 1e-7
const float below = std::nextafter(above, 0.0f);  // 9.999999406318238e-08
#define ORV_SEQ16 \
    { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }
#define ORV_DIAG(d) \
    { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, d }

const std::vector<mat_row> rows = {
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
    {{MIDX, ORV_SEQ16, {}, 0, 0, 1}, 0, 4, {1, 5, 5, 5}, 0},
    {{MIDX, ORV_SEQ16, {}, 0, 4, 0}, 0, 9, {5, 5, 5, 5, 1, 2, 3, 4, 99}, 0},
    {{MIDX, ORV_SEQ16, {}, 0, -1, 1}, 0, 4, {1, 4, 4, 4}, 0},
    {{MIDX, ORV_SEQ16, {}, 0, 5, -1}, 0, 4, {6, 2, 2, 2}, 0},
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
    {{MARITH, ORV_DIAG(1), ORV_DIAG(2)}, 19, 1, {5}, 0},
};

}  // namespace

TEST(Cuvec4f, TableOnHostAndDevice) { check_table(rows, mat_eval<traits>{}); }

// The 24-term expansion equals the double reference on random matrices.
TEST(Cuvec4f, RandomMatricesAgainstDoubleReference) {
    check_random_matrices<4, mat_input>(mat_eval<traits>{}, matrix_ops<int>{DET, INV, MULM, SQUARE},
                                        41u, 2e-5);
}

TEST(Cuvec4f, MemberOperationsLeaveTheObject) {
    const float p[16] = ORV_SEQ16;
    cumat4f a(p);
    a[15] = 17;
    check_members_leave_the_object<cumat4f, 4>(a);
    EXPECT_EQ(a(0, 1), 5.0f);
}
