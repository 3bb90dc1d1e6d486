// cucomp128: the table of operators, guarded divisions and functions in host code and inside
// a kernel, and ordinary values against std::complex<long double>.
#include "complex_reference.hpp"

using namespace orvcuda;
using orvcuda::cmp::cucomp128;
using orvcuda::cmp::dtocomp;
using orvtest::close;

namespace {

using namespace orvtest;

enum own_op { DIVD = cplx_first_special, ASSIGN };

using input = cplx_input<cucomp128>;

struct traits {
    using type = cucomp128;
    using part = double;
    ORVCU_HOST_DEVICE static cucomp128 make(double r, double i) { return dtocomp(r, i); }
    // The double operand on the right, and the four assignments.
    ORVCU_HOST_DEVICE static cucomp128 special(const input& in, cucomp128& a, cucomp128& b) {
        double f = b.re;
        switch (in.o) {
            case DIVD:
                return a / f;
            case ASSIGN: {
                const double cf = f;
                cucomp128 z;
                z = a;  // from a non-const value
                z = f;  // from a non-const double
                cucomp128 w;
                w = cf;  // from a const double
                return dtocomp(z.re + w.re, z.im + w.im);
            }
        }
        return -999.0;
    }
};

using eval = cplx_eval<traits>;

using row = orvtest::complex_row<input, cucomp128, double>;

const double N = std::nan(""), I = INFINITY, P = 3.141592653589793, DMAX = 1.7976931348623157e308;
cucomp128 c(double r, double i) { return dtocomp(r, i); }

const row rows[] = {
    {{ASSIGN, c(1, 5), c(3, 0)}, c(6, 0), 0, 0},
    {{INDEX, c(1, 2), c(0, 5)}, c(1, 909), 0, 0},
    {{INDEX, c(1, 2), c(1, 5)}, c(2, 109), 0, 0},
    {{INDEX, c(1, 2), c(-1, 5)}, c(2, 109), 0, 0},
    {{INDEX, c(1, 2), c(7, 5)}, c(2, 109), 0, 0},
    // Guarded divisions.
    {{DIV, c(1, 1), c(0, 0)}, c(I, I), 0, 0},
    {{DIV, c(0, 0), c(0, 0)}, c(I, I), 0, 0},
    {{DIV, c(1, 1), c(1e-170, 0)}, c(I, I), 0, 0},
    {{DIV, c(1, 1), c(N, 0)}, c(I, I), 0, 0},
    {{DIV, c(1, 0), c(1e200, 0)}, c(0, 0), 0, 0},
    {{DIVD, c(1, 1), c(0.0, 0)}, c(I, I), 0, 0},
    {{DIVD, c(1, 1), c(-0.0, 0)}, c(I, I), 0, 0},
    {{DIVD, c(1, 1), c(N, 0)}, c(N, N), 0, 0},
    {{DIVD, c(4, 2), c(2, 0)}, c(2, 1), 0, 0},
    // Comparison and predicates.
    {{PRED, c(0, I)}, c(PINF | PIMAG, 0), 0, 0},
    {{PRED, c(DMAX, 0)}, c(PREAL, 0), 0, 0},
    // Polar accessors.
    {{MAG, c(1e200, 0)}, c(I, 0), 0, 0},
    {{ARG, c(1, -1e-300)}, c(2 * orvcuda::pi, 2 * orvcuda::pi), 0, 0},
    {{ARG, c(0, -1)}, c(4.71238898038469, 4.71238898038469), 1e-14, 1e-14},
    // Functions.
    {{EXP, c(0, P / 2)}, c(6.123233995736766e-17, 1), 1e-30, 0},
    {{EXP, c(1000, 0)}, c(I, N), 0, 0},
    {{LOG, c(1, -0.001)}, c(4.99999750000e-7, 6.28218530751), 1e-15, 1e-10},
    {{POW, c(0, 0), c(2, 1)}, c(0, 0), 0, 0},
    {{POW, c(-1, 0), c(0.5, 0)}, c(6.123233995736766e-17, 1), 1e-30, 1e-15},
    {{POW, c(N, 0), c(1, 0)}, c(0, 0), 0, 0},
    {{TANH, c(200, 0)}, c(1, 0), 0, 0},
    {{TAN, c(0, 1000)}, c(I, I), 0, 0},
    {{TANH, c(1000, 0)}, c(I, I), 0, 0},
    {{SIN, c(0, 1000)}, c(N, N), 0, 0},
    {{COSH, c(1000, 0)}, c(N, N), 0, 0},
    {{TANH, c(400, 0)}, c(N, 0), 0, 0},
};

}  // namespace

TEST(Cucomp128, TableOnHostAndDevice) {
    orvtest::check_complex_table(rows, eval{});
    orvtest::check_shared_complex_table(eval{});
}

TEST(Cucomp128, OrdinaryValuesAgreeWithStdComplex) {
    const int codes[fn_count] = {MUL, DIV, EXP, LOG, POW, SIN, COS, TAN, SINH, COSH, TANH};
    orvtest::check_against_std<input, double>(
        eval{}, codes, [](double r, double i) { return dtocomp(r, i); }, 12u);
}

static_assert(sizeof(cucomp128[3]) == 6 * sizeof(double), "arrays are plain double sequences");
