// 2-vectors and 2x2 matrices: one table in host code and inside a kernel, and random matrices
// against double-precision references.
#include "matrix_reference.hpp"

using namespace orvcuda;
using orvtest::close;

namespace {

enum op {
    VIDX,
    VSET,
    MIDX,
    MCTOR,
    DET,
    INV,
    TRANS,
    MULM,
    MULV,
    SQUARE,
    NEGV,
    NEGM,
    NORMALIZE,
    PROJ,
    CROSS,
    DOT,
    NORM,
    ROT,
    VARITH,
    MARITH
};

struct input {
    op o;
    float a[4] = {}, b[4] = {};
    float s = 0;
    int i = 0, j = 0;
};
struct output {
    float r[8];
};

struct eval {
    ORVCU_HOST_DEVICE output operator()(const input& in) const {
        output out{};
        cumat2f A(in.a), B(in.b), R;
        cuvec2f u(in.a[0], in.a[1]), v(in.b[0], in.b[1]), w;
        const cumat2f& cA = A;
        switch (in.o) {
            case VIDX:
                out.r[0] = u[in.i];
                out.r[1] = static_cast<const cuvec2f&>(u)[in.i];
                break;
            case VSET:
                u[in.i] = 5.0f;
                w = u;
                break;
            case MIDX:
                out.r[0] = A[in.i];
                out.r[1] = A(in.i, in.j);
                out.r[2] = cA.at(in.i, in.j);
                A(in.i, in.j) = 99.0f;  // writes land on the selected element
                R = A;
                break;
            case MCTOR:
                R = cumat2f(in.a[0], in.a[1], in.a[2], in.a[3]);
                break;
            case DET:
                out.r[0] = A.det();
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
            case NEGV:
                w = -u;
                break;
            case NEGM:
                R = -A;
                break;
            case NORMALIZE:
                w = cuvec2f_normalize(u);
                break;
            case PROJ:
                w = cuvec2f_proj(u, v);
                break;
            case CROSS:
                out.r[0] = cuvec2f_cross(u, v);
                break;
            case DOT:
                out.r[0] = cuvec2f_dot(u, v);
                break;
            case NORM:
                out.r[0] = cuvec2f_norm(u);
                break;
            case ROT:
                w = cumat2f_rot_from_angle(in.s) * v;
                break;
            case VARITH: {
                cuvec2f t = u;
                t += v;
                t -= u * 2.0f;
                t *= 3.0f;
                t /= 2.0f;
                w = (u + v) - (v / 4.0f) + t;
                break;
            }
            case MARITH: {
                cumat2f t = A;
                t += B;
                t -= B * 2.0f;
                t *= 3.0f;
                t /= 3.0f;
                R = (A + B) - (B / 2.0f) + t;
                break;
            }
        }
        if (in.o == VSET || in.o == MULV || in.o == NEGV || in.o == NORMALIZE || in.o == PROJ ||
            in.o == ROT || in.o == VARITH) {
            out.r[0] = w.x;
            out.r[1] = w.y;
        }
        for (int k = 0; k < 4; ++k) out.r[4 + k] = R[k];
        return out;
    }
};

using row = orvtest::slice_row<input>;

const float I = INFINITY;
const float PI2 = 1.5707964f;

const std::vector<row> rows = {
    // Vector index fallback: 1 selects y, everything else x.
    {{VIDX, {1, 2}, {}, 0, 1}, 0, 2, {2, 2}, 0},
    {{VIDX, {1, 2}, {}, 0, 0}, 0, 2, {1, 1}, 0},
    {{VIDX, {1, 2}, {}, 0, 2}, 0, 2, {1, 1}, 0},
    {{VIDX, {1, 2}, {}, 0, -1}, 0, 2, {1, 1}, 0},
    {{VSET, {1, 2}, {}, 0, 7}, 0, 2, {5, 2}, 0},
    // Matrix storage is column-major; out-of-range pairs and positions select m(0,0).
    {{MCTOR, {1, 2, 3, 4}}, 4, 4, {1, 3, 2, 4}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, 1, 0}, 0, 8, {3, 3, 3, 0, 1, 99, 2, 4}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, 2, 0}, 0, 8, {2, 1, 1, 0, 99, 3, 2, 4}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, 0, 2}, 0, 3, {1, 1, 1}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, -1, 1}, 0, 3, {1, 1, 1}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, 5, 5}, 0, 3, {1, 1, 1}, 0},
    {{MIDX, {1, 3, 2, 4}, {}, 0, 4, 0}, 0, 3, {1, 1, 1}, 0},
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
    {{MARITH, {1, 2, 3, 4}, {4, 3, 2, 1}}, 4, 4, {0, 2.5f, 5, 7.5f}, 0},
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

TEST(Cuvec2f, TableOnHostAndDevice) { orvtest::check_table(rows, eval{}); }

TEST(Cuvec2f, RandomMatricesAgainstDoubleReference) {
    orvtest::check_random_matrices<2, input>(
        eval{}, orvtest::matrix_ops<op>{DET, INV, MULM, SQUARE}, 21u, 2e-6);
}

TEST(Cuvec2f, MemberOperationsLeaveTheObject) {
    cumat2f a(1, 2, 3, 4);
    a.transpose();
    a.inverse();
    a.det();
    EXPECT_EQ(a(0, 1), 2.0f);
    EXPECT_EQ(a(1, 0), 3.0f);
    const cumat2f& c = a;
    EXPECT_EQ(c.data()[2], 2.0f);
    a.data()[2] = 7.0f;
    EXPECT_EQ(a(0, 1), 7.0f);
    test_cuvec2f_1();
}
