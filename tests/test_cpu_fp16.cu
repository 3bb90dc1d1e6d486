// __half and __nv_bfloat16 against a reference written here from IEEE rounding alone: each
// format's finite values listed by ldexp, and an exact result placed among them by binary
// search with exact comparisons (no half arithmetic). Every conversion and operation runs
// inside a kernel, so built for cuda the same tables check the GPU.
#include "test_support.hpp"

#include <cuda_bf16.h>
#include <cuda_fp16.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using u16 = unsigned short;
enum mode { rn, rz, rd, ru };
const char* const mode_name[] = {"rn", "rz", "rd", "ru"};

// -- The reference --

struct format {
    int mantissa_bits, emin, emax;
    u16 inf() const { return (u16)((emax - emin + 2) << mantissa_bits); }
};
const format binary16{10, -14, 15};
const format bfloat16{7, -126, 127};

double value_of(u16 bits, const format& f) {
    const int be = (bits & 0x7fff) >> f.mantissa_bits;
    const int m = bits & ((1 << f.mantissa_bits) - 1);
    double v;
    if (be == (f.emax - f.emin + 2)) {
        v = m ? NAN : INFINITY;
    } else if (be == 0) {
        v = std::ldexp((double)m, f.emin - f.mantissa_bits);
    } else {
        v = std::ldexp((double)((1 << f.mantissa_bits) + m), be - 1 + f.emin - f.mantissa_bits);
    }
    return (bits & 0x8000) ? -v : v;
}

// The non-negative finite values in bit order, and one more: where the next would be.
std::vector<double> positives(const format& f) {
    std::vector<double> p;
    for (unsigned b = 0; b < f.inf(); ++b) p.push_back(value_of((u16)b, f));
    p.push_back(std::ldexp(1.0, f.emax + 1));
    return p;
}

// The bits of x rounded into f, where cmp(t) is the sign of x - t, computed exactly.
template <class Cmp>
u16 reference_round(const Cmp& cmp, const format& f, mode m) {
    static const std::vector<double> p16 = positives(binary16), pbf = positives(bfloat16);
    const std::vector<double>& p = f.mantissa_bits == 10 ? p16 : pbf;
    const int s = cmp(0.0);
    if (s == 0) return m == rd ? 0x8000 : 0;  // only where an exact zero's sign is asked for
    const bool neg = s < 0;
    auto mag = [&](double t) { return neg ? -cmp(-t) : cmp(t); };  // sign of |x| - t
    std::size_t lo = 0, hi = p.size() - 1;  // mag(p[lo]) >= 0; mag(p[hi]) < 0 or hi is beyond
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        (mag(p[mid]) >= 0 ? lo : hi) = mid;
    }
    if (mag(p[hi]) >= 0) lo = hi;  // at or beyond 2^(emax+1)
    std::size_t k = lo;
    if (k < p.size() - 1 && mag(p[k]) != 0) {
        const bool away = (m == ru && !neg) || (m == rd && neg);
        if (m == rn) {
            const int c = mag((p[k] + p[k + 1]) / 2);
            k = c < 0 ? k : c > 0 ? k + 1 : (k % 2 == 0 ? k : k + 1);
        } else if (away) {
            k = k + 1;
        }
    } else if (k == p.size() - 1) {
        const bool away = (m == ru && !neg) || (m == rd && neg);
        k = (m == rn || away) ? k : k - 1;
    }
    return (u16)((neg ? 0x8000 : 0) | k);
}

int sign_of(double d) { return (d > 0) - (d < 0); }
u16 reference_from_double(double d, const format& f, mode m) {
    return reference_round([d](double t) { return (d > t) - (d < t); }, f, m);
}

// -- Running a table inside a kernel --

template <class F, class In, class Out = u16>
std::vector<Out> on_device(F f, const std::vector<In>& in) {
    const int n = (int)in.size();
    orvtest::device_vector<In> din(in);
    orvtest::device_vector<Out> dout(in.size());
    orvcuda::launch(orvtest::apply_kf<F, In, Out>, (n + 255) / 256, 256, f, (const In*)din.get(),
                    dout.get(), n);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    return dout.download();
}

bool is_nan_bits(u16 b, const format& f) { return (b & 0x7fff) > f.inf(); }

// Counts mismatches and reports the first few.
struct mismatches {
    int count = 0;
    void operator()(bool ok, const std::string& what) {
        if (!ok && ++count <= 5) ADD_FAILURE() << what;
    }
};
std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

// Every third finite value of a format (odd and even ones) and the largest, the midpoint above
// each, and the float and double next to each midpoint: where a rounding goes wrong if it goes
// wrong.
std::vector<double> rounding_probes(const format& f) {
    std::vector<double> v;
    const unsigned max = f.inf() - 1u;
    for (unsigned b = 0; b <= max; b = b + 3 > max && b != max ? max : b + 3) {
        // Beyond the largest finite value the next would be 2^(emax+1): that midpoint overflows.
        const double a = value_of((u16)b, f);
        const double c = b == max ? std::ldexp(1.0, f.emax + 1) : value_of((u16)(b + 1), f);
        const double mid = (a + c) / 2;
        for (double x : {a, mid, (double)std::nextafter((float)mid, 0.0f),
                         (double)std::nextafter((float)mid, INFINITY), std::nextafter(mid, 0.0),
                         std::nextafter(mid, INFINITY)}) {
            v.push_back(x);
            v.push_back(-x);
        }
    }
    for (double x : {65504.0, 65519.99, 65520.0, 65536.0, 1e10, 3.4e38, 1e300, 1e-300, 4.9e-324,
                     0x1p-25, 0x1p-26, 0x1.8p-25, 0x1p-133, 0x1p-134, 0x1.8p-134, 1.0 / 3}) {
        v.push_back(x);
        v.push_back(-x);
    }
    return v;
}

// -- Conversions between float or double and the 16-bit formats --

struct to_half_f {
    int m;
    ORVCU_DEVICE u16 operator()(const float& x) const {
        switch (m) {
            case rn:
                return __half_as_ushort(__float2half_rn(x));
            case rz:
                return __half_as_ushort(__float2half_rz(x));
            case rd:
                return __half_as_ushort(__float2half_rd(x));
            default:
                return __half_as_ushort(__float2half_ru(x));
        }
    }
};
struct to_bf16_f {
    int m;
    ORVCU_DEVICE u16 operator()(const float& x) const {
        switch (m) {
            case rn:
                return __bfloat16_as_ushort(__float2bfloat16_rn(x));
            case rz:
                return __bfloat16_as_ushort(__float2bfloat16_rz(x));
            case rd:
                return __bfloat16_as_ushort(__float2bfloat16_rd(x));
            default:
                return __bfloat16_as_ushort(__float2bfloat16_ru(x));
        }
    }
};
struct to_half_d {
    ORVCU_DEVICE u16 operator()(const double& x) const {
        return __half_as_ushort(__double2half(x));
    }
};
struct to_bf16_d {
    ORVCU_DEVICE u16 operator()(const double& x) const {
        return __bfloat16_as_ushort(__double2bfloat16(x));
    }
};

template <class F>
void check_float_conversions(const format& f) {
    const std::vector<double> probes = rounding_probes(f);
    std::vector<float> fin;
    for (double d : probes) fin.push_back((float)d);
    for (float x : {INFINITY, -INFINITY, 0.0f, -0.0f, 1e-45f, -1e-45f, 3.4e38f}) fin.push_back(x);
    for (int m = rn; m <= ru; ++m) {
        SCOPED_TRACE(mode_name[m]);
        const std::vector<u16> got = on_device(F{m}, fin);
        mismatches bad;
        for (std::size_t i = 0; i < fin.size(); ++i) {
            const double x = fin[i];
            const u16 want = x == 0          ? (std::signbit(x) ? 0x8000 : 0)
                             : std::isinf(x) ? (u16)((x < 0 ? 0x8000 : 0) | f.inf())
                                             : reference_from_double(x, f, (mode)m);
            bad(got[i] == want,
                "float " + std::to_string(x) + ": got " + hex(got[i]) + ", want " + hex(want));
        }
        EXPECT_EQ(bad.count, 0);
    }
}

TEST(Fp16, FloatToHalfRoundsExactlyInEachMode) { check_float_conversions<to_half_f>(binary16); }
TEST(Bf16, FloatToBfloat16RoundsExactlyInEachMode) { check_float_conversions<to_bf16_f>(bfloat16); }

// Directly from double: through float first would round twice.
template <class F>
void check_double_conversion(const format& f) {
    std::vector<double> in = rounding_probes(f);
    in.push_back(NAN);
    const std::vector<u16> got = on_device(F{}, in);
    mismatches bad;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (std::isnan(in[i])) {
            bad(is_nan_bits(got[i], f), "NaN gives NaN");
            continue;
        }
        const u16 want =
            in[i] == 0 ? (std::signbit(in[i]) ? 0x8000 : 0) : reference_from_double(in[i], f, rn);
        bad(got[i] == want,
            "double " + std::to_string(in[i]) + ": got " + hex(got[i]) + ", want " + hex(want));
    }
    EXPECT_EQ(bad.count, 0);
}
TEST(Fp16, DoubleToHalfRoundsOnce) { check_double_conversion<to_half_d>(binary16); }
TEST(Bf16, DoubleToBfloat16RoundsOnce) { check_double_conversion<to_bf16_d>(bfloat16); }

// Every bit pattern to float (exact) and back (the same bits; NaN stays NaN).
struct half_roundtrip {
    ORVCU_DEVICE u16 operator()(const u16& b) const {
        return __half_as_ushort(__float2half_rn(__half2float(__ushort_as_half(b))));
    }
};
struct bf16_roundtrip {
    ORVCU_DEVICE u16 operator()(const u16& b) const {
        return __bfloat16_as_ushort(__float2bfloat16_rn(__bfloat162float(__ushort_as_bfloat16(b))));
    }
};
struct half_to_float_bits_hi {
    ORVCU_DEVICE u16 operator()(const u16& b) const {
        return (u16)(__float_as_uint(__half2float(__ushort_as_half(b))) >> 16);
    }
};
struct half_to_float_bits_lo {
    ORVCU_DEVICE u16 operator()(const u16& b) const {
        return (u16)__float_as_uint(__half2float(__ushort_as_half(b)));
    }
};

TEST(Fp16, EveryBitPatternConvertsToItsFloatAndBack) {
    std::vector<u16> all(65536);
    for (unsigned b = 0; b < 65536; ++b) all[b] = (u16)b;
    const std::vector<u16> back = on_device(half_roundtrip{}, all);
    const std::vector<u16> hi = on_device(half_to_float_bits_hi{}, all);
    const std::vector<u16> lo = on_device(half_to_float_bits_lo{}, all);
    mismatches bad;
    for (unsigned b = 0; b < 65536; ++b) {
        const double want = value_of((u16)b, binary16);
        const unsigned u = ((unsigned)hi[b] << 16) | lo[b];
        float got;
        std::memcpy(&got, &u, 4);
        if (std::isnan(want)) {
            bad(std::isnan(got) && is_nan_bits(back[b], binary16), "NaN " + hex(b));
            continue;
        }
        bad(orvtest::same((double)got, want), hex(b) + " as float");
        bad(back[b] == b, hex(b) + " back: " + hex(back[b]));
    }
    EXPECT_EQ(bad.count, 0);
}

TEST(Bf16, EveryBitPatternConvertsToFloatAndBack) {
    std::vector<u16> all(65536);
    for (unsigned b = 0; b < 65536; ++b) all[b] = (u16)b;
    const std::vector<u16> back = on_device(bf16_roundtrip{}, all);
    mismatches bad;
    for (unsigned b = 0; b < 65536; ++b) {
        if (is_nan_bits((u16)b, bfloat16)) {
            bad(is_nan_bits(back[b], bfloat16), "NaN " + hex(b));
        } else {
            bad(back[b] == b, hex(b) + " back: " + hex(back[b]));
        }
    }
    EXPECT_EQ(bad.count, 0);
}

// -- Arithmetic: one rounding to nearest even of the exact result --

struct operands {
    u16 a, b, c;
    int op;
};
enum op_kind { op_add, op_sub, op_mul, op_div, op_fma, op_sqrt, n_ops };
const char* const op_name[] = {"add", "sub", "mul", "div", "fma", "sqrt"};

struct half_ops {
    ORVCU_DEVICE u16 operator()(const operands& o) const {
        const __half a = __ushort_as_half(o.a), b = __ushort_as_half(o.b),
                     c = __ushort_as_half(o.c);
        switch (o.op) {
            case op_add:
                return __half_as_ushort(__hadd(a, b));
            case op_sub:
                return __half_as_ushort(__hsub(a, b));
            case op_mul:
                return __half_as_ushort(__hmul(a, b));
            case op_div:
                return __half_as_ushort(__hdiv(a, b));
            case op_fma:
                return __half_as_ushort(__hfma(a, b, c));
            default:
                return __half_as_ushort(hsqrt(a));
        }
    }
};
// A NaN that no operation on the finite operands below gives.
constexpr u16 not_here = 0xfffe;
struct bf16_ops {
    ORVCU_DEVICE u16 operator()(const operands& o) const {
        const __nv_bfloat16 a = __ushort_as_bfloat16(o.a), b = __ushort_as_bfloat16(o.b),
                            c = __ushort_as_bfloat16(o.c);
        switch (o.op) {
            case op_add:
                return __bfloat16_as_ushort(__hadd(a, b));
            case op_sub:
                return __bfloat16_as_ushort(__hsub(a, b));
            case op_mul:
                return __bfloat16_as_ushort(__hmul(a, b));
            case op_div:
                return __bfloat16_as_ushort(__hdiv(a, b));
            case op_fma:
#if defined(__CUDA_ARCH__) && __CUDA_ARCH__ < 800
                return not_here;  // a GPU before sm_80 has no bfloat16 fma
#else
                return __bfloat16_as_ushort(__hfma(a, b, c));
#endif
            default:
                return __bfloat16_as_ushort(hsqrt(a));
        }
    }
};

// The exact result's comparison with t; every product and difference here is exact in double
// for the operands drawn below (near the result, where exactness decides).
int exact_cmp(const operands& o, const format& f, double t) {
    const double a = value_of(o.a, f), b = value_of(o.b, f), c = value_of(o.c, f);
    switch (o.op) {
        case op_add:
            return sign_of((a + b) - t);
        case op_sub:
            return sign_of((a - b) - t);
        case op_mul:
            return sign_of(a * b - t);
        case op_div:
            return b > 0 ? sign_of(a - t * b) : sign_of(t * b - a);
        case op_fma:
            return sign_of(a * b - (t - c));
        default:
            return t < 0 ? 1 : sign_of(a - t * t);
    }
}

// Finite operands below `limit` in magnitude; for bfloat16 also above 2^-20 (or zero), so that
// the reference stays exact.
u16 draw(std::uint32_t& s, const format& f, double limit = INFINITY) {
    for (;;) {
        s = s * 1664525u + 1013904223u;
        const u16 b = (u16)(s >> 16);
        if ((b & 0x7fff) >= f.inf() || std::fabs(value_of(b, f)) >= limit) continue;
        if (f.mantissa_bits == 7) {
            const int be = (b & 0x7fff) >> 7;
            if (be != 0 && (be < 127 - 20 || be > 127 + 20)) continue;
        }
        return b;
    }
}

template <class F>
void check_arithmetic(const format& f) {
    std::vector<operands> in;
    std::uint32_t seed = 12345;
    for (int op = 0; op < n_ops; ++op) {
        for (int k = 0; k < 4000; ++k) {
            // A fused product stays small enough that product, addend and result fit a double.
            const double limit = op != op_fma ? INFINITY : f.mantissa_bits == 10 ? 256 : 4096;
            operands o{draw(seed, f, limit), draw(seed, f, limit), draw(seed, f), op};
            if (op == op_div && value_of(o.b, f) == 0) continue;
            if (op == op_sqrt) o.a &= 0x7fff;
            in.push_back(o);
        }
    }
    // Cases a wrong rounding path gets wrong: ties, cancellation, overflow, subnormal results.
    const u16 one = f.mantissa_bits == 10 ? 0x3c00 : 0x3f80;
    const u16 ulp_above_one = one + 1, max = (u16)(f.inf() - 1), tiny = 1;
    in.push_back({one, ulp_above_one, 0, op_add});
    in.push_back({ulp_above_one, ulp_above_one, (u16)(tiny | 0x8000), op_fma});
    in.push_back({ulp_above_one, ulp_above_one, tiny, op_fma});
    in.push_back({max, max, 0, op_add});
    in.push_back({max, ulp_above_one, 0, op_mul});
    in.push_back({tiny, one, (u16)(tiny | 0x8000), op_fma});
    in.push_back({tiny, (u16)(one + (2 << f.mantissa_bits)), 0, op_div});
    if (f.mantissa_bits == 10) {
        // (1 + 2^-10)(1 - 2^-11) + 9 * 2^-24 is just above a midpoint; in float it is on it.
        in.push_back({0x3c01, 0x3bff, 0x0009, op_fma});
    }
    const std::vector<u16> got = on_device(F{}, in);
    mismatches bad;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const operands& o = in[i];
        const u16 want = reference_round([&](double t) { return exact_cmp(o, f, t); }, f, rn);
        if (got[i] == not_here) continue;
        const bool zero = (want & 0x7fff) == 0 && (got[i] & 0x7fff) == 0;  // either sign
        bad(zero || got[i] == want, std::string(op_name[o.op]) + "(" + hex(o.a) + ", " + hex(o.b) +
                                        ", " + hex(o.c) + "): got " + hex(got[i]) + ", want " +
                                        hex(want));
    }
    EXPECT_EQ(bad.count, 0);
}
TEST(Fp16, ArithmeticRoundsTheExactResultToNearestEven) { check_arithmetic<half_ops>(binary16); }
TEST(Bf16, ArithmeticRoundsTheExactResultToNearestEven) { check_arithmetic<bf16_ops>(bfloat16); }

// -- Integers --

struct int_case {
    long long v;
    int m;
    u16 half_bits;  // wanted
};
struct ll_to_half {
    ORVCU_DEVICE u16 operator()(const int_case& c) const {
        switch (c.m) {
            case rn:
                return __half_as_ushort(__ll2half_rn(c.v));
            case rz:
                return __half_as_ushort(__ll2half_rz(c.v));
            case rd:
                return __half_as_ushort(__ll2half_rd(c.v));
            default:
                return __half_as_ushort(__ll2half_ru(c.v));
        }
    }
};
struct int_to_half {
    ORVCU_DEVICE u16 operator()(const int_case& c) const {
        const int v = (int)c.v;
        switch (c.m) {
            case rn:
                return __half_as_ushort(__int2half_rn(v));
            case rz:
                return __half_as_ushort(__int2half_rz(v));
            case rd:
                return __half_as_ushort(__int2half_rd(v));
            default:
                return __half_as_ushort(__int2half_ru(v));
        }
    }
};

TEST(Fp16, IntegersRoundToHalfAsTheSuffixSays) {
    const u16 inf = 0x7c00, max = 0x7bff;
    const std::vector<int_case> table = {
        {2049, rn, 0x6800},
        {2051, rn, 0x6802},
        {2049, ru, 0x6801},
        {-2049, rd, 0xe801},
        {-2049, rz, 0xe800},
        {65519, rn, max},
        {65520, rn, inf},
        {65520, rz, max},
        {-65520, rn, 0x8000 | inf},
        {1LL << 40, ru, inf},
        {1LL << 40, rd, max},
        {-(1LL << 40), ru, 0x8000 | max},
        {LLONG_MIN, rn, 0x8000 | inf},
        {0, rd, 0},
        {-1, rz, 0xbc00},
    };
    const std::vector<u16> got = on_device(ll_to_half{}, table);
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(got[i], table[i].half_bits) << table[i].v << " " << mode_name[table[i].m];
    // And every int near the range, against the reference.
    std::vector<int_case> sweep;
    for (int m = rn; m <= ru; ++m)
        for (long long v = -70000; v <= 70000; v += 7) sweep.push_back({v, m, 0});
    const std::vector<u16> swept = on_device(int_to_half{}, sweep);
    mismatches bad;
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        const u16 want =
            sweep[i].v == 0 ? 0
                            : reference_from_double((double)sweep[i].v, binary16, (mode)sweep[i].m);
        bad(swept[i] == want, std::to_string(sweep[i].v) + " " + mode_name[sweep[i].m]);
    }
    EXPECT_EQ(bad.count, 0);
}

struct half_to_ints {
    int which;
    ORVCU_DEVICE u16 operator()(const u16& b) const {
        const __half h = __ushort_as_half(b);
        long long r;
        switch (which) {
            case 0:
                r = __half2int_rn(h);
                break;
            case 1:
                r = __half2int_rz(h);
                break;
            case 2:
                r = __half2int_rd(h);
                break;
            case 3:
                r = __half2int_ru(h);
                break;
            case 4:
                r = __half2short_rn(h);
                break;
            case 5:
                r = __half2ushort_rn(h);
                break;
            case 6:
                r = (long long)__half2uint_rn(h);
                break;
            default:
                r = __half2ll_rd(h) == LLONG_MIN ? -99 : __half2ll_rd(h);
                break;  // -inf
        }
        // Folded to 16 bits with the cases' results chosen to fit.
        return (u16)(r == INT_MAX     ? 0x7ff0
                     : r == INT_MIN   ? 0x8ff0
                     : r == UINT_MAX  ? 0x9ff0
                     : r == LLONG_MAX ? 0x7fff
                                      : r);
    }
};
TEST(Fp16, HalfToIntegerRoundsAndSaturatesNanGivesZero) {
    // 2.5, -2.5, 3.5, -2.25, 65504, -65504, inf, -inf, NaN
    const std::vector<u16> in = {0x4100, 0xc100, 0x4300, 0xc080, 0x7bff,
                                 0xfbff, 0x7c00, 0xfc00, 0x7e00};
    const long long inf_i = 0x7ff0, ninf_i = 0x8ff0, uinf = 0x9ff0;
    const long long want[8][9] = {
        {2, -2, 4, -2, 65504, -65504, inf_i, ninf_i, 0},  // int rn
        {2, -2, 3, -2, 65504, -65504, inf_i, ninf_i, 0},  // int rz
        {2, -3, 3, -3, 65504, -65504, inf_i, ninf_i, 0},  // int rd
        {3, -2, 4, -2, 65504, -65504, inf_i, ninf_i, 0},  // int ru
        {2, -2, 4, -2, 32767, -32768, 32767, -32768, 0},  // short rn
        {2, 0, 4, 0, 65504, 0, 65535, 0, 0},              // ushort rn
        {2, 0, 4, 0, 65504, 0, uinf, 0, 0},               // uint rn
        {2, -3, 3, -3, 65504, -65504, 0x7fff, -99, 0},    // long long rd
    };
    for (int w = 0; w < 8; ++w) {
        const std::vector<u16> got = on_device(half_to_ints{w}, in);
        for (std::size_t i = 0; i < in.size(); ++i) {
            EXPECT_EQ(got[i], (u16)want[w][i]) << "conversion " << w << " of " << hex(in[i]);
        }
    }
}

// -- Comparisons, max and min --

struct pair16 {
    u16 a, b;
};
// Bit k: the k-th of eq, ne, le, ge, lt, gt, then their unordered forms, then isnan(a).
template <class T>
struct compare_all {
    ORVCU_DEVICE unsigned short operator()(const pair16& p) const {
        T a, b;
        memcpy(&a, &p.a, 2);
        memcpy(&b, &p.b, 2);
        const bool r[13] = {__heq(a, b),      __hne(a, b),  __hle(a, b),  __hge(a, b),
                            __hlt(a, b),      __hgt(a, b),  __hequ(a, b), __hneu(a, b),
                            __hleu(a, b),     __hgeu(a, b), __hltu(a, b), __hgtu(a, b),
                            (bool)__hisnan(a)};
        unsigned short m = 0;
        for (int k = 0; k < 13; ++k) m |= (unsigned short)(r[k] << k);
        return m;
    }
};

template <class T>
void check_comparisons(const format& f, u16 one, u16 two, u16 nan) {
    const u16 inf = f.inf(),
              values[] = {one, two, 0, 0x8000, inf, (u16)(0x8000 | inf), nan, (u16)(inf - 1)};
    std::vector<pair16> in;
    for (u16 a : values)
        for (u16 b : values) in.push_back({a, b});
    const std::vector<u16> got = on_device(compare_all<T>{}, in);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double a = value_of(in[i].a, f), b = value_of(in[i].b, f);
        const bool un = std::isnan(a) || std::isnan(b);
        const bool ord[6] = {a == b, !un && a != b, a <= b, a >= b, a<b, a> b};
        u16 want = 0;
        for (int k = 0; k < 6; ++k) want |= (u16)((ord[k] << k) | ((un || ord[k]) << (k + 6)));
        want |= (u16)(std::isnan(a) << 12);
        EXPECT_EQ(got[i], want) << hex(in[i].a) << " vs " << hex(in[i].b);
    }
}
TEST(Fp16, ComparisonsOrderedFalseAndUnorderedTrueOnNan) {
    check_comparisons<__half>(binary16, 0x3c00, 0x4000, 0x7e00);
}
TEST(Bf16, ComparisonsOrderedFalseAndUnorderedTrueOnNan) {
    check_comparisons<__nv_bfloat16>(bfloat16, 0x3f80, 0x4000, 0x7fc0);
}

struct four16 {
    u16 v[4];
};
template <class T>
struct max_min {
    ORVCU_DEVICE four16 operator()(const pair16& p) const {
        T a, b;
        memcpy(&a, &p.a, 2);
        memcpy(&b, &p.b, 2);
        const T r[4] = {__hmax(a, b), __hmin(a, b), __hmax_nan(a, b), __hmin_nan(a, b)};
        four16 o;
        memcpy(o.v, r, sizeof o.v);
        return o;
    }
};
// A NaN operand gives the other one (two NaNs: a NaN), +0 is above -0; the _nan forms give
// NaN for any NaN operand.
template <class T>
void check_max_min(const format& f, u16 one, u16 two, u16 nan) {
    const u16 N = 0xffff;  // stands for any NaN
    const std::vector<pair16> in = {{one, two}, {two, one},  {nan, one}, {one, nan},
                                    {nan, nan}, {0, 0x8000}, {0x8000, 0}};
    const u16 want[][4] = {{two, one, two, one},  {two, one, two, one}, {one, one, N, N},
                           {one, one, N, N},      {N, N, N, N},         {0, 0x8000, 0, 0x8000},
                           {0, 0x8000, 0, 0x8000}};
    const std::vector<four16> got = on_device<max_min<T>, pair16, four16>(max_min<T>{}, in);
    for (std::size_t i = 0; i < in.size(); ++i)
        for (int k = 0; k < 4; ++k) {
            const bool ok =
                want[i][k] == N ? is_nan_bits(got[i].v[k], f) : got[i].v[k] == want[i][k];
            EXPECT_TRUE(ok) << "case " << i << " result " << k << ": " << hex(got[i].v[k]);
        }
}
TEST(Fp16, MaxMinTakeTheNumberOverNanAndPlusZeroOverMinusZero) {
    check_max_min<__half>(binary16, 0x3c00, 0x4000, 0x7e00);
}
TEST(Bf16, MaxMinTakeTheNumberOverNanAndPlusZeroOverMinusZero) {
    check_max_min<__nv_bfloat16>(bfloat16, 0x3f80, 0x4000, 0x7fc0);
}

// -- Pairs, lanes, saturation, operators and exact math --

struct eight16 {
    u16 v[8];
};
struct half2_lanes {
    ORVCU_DEVICE eight16 operator()(const pair16& p) const {
        const __half a = __ushort_as_half(p.a), b = __ushort_as_half(p.b);
        const __half2 ab = make_half2(a, b), ba = __lowhigh2highlow(ab);
        const __half2 lows = __lows2half2(ab, ba), highs = __highs2half2(ab, ba);
        const float2 f = __half22float2(__floats2half2_rn(__half2float(a), __half2float(b)));
        const __half2 sum = __hadd2(ab, ba);
        eight16 o = {{__half_as_ushort(__low2half(ab)), __half_as_ushort(__high2half(ba)),
                      __half_as_ushort(__low2half(lows)), __half_as_ushort(__high2half(lows)),
                      __half_as_ushort(__high2half(highs)), __half_as_ushort(__float2half_rn(f.y)),
                      __half_as_ushort(__low2half(sum)), __half_as_ushort(__high2half(sum))}};
        return o;
    }
};
TEST(Fp16, Half2KeepsItsLanesInOrder) {
    const u16 a = 0x3e00, b = 0xc000;  // 1.5, -2
    const std::vector<eight16> got =
        on_device<half2_lanes, pair16, eight16>(half2_lanes{}, std::vector<pair16>{{a, b}});
    const u16 want[8] = {a, a, a, b, a, b, 0xb800, 0xb800};  // sum lanes: -0.5 both
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[0].v[k], want[k]) << "value " << k;
}

struct half_misc {
    ORVCU_DEVICE eight16 operator()(const pair16& p) const {
        const __half a = __ushort_as_half(p.a), b = __ushort_as_half(p.b);
        __half c = a;
        c += b;
        __half d = a;
        ++d;
        eight16 o = {{__half_as_ushort(a + b), __half_as_ushort(a - b), __half_as_ushort(a * b),
                      __half_as_ushort(a / b), __half_as_ushort(-a), __half_as_ushort(c),
                      __half_as_ushort(d), (u16)((a < b) | ((a == b) << 1) | ((a != b) << 2))}};
        return o;
    }
};
TEST(Fp16, OperatorsMeanTheirFunctions) {
    const std::vector<pair16> in = {{0x3e00, 0xc000}, {0x3c00, 0x3c00}, {0x7e00, 0x3c00}};
    const std::vector<eight16> got = on_device<half_misc, pair16, eight16>(half_misc{}, in);
    // 1.5 and -2: -0.5, 3.5, -3, -0.75, -1.5, -0.5, 2.5, ordered below
    const u16 want0[8] = {0xb800, 0x4300, 0xc200, 0xba00, 0xbe00, 0xb800, 0x4100, 0x4};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[0].v[k], want0[k]) << "1.5, -2: value " << k;
    EXPECT_EQ(got[1].v[7], 0x2) << "1 == 1";
    EXPECT_EQ(got[2].v[7], 0x4) << "NaN != 1 and nothing else";
}

struct half_math {
    ORVCU_DEVICE eight16 operator()(const u16& b) const {
        const __half a = __ushort_as_half(b);
        eight16 o = {{__half_as_ushort(hsqrt(a)), __half_as_ushort(hrcp(a)),
                      __half_as_ushort(hfloor(a)), __half_as_ushort(hceil(a)),
                      __half_as_ushort(htrunc(a)), __half_as_ushort(hrint(a)),
                      __half_as_ushort(__hadd_sat(a, a)),
                      __half_as_ushort(__hfma_sat(a, __float2half(-1.0f), __float2half(0.5f)))}};
        return o;
    }
};
TEST(Fp16, ExactMathAndSaturation) {
    // 4, 2.5, -1.5, 0.25, NaN
    const std::vector<u16> in = {0x4400, 0x4100, 0xbe00, 0x3400, 0x7e00};
    const std::vector<eight16> got = on_device<half_math, u16, eight16>(half_math{}, in);
    const u16 N = 0xffff;
    const u16 want[][8] = {
        {0x4000, 0x3400, 0x4400, 0x4400, 0x4400, 0x4400, 0x3c00, 0x0000},  // 4
        {0x3e53, 0x3666, 0x4000, 0x4200, 0x4000, 0x4000, 0x3c00, 0x0000},  // 2.5
        {N, 0xb955, 0xc000, 0xbc00, 0xbc00, 0xc000, 0x0000, 0x3c00},       // -1.5
        {0x3800, 0x4400, 0x0000, 0x3c00, 0x0000, 0x0000, 0x3800, 0x3400},  // 0.25
        {N, N, N, N, N, N, 0x0000, 0x0000},                                // NaN saturates to 0
    };
    for (std::size_t i = 0; i < in.size(); ++i)
        for (int k = 0; k < 8; ++k) {
            const bool ok =
                want[i][k] == N ? is_nan_bits(got[i].v[k], binary16) : got[i].v[k] == want[i][k];
            EXPECT_TRUE(ok) << hex(in[i]) << " result " << k << ": " << hex(got[i].v[k]);
        }
}

// -- Warp shuffles and atomicAdd --

// Lane l holds l (and 100 + l in the high half); out gets the down-by-1, xor-16, broadcast-0 and
// up-by-2 shuffles of a __half and of a __half2.
ORVCU_KERNEL void shuffle_halves(u16* out) {
    const unsigned lane = threadIdx.x, all = 0xffffffffu;
    const __half v = __uint2half_rn(lane);
    const __half2 p = __halves2half2(v, __uint2half_rn(100 + lane));
    const __half r[4] = {__shfl_down_sync(all, v, 1), __shfl_xor_sync(all, v, 16),
                         __shfl_sync(all, v, 0), __shfl_up_sync(all, v, 2)};
    const __half2 q[4] = {__shfl_down_sync(all, p, 1), __shfl_xor_sync(all, p, 16),
                          __shfl_sync(all, p, 0), __shfl_up_sync(all, p, 2)};
    for (int k = 0; k < 4; ++k) {
        out[lane * 12 + k] = __half2ushort_rn(r[k]);
        out[lane * 12 + 4 + k] = __half2ushort_rn(__low2half(q[k]));
        out[lane * 12 + 8 + k] = __half2ushort_rn(__high2half(q[k]));
    }
}
TEST(Fp16, WarpShufflesMoveHalvesBetweenLanes) {
    orvtest::device_vector<u16> out(32 * 12);
    orvcuda::launch(shuffle_halves, 1, 32, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<u16> got = out.download();
    for (unsigned l = 0; l < 32; ++l) {
        const unsigned want[4] = {l == 31 ? 31 : l + 1, l ^ 16, 0, l < 2 ? l : l - 2};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(got[l * 12 + k], want[k]) << "lane " << l << " shuffle " << k;
            EXPECT_EQ(got[l * 12 + 4 + k], want[k]) << "lane " << l << " half2 low " << k;
            EXPECT_EQ(got[l * 12 + 8 + k], 100 + want[k]) << "lane " << l << " half2 high " << k;
        }
    }
}

ORVCU_KERNEL void add_halves(__half* one, __half2* two, __nv_bfloat16* three) {
    atomicAdd(one, __float2half(1.0f));
    atomicAdd(two, __floats2half2_rn(1.0f, 2.0f));
#if !defined(__CUDA_ARCH__) || __CUDA_ARCH__ >= 800
    atomicAdd(three, __float2bfloat16(1.0f));
#else
    (void)three;  // a GPU before sm_80 has no bfloat16 atomicAdd
#endif
}
// Every one of 256 threads in 4 blocks adds; each sum is an integer the formats hold exactly.
TEST(Fp16, AtomicAddLosesNoUpdate) {
    orvtest::device_vector<__half> one(1);
    orvtest::device_vector<__half2> two(1);
    orvtest::device_vector<__nv_bfloat16> three(1);
    ASSERT_EQ(cudaMemset(one.get(), 0, sizeof(__half)), cudaSuccess);
    ASSERT_EQ(cudaMemset(two.get(), 0, sizeof(__half2)), cudaSuccess);
    ASSERT_EQ(cudaMemset(three.get(), 0, sizeof(__nv_bfloat16)), cudaSuccess);
    orvcuda::launch(add_halves, 4, 64, one.get(), two.get(), three.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    u16 bits[4];
    std::memcpy(&bits[0], one.download().data(), 2);
    std::memcpy(&bits[1], two.download().data(), 4);
    std::memcpy(&bits[3], three.download().data(), 2);
    EXPECT_EQ(value_of(bits[0], binary16), 256.0);
    EXPECT_EQ(value_of(bits[1], binary16), 256.0);
    EXPECT_EQ(value_of(bits[2], binary16), 512.0);
    int major = 0, device = 0;
    cudaGetDevice(&device);
    cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, device);
#if defined(ORVCU_BACKEND_CPU)
    major = 8;
#endif
    if (major >= 8) {
        EXPECT_EQ(value_of(bits[3], bfloat16), 256.0);
    }
}

struct sixteen16 {
    u16 v[16];
};
// The pair forms act lane by lane: a = (4, 0.25), b = (2, NaN).
struct half2_forms {
    ORVCU_DEVICE sixteen16 operator()(const eight16& in) const {
        const __half2 a = __halves2half2(__ushort_as_half(in.v[0]), __ushort_as_half(in.v[1]));
        const __half2 b = __halves2half2(__ushort_as_half(in.v[2]), __ushort_as_half(in.v[3]));
        const __half2 r[6] = {__hmul2(a, b), __hfma2(a, b, a), h2sqrt(a),
                              __heq2(a, a),  __hisnan2(b),     __hmin2_nan(a, b)};
        sixteen16 o;
        for (int k = 0; k < 6; ++k) {
            o.v[2 * k] = __half_as_ushort(__low2half(r[k]));
            o.v[2 * k + 1] = __half_as_ushort(__high2half(r[k]));
        }
        o.v[12] = (u16)(__hbeq2(a, a) | (__hbequ2(a, b) << 1) | (__hblt2(b, a) << 2));
        const unsigned m = __hequ2_mask(a, b);
        o.v[13] = (u16)(m >> 16);
        o.v[14] = (u16)m;
        o.v[15] = __half_as_ushort(__low2half(__hmax2(a, b)));
        return o;
    }
};
TEST(Fp16, PairFormsActLaneByLane) {
    const u16 N = 0xffff;
    const eight16 in = {{0x4400, 0x3400, 0x4000, 0x7e00, 0, 0, 0, 0}};
    const std::vector<sixteen16> got =
        on_device<half2_forms, eight16, sixteen16>(half2_forms{}, std::vector<eight16>{in});
    // 8, NaN | 12, NaN | 2, 0.5 | 1, 1 | 0, 1 | 2, NaN | beq only | mask: high lane | max 4
    const u16 want[16] = {0x4800, N,      0x4a00, N, 0x4000, 0x3800, 0x3c00, 0x3c00,
                          0,      0x3c00, 0x4000, N, 0x1,    0xffff, 0x0000, 0x4400};
    for (int k = 0; k < 16; ++k) {
        const bool ok =
            want[k] == N && k != 13 ? is_nan_bits(got[0].v[k], binary16) : got[0].v[k] == want[k];
        EXPECT_TRUE(ok) << "value " << k << ": " << hex(got[0].v[k]);
    }
}

struct bf16_integers {
    ORVCU_DEVICE eight16 operator()(const u16& b) const {
        const __nv_bfloat16 h = __ushort_as_bfloat16(b);
        eight16 o = {{__bfloat16_as_ushort(__int2bfloat16_rn(257)),
                      __bfloat16_as_ushort(__int2bfloat16_ru(257)),
                      __bfloat16_as_ushort(__int2bfloat16_rd(-257)),
                      __bfloat16_as_ushort(__uint2bfloat16_rz(511u)), (u16)__bfloat162int_rn(h),
                      (u16)__bfloat162int_rz(h), (u16)__bfloat162int_rd(h),
                      (u16)__bfloat162int_ru(h)}};
        return o;
    }
};
TEST(Bf16, IntegersRoundAsTheSuffixSays) {
    // -2.5 as bfloat16
    const std::vector<eight16> got =
        on_device<bf16_integers, u16, eight16>(bf16_integers{}, std::vector<u16>{0xc020});
    const u16 want[8] = {0x4380, 0x4381, 0xc381, 0x43ff, (u16)-2, (u16)-2, (u16)-3, (u16)-2};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[0].v[k], want[k]) << "value " << k;
}

#if defined(ORVCU_BACKEND_CPU)
// NaN results carry CUDA's canonical bits (its host functions give these; a GPU's may keep a
// payload): half NaN widens to float 0x7fffffff, a bfloat16 NaN keeps its bits.
TEST(Fp16, NanResultsAreCanonical) {
    const __half hnan = __ushort_as_half(0xfd75), one = __float2half(1.0f);
    const __nv_bfloat16 bnan = __ushort_as_bfloat16(0xffc1);
    const unsigned short got[] = {
        __half_as_ushort(__hneg(hnan)),      __half_as_ushort(__habs(hnan)),
        __half_as_ushort(__hadd(hnan, one)), __half_as_ushort(hsqrt(hnan)),
        __bfloat16_as_ushort(__hneg(bnan)),  __bfloat16_as_ushort(__habs(bnan)),
        __half_as_ushort(__float2half(NAN))};
    for (unsigned short g : got) EXPECT_EQ(g, 0x7fff);
    EXPECT_EQ(__float_as_uint(__half2float(hnan)), 0x7fffffffu);
    EXPECT_EQ(__float_as_uint(__bfloat162float(__ushort_as_bfloat16(0x7f81))), 0x7f810000u);
    EXPECT_EQ(__half_as_ushort(__hneg(__ushort_as_half(0x8000))), 0x0000);
}
#endif

}  // namespace
