// cucomp64: every operator and function on a table run in host code and inside a kernel, the
// special values the textbook formulas define, and ordinary values against std::complex.
#include "complex_reference.hpp"

using namespace orvcuda;
using orvcuda::cmp::cucomp64;
using orvtest::close;

namespace {

using namespace orvtest;

enum own_op {
    DIVF = cplx_first_special,
    FADD,
    FSUB,
    FMUL,
    FDIV,
    SQUARE,
    SELFDIV,
    ADDEQF,
    SUBEQF,
    MULEQF,
    DIVEQF,
    ADDEQ,
    SUBEQ,
    CSGN,
    ASSIGNF,
    CONSTOPS
};

using input = cplx_input<cucomp64>;

struct traits {
    using type = cucomp64;
    using part = float;
    ORVCU_HOST_DEVICE static cucomp64 make(float r, float i) { return cucomp64(r, i); }
    // The float operators on either side, the compound assignments and csgn.
    ORVCU_HOST_DEVICE static cucomp64 special(const input& in, cucomp64& a, const cucomp64& b) {
        const float f = b.re;
        cucomp64 z = a;
        const cucomp64& alias = z;
        switch (in.o) {
            case DIVF:
                return a / f;
            case FADD:
                return f + a;
            case FSUB:
                return f - a;
            case FMUL:
                return f * a;
            case FDIV:
                return f / a;
            case SQUARE:
                return z *= alias;  // the object itself on both sides
            case SELFDIV:
                return z /= alias;
            case ADDEQF:
                return z += f;
            case SUBEQF:
                return z -= f;
            case MULEQF:
                return z *= f;
            case DIVEQF:
                return z /= f;
            case ADDEQ:
                return z += b;
            case SUBEQ:
                return z -= b;
            case CSGN:
                return cmp::csgn(a);
            case ASSIGNF:
                return z = f;
            case CONSTOPS: {  // the arithmetic operators are const members
                const cucomp64 ka = a, kb = b;
                return (ka + kb) * (ka - kb) / kb;
            }
        }
        return cucomp64(-999.0f);
    }
};

using eval = cplx_eval<traits>;

using row = orvtest::complex_row<input, cucomp64, float>;

const float N = std::nanf(""), I = INFINITY, FMAX = 3.4028235e38f;
cucomp64 c(float r, float i) { return cucomp64(r, i); }

const row rows[] = {
    // Construction, assignment and the subscript (0 selects re, every other index im).
    {{ASSIGNF, c(1, 5), c(3, 0)}, c(3, 0), 0, 0},
    {{INDEX, c(1, 2), c(0, 0)}, c(1, 9 + 900), 0, 0},
    {{INDEX, c(1, 2), c(1, 0)}, c(2, 9 + 100), 0, 0},
    {{INDEX, c(1, 2), c(-1, 0)}, c(2, 9 + 100), 0, 0},
    {{INDEX, c(1, 2), c(7, 0)}, c(2, 9 + 100), 0, 0},
    {{CONSTOPS, c(3, 1), c(1, 1)}, c(6, -2), 0, 0},
    // Arithmetic.
    {{DIV, c(1, 1), c(0, 0)}, c(N, N), 0, 0},
    {{DIV, c(1, 1), c(1e-24f, 0)}, c(I, I), 0, 0},  // |b|^2 underflows to 0
    {{DIV, c(1, 1), c(1e20f, 0)}, c(0, 0), 0, 0},   // |b|^2 overflows
    {{DIVF, c(1, 1), c(0, 0)}, c(I, I), 0, 0},
    {{DIVF, c(0, 0), c(0, 0)}, c(N, N), 0, 0},
    {{FSUB, c(1, 3), c(2, 0)}, c(1, -3), 0, 0},
    {{FDIV, c(0, 1), c(2, 0)}, c(0, -2), 0, 0},
    {{FADD, c(1, 3), c(2, 0)}, c(3, 3), 0, 0},
    {{FMUL, c(1, 3), c(2, 0)}, c(2, 6), 0, 0},
    {{MUL, c(I, 0), c(0, 1)}, c(N, I), 0, 0},  // infinity times a zero part
    // Compound assignment.
    {{SQUARE, c(1, 1)}, c(0, 2), 0, 0},
    {{SELFDIV, c(3, -2)}, c(1, 0), 0, 0},
    {{ADDEQF, c(1, 2), c(1, 0)}, c(2, 2), 0, 0},
    {{SUBEQF, c(1, 2), c(1, 0)}, c(0, 2), 0, 0},
    {{MULEQF, c(1, 2), c(2, 0)}, c(2, 4), 0, 0},
    {{DIVEQF, c(1, 2), c(2, 0)}, c(0.5f, 1), 0, 0},
    {{ADDEQ, c(1, 2), c(3, 4)}, c(4, 6), 0, 0},
    {{SUBEQ, c(1, 2), c(3, 4)}, c(-2, -2), 0, 0},
    // Comparison: lexicographic, exact, NaN makes everything false but !=.
    {{CMP, c(2, 0), c(1, 5)}, c(NE | GT | GE, 0), 0, 0},
    {{CMP, c(-0.0f, -0.0f), c(0, 0)}, c(EQ | LE | GE, 0), 0, 0},
    {{CMP, c(N, 0), c(N, 0)}, c(NE, 0), 0, 0},
    // Predicates.
    {{PRED, c(I, 0)}, c(PINF | PREAL, 0), 0, 0},
    {{PRED, c(0, -I)}, c(PINF | PIMAG, 0), 0, 0},
    {{PRED, c(FMAX, 1)}, c(0, 0), 0, 0},
    {{PRED, c(N, 1)}, c(PNAN, 0), 0, 0},
    {{PRED, c(1, N)}, c(PNAN, 0), 0, 0},
    {{PRED, c(5, -0.0f)}, c(PREAL, 0), 0, 0},
    // Polar accessors.
    {{MAG, c(1e20f, 0)}, c(I, 0), 0, 0},
    {{MAG, c(1e-23f, 1e-23f)}, c(0, 0), 0, 0},
    {{ARG, c(1, 1)}, c(0.78539819f, 0.78539819f), 0, 0},
    {{ARG, c(0, -1)}, c(4.712389f, 4.712389f), 0, 0},
    {{ARG, c(N, 1)}, c(0, 0), 0, 0},
    // Exponential and logarithm.
    {{EXP, c(0, 1.5707964f)}, c(-4.371139e-08f, 1), 1e-9f, 1e-7f},
    {{EXP, c(100, 0)}, c(I, N), 0, 0},
    {{LOG, c(1, -0.001f)}, c(4.8e-7f, 6.2822f), 2e-8f, 1e-4f},
    // Power: 0 + 0i for a zero or NaN base, whatever the exponent.
    {{POW, c(0, 0), c(2, 3)}, c(0, 0), 0, 0},
    {{POW, c(N, 1), c(2, 0)}, c(0, 0), 0, 0},
    {{POW, c(-1, 0), c(0.5f, 0)}, c(0, 1), 1e-7f, 1e-7f},
    // Trigonometric and hyperbolic functions, through the exponential.
    {{SIN, c(0, 0)}, c(0, 0), 0, 0},
    {{COS, c(0, 0)}, c(1, 0), 0, 0},
    {{TANH, c(20, 0)}, c(1, 0), 0, 0},
    {{SIN, c(0, 100)}, c(N, N), 0, 0},
    {{COSH, c(100, 0)}, c(N, N), 0, 0},
    {{TANH, c(50, 0)}, c(N, 0), 0, 0},
    // Complex sign.
    {{CSGN, c(3, 4)}, c(0.6f, 0.8f), 1e-7f, 1e-7f},
    {{CSGN, c(0, 0)}, c(0, 0), 0, 0},
    {{CSGN, c(I, 0)}, c(N, 0), 0, 0},
    {{CSGN, c(1, N)}, c(0, 0), 0, 0},
};

}  // namespace

TEST(Cucomp64, TableOnHostAndDevice) {
    orvtest::check_complex_table(rows, eval{});
    orvtest::check_shared_complex_table(eval{});
}

TEST(Cucomp64, OrdinaryValuesAgreeWithStdComplex) {
    const int codes[fn_count] = {MUL, DIV, EXP, LOG, POW, SIN, COS, TAN, SINH, COSH, TANH};
    orvtest::check_against_std<input, float>(
        eval{}, codes, [](float r, float i) { return cucomp64(r, i); }, 11u);
}

static_assert(sizeof(cucomp64[3]) == 6 * sizeof(float), "arrays are plain float sequences");
