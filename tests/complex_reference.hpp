// Shared pieces of the two complex-number suites: comparison and predicate bit masks, the
// table runner, the rows both types share, and the comparison of ordinary values with
// std::complex<long double>.
#pragma once

#include "test_support.hpp"

#include <complex>
#include <random>

namespace orvtest {

enum cmpbits { EQ = 1, NE = 2, LT = 4, GT = 8, LE = 16, GE = 32 };
enum predbits { PNAN = 1, PINF = 2, PREAL = 4, PIMAG = 8, PZERO = 16 };

template <class Z>
ORVCU_HOST_DEVICE int compare_bits(const Z& a, const Z& b) {
    return (a == b) | (a != b) << 1 | (a < b) << 2 | (a > b) << 3 | (a <= b) << 4 | (a >= b) << 5;
}
template <class Z>
ORVCU_HOST_DEVICE int predicate_bits(const Z& a) {
    return a.isnan() | a.isinf() << 1 | a.isreal() << 2 | a.isimag() << 3 | a.iszero() << 4;
}

// -- One evaluator for the operations both complex types have --

// Shared operations; a suite numbers its own from cplx_first_special on.
enum cplx_op {
    ADD,
    SUB,
    MUL,
    DIV,
    NEG,
    CONJ,
    EXP,
    LOG,
    POW,
    SIN,
    COS,
    TAN,
    SINH,
    COSH,
    TANH,
    MAG,
    ABS,
    ARG,
    REAL,
    CMP,
    PRED,
    INDEX,
    ADDR,  // a real operand (b.re) on the right
    SUBR,
    MULR,
    cplx_first_special
};

template <class Z>
struct cplx_input {
    int o;
    Z a, b = Z();
};

// T gives the type (type, part), make(re, im), and special() for the suite's own operations.
// Scalar results come back in re; comparisons and predicates as bit masks.
template <class T>
struct cplx_eval {
    using traits = T;
    using Z = typename T::type;
    using P = typename T::part;
    ORVCU_HOST_DEVICE Z operator()(const cplx_input<Z>& in) const {
        Z a = in.a, b = in.b;  // copies: the double type's operators are non-const members
        const Z& ca = a;
        switch (in.o) {
            case ADD:
                return a + b;
            case SUB:
                return a - b;
            case MUL:
                return a * b;
            case DIV:
                return a / b;
            case NEG:
                return -a;
            case CONJ:
                return conj(a);
            case EXP:
                return exp(a);
            case LOG:
                return log(a);
            case POW:
                return pow(a, b);
            case SIN:
                return sin(a);
            case COS:
                return cos(a);
            case TAN:
                return tan(a);
            case SINH:
                return sinh(a);
            case COSH:
                return cosh(a);
            case TANH:
                return tanh(a);
            case MAG:
                return T::make(a.mag(), P(0));
            case ABS:
                return T::make(abs(a), ca.mag());
            case ARG:
                return T::make(a.arg(), arg(a));
            case REAL:
                return T::make(real(a), imag(a));
            case CMP:
                return T::make((P)compare_bits(a, b), P(0));
            case PRED:
                return T::make((P)predicate_bits(a), P(0));
            case INDEX: {  // k = 0 selects re, every other index im; writes go there too
                int k = (int)b.re;
                Z z = a;
                z[k] = P(9);
                const Z& cz = z;
                return T::make(ca[k], cz[k] + z.re * P(100));
            }
            case ADDR: {
                P f = b.re;
                return a + f;
            }
            case SUBR: {
                P f = b.re;
                return a - f;
            }
            case MULR: {
                P f = b.re;
                return a * f;
            }
        }
        return T::special(in, a, b);
    }
};

// Input {op, a, b}; the result must equal want part by part within tre / tim (0: same bits).
template <class Input, class Z, class P>
struct complex_row {
    Input in;
    Z want;
    P tre, tim;
};

template <class Input, class Z, class P, class Eval>
void check_complex_table(const std::vector<complex_row<Input, Z, P>>& rows, Eval eval) {
    std::vector<Input> in;
    for (const auto& r : rows) in.push_back(r.in);
    const auto got = host_and_device(eval, in);
    for (std::size_t k = 0; k < rows.size(); ++k)
        for (const Z& g : {got.first[k], got.second[k]})
            EXPECT_TRUE(close(g.re, rows[k].want.re, rows[k].tre) &&
                        close(g.im, rows[k].want.im, rows[k].tim))
                << "row " << k << " (first host, then device): " << g.re << " + " << g.im << "i";
}
template <class Input, class Z, class P, std::size_t K, class Eval>
void check_complex_table(const complex_row<Input, Z, P> (&rows)[K], Eval eval) {
    check_complex_table(std::vector<complex_row<Input, Z, P>>(rows, rows + K), eval);
}

// -- The rows both types share: one table, rounded to each part type --

// Values in long double, rounded to the part type; tolerances per type (0: same bits).
struct shared_row {
    int o;
    long double ar, ai, br, bi, wr, wi;
    float tre64, tim64;
    double tre128, tim128;
};

inline const std::vector<shared_row>& shared_rows() {
    const long double N = NAN, I = INFINITY, P = 3.14159265358979323846L, Z = -0.0L;
    static const std::vector<shared_row> rows = {
        // Arithmetic, with a complex or a real operand on the right.
        {ADD, 1, 1, 1, -1, 2, 0, 0, 0, 0, 0},
        {SUB, 1, 1, 1, -1, 0, 2, 0, 0, 0, 0},
        {MUL, 1, 1, 1, -1, 2, 0, 0, 0, 0, 0},
        {DIV, 1, 1, 1, -1, 0, 1, 0, 0, 0, 0},
        {ADDR, 1, 3, 2, 0, 3, 3, 0, 0, 0, 0},
        {SUBR, 1, 3, 2, 0, -1, 3, 0, 0, 0, 0},
        {MULR, 1, 3, 2, 0, 2, 6, 0, 0, 0, 0},
        {NEG, 0, 0, 0, 0, Z, Z, 0, 0, 0, 0},
        {CONJ, 1, 0, 0, 0, 1, Z, 0, 0, 0, 0},
        // Comparison and predicates.
        {CMP, 1, 5, 2, 0, NE | LT | LE, 0, 0, 0, 0, 0},
        {CMP, 1, 1, 1, 2, NE | LT | LE, 0, 0, 0, 0, 0},
        {CMP, 1, 2, 1, 2, EQ | LE | GE, 0, 0, 0, 0, 0},
        {CMP, N, 0, 1, 0, NE, 0, 0, 0, 0, 0},
        {PRED, N, 0, 0, 0, PNAN | PREAL, 0, 0, 0, 0, 0},
        {PRED, Z, Z, 0, 0, PREAL | PIMAG | PZERO, 0, 0, 0, 0, 0},
        // Polar accessors.
        {MAG, 3, 4, 0, 0, 5, 0, 0, 0, 0, 0},
        {ABS, 3, 4, 0, 0, 5, 5, 0, 0, 0, 0},
        {REAL, 3, 4, 0, 0, 3, 4, 0, 0, 0, 0},
        {ARG, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {ARG, 1, Z, 0, 0, Z, Z, 0, 0, 0, 0},
        {ARG, 0, 1, 0, 0, P / 2, P / 2, 0, 0, 0, 0},
        {ARG, -1, 0, 0, 0, P, P, 0, 0, 0, 0},
        {ARG, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {ARG, 1, -0.001L, 0, 0, 6.28218530751L, 6.28218530751L, 1e-4f, 1e-4f, 1e-10, 1e-10},
        // Functions.
        {EXP, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
        {EXP, 1, 0, 0, 0, 2.718281828459045235L, 0, 1e-6f, 0, 1e-15, 0},
        {LOG, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {LOG, -1, 0, 0, 0, 0, P, 0, 0, 0, 0},
        {LOG, 0, 1, 0, 0, 0, P / 2, 0, 0, 0, 0},
        {LOG, 0, 0, 0, 0, -I, 0, 0, 0, 0, 0},
        {POW, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {POW, 3, 4, 0, 0, 1, 0, 0, 0, 0, 0},
        {POW, 2, 0, 2, 0, 4, 0, 2e-6f, 1e-6f, 1e-14, 1e-14},
        {POW, 0, 1, 0, 1, 0.2078795763507619085L, 0, 1e-7f, 1e-7f, 1e-15, 1e-15},
        {SIN, P / 2, 0, 0, 0, 1, 0, 1e-7f, 1e-7f, 1e-15, 1e-15},
        {SIN, 0, 1, 0, 0, 0, 1.1752011936438014569L, 1e-7f, 1e-6f, 1e-15, 1e-15},
        {COS, 0, 1, 0, 0, 1.5430806348152437785L, 0, 1e-6f, 1e-7f, 1e-15, 1e-15},
        {TAN, 1, 0, 0, 0, 1.5574077246549022305L, 0, 1e-6f, 1e-7f, 1e-15, 1e-15},
        {SINH, 1, 0, 0, 0, 1.1752011936438014569L, 0, 1e-6f, 0, 1e-15, 0},
        {COSH, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
        {TANH, 1, 0, 0, 0, 0.7615941559557648881L, 0, 1e-6f, 0, 1e-15, 0},
    };
    return rows;
}

// The shared rows through a suite's evaluator, with that type's parts and tolerances.
template <class Eval>
void check_shared_complex_table(Eval eval) {
    using T = typename Eval::traits;
    using Z = typename T::type;
    using P = typename T::part;
    const bool single = std::is_same<P, float>::value;
    std::vector<complex_row<cplx_input<Z>, Z, P>> rows;
    for (const shared_row& r : shared_rows())
        rows.push_back({{r.o, T::make(P(r.ar), P(r.ai)), T::make(P(r.br), P(r.bi))},
                        T::make(P(r.wr), P(r.wi)),
                        single ? P(r.tre64) : P(r.tre128),
                        single ? P(r.tim64) : P(r.tim128)});
    check_complex_table(rows, eval);
}

// The elementary operations both types have, and their op codes in a suite's enum.
enum fn { f_mul, f_div, f_exp, f_log, f_pow, f_sin, f_cos, f_tan, f_sinh, f_cosh, f_tanh };
constexpr int fn_count = 11;

// Random ordinary values (parts in [-1.2, 1.2], away from the poles of tan and tanh and from
// tiny divisors) through eval, against std::complex<long double> within 4 units of rounding
// at the scale of each formula's terms (measured: under 1). log and pow are compared on this
// library's branch (imaginary part of log in [0, 2 pi]).
template <class Input, class P, class Op, class Eval, class Make>
void check_against_std(Eval eval, const Op (&codes)[fn_count], Make make, unsigned seed) {
    using cref = std::complex<long double>;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<P> u(P(-1.2), P(1.2));
    std::vector<Input> in;
    std::vector<fn> kinds;
    for (int k = 0; k < 400; ++k) {
        P ar = u(gen), ai = u(gen), br = u(gen), bi = u(gen);
        if (br * br + bi * bi < P(0.25)) br = P(0.7), bi = P(-0.6);
        if (ar * ar + ai * ai < P(0.01)) ar = P(0.3), ai = P(0.2);
        kinds.push_back(fn(k % fn_count));
        in.push_back({codes[k % fn_count], make(ar, ai), make(br, bi)});
    }
    const auto got = host_and_device(eval, in);
    const long double two_pi = 2 * 3.14159265358979323846L;
    const long double eps = std::numeric_limits<P>::epsilon();
    for (std::size_t k = 0; k < in.size(); ++k) {
        const cref a(in[k].a.re, in[k].a.im), b(in[k].b.re, in[k].b.im);
        cref l = std::log(a), want;
        if (l.imag() < 0) l += cref(0, two_pi);
        long double scale = 1 + std::abs(a) * std::abs(b);
        switch (kinds[k]) {
            case f_mul:
                want = a * b;
                break;
            case f_div:
                want = a / b;
                scale = 1 + 4 * std::abs(a) / std::abs(b);
                break;
            case f_exp:
                want = std::exp(a);
                scale = 1 + std::abs(want);
                break;
            case f_log:
                want = l;
                scale = 8;
                break;
            case f_pow:
                want = std::exp(l * b);
                scale = 16 * (1 + std::abs(want));
                break;
            case f_sin:
                want = std::sin(a);
                scale = 4;
                break;
            case f_cos:
                want = std::cos(a);
                scale = 4;
                break;
            case f_tan:
                want = std::tan(a);
                scale = 16 * (1 + std::norm(want));
                break;
            case f_sinh:
                want = std::sinh(a);
                scale = 4;
                break;
            case f_cosh:
                want = std::cosh(a);
                scale = 4;
                break;
            case f_tanh:
                want = std::tanh(a);
                scale = 16 * (1 + std::norm(want));
                break;
        }
        const long double tol = 4 * eps * scale;
        for (const auto& g : {got.first[k], got.second[k]}) {
            EXPECT_LE(std::fabs(g.re - want.real()), tol) << "fn " << kinds[k] << " of " << a;
            EXPECT_LE(std::fabs(g.im - want.imag()), tol) << "fn " << kinds[k] << " of " << a;
        }
    }
}

}  // namespace orvtest
