// cpu backend: what __half and __nv_bfloat16 share — exact rounding into a 16-bit format and
// the functions CUDA gives both types under one name.
//
// Every conversion and arithmetic result is the exactly rounded one. Sums, differences,
// products, quotients and square roots are computed in float and then rounded: float holds more
// than twice the bits of either format plus two, so the two roundings give what one would. A
// fused multiply-add is exact in double up to one rounding, which is made round-to-odd so that
// the second one cannot go wrong. The other h* math rounds the float function's result.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <cuda_fp16.h> or <cuda_bf16.h> instead of an orvcu_cpu header"
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orvcuda {
namespace cpurt {
namespace narrow {

enum class rounding { nearest, zero, down, up };

// A binary format with `MB` stored mantissa bits and normal exponents EMIN..EMAX.
template <int MB, int EMIN, int EMAX>
struct format {
    static constexpr int mantissa_bits = MB;
    static constexpr int emin = EMIN;
    static constexpr std::uint16_t inf = (std::uint16_t)((EMAX - EMIN + 2) << MB);
    static constexpr std::uint16_t max_finite = (std::uint16_t)(inf - 1);
    static constexpr std::uint16_t sign = 0x8000;
    static constexpr std::uint16_t canonical_nan = 0x7fff;
    static constexpr int emax = EMAX;
};
using binary16 = format<10, -14, 15>;
using bfloat16 = format<7, -126, 127>;

// The platform's one bit cast (intrinsics.hpp).
template <class To, class From>
inline To bits_as(From v) {
    return orvcuda::cpurt::detail::bit_cast<To>(v);
}

// The magnitude bits of m * 2^x (m > 0) rounded into F, for a value of sign `neg`.
template <class F>
inline std::uint16_t round_magnitude(bool neg, std::uint64_t m, int x, rounding r) {
    int p = 63;
    while (!(m >> p)) --p;
    const int e = p + x;  // the value's exponent: 2^e <= value < 2^(e+1)
    const bool away_up = (r == rounding::up && !neg) || (r == rounding::down && neg);
    if (e > F::emax) return r == rounding::nearest || away_up ? F::inf : F::max_finite;
    const int q = (e < F::emin ? F::emin : e) - F::mantissa_bits;  // the exponent of one ulp
    const int s = q - x;                                           // bits that do not fit
    std::uint64_t t;
    int half_cmp;  // the dropped part against half an ulp: -1, 0, 1
    bool inexact;
    if (s <= 0) {
        t = m << -s;
        half_cmp = -1;
        inexact = false;
    } else if (s > p + 1) {
        t = 0;
        half_cmp = -1;
        inexact = true;
    } else {
        t = s == 64 ? 0 : m >> s;
        const std::uint64_t rest = s == 64 ? m : m & ((std::uint64_t(1) << s) - 1);
        const std::uint64_t half = std::uint64_t(1) << (s - 1);
        half_cmp = rest < half ? -1 : rest == half ? 0 : 1;
        inexact = rest != 0;
    }
    std::uint64_t bits =
        ((std::uint64_t)((e < F::emin ? F::emin : e) - F::emin) << F::mantissa_bits) + t;
    if (r == rounding::nearest) {
        bits += half_cmp > 0 || (half_cmp == 0 && (t & 1));
    } else if (away_up && inexact) {
        bits += 1;  // a carry out of the largest finite value gives infinity, as it should
    }
    return (std::uint16_t)bits;
}

template <class F>
inline std::uint16_t from_double(double v, rounding r) {
    const std::uint64_t u = bits_as<std::uint64_t>(v);
    const bool neg = u >> 63;
    const std::uint16_t sign = neg ? F::sign : 0;
    const int be = (int)((u >> 52) & 0x7ff);
    const std::uint64_t frac = u & ((std::uint64_t(1) << 52) - 1);
    if (be == 0x7ff) return frac ? F::canonical_nan : (std::uint16_t)(sign | F::inf);
    if (be == 0 && frac == 0) return sign;
    const std::uint64_t m = be == 0 ? frac : frac | (std::uint64_t(1) << 52);
    const int x = (be == 0 ? 1 : be) - 1075;
    return (std::uint16_t)(sign | round_magnitude<F>(neg, m, x, r));
}

// A float converts exactly to double, so one rounding path serves both.
template <class F>
inline std::uint16_t from_float(float v, rounding r) {
    return from_double<F>((double)v, r);
}

template <class F>
inline std::uint16_t from_integer(bool neg, std::uint64_t magnitude, rounding r) {
    if (magnitude == 0) return 0;
    return (std::uint16_t)((neg ? F::sign : 0) | round_magnitude<F>(neg, magnitude, 0, r));
}

// Exact: every value of either format is a float.
template <class F>
inline float to_float(std::uint16_t h) {
    const std::uint32_t sign = (std::uint32_t)(h & 0x8000) << 16;
    const int mb = F::mantissa_bits;
    const int be = (h & 0x7fff) >> mb;
    const std::uint32_t frac = h & ((1u << mb) - 1);
    const int top = (F::emax - F::emin + 2);  // the biased exponent of infinities and NaNs
    std::uint32_t u;
    if (be == top && frac != 0 && mb == 10) {
        u = 0x7fffffffu;  // a half NaN widens to CUDA's canonical float NaN
    } else if (be == top) {
        u = sign | 0x7f800000u | (frac << (23 - mb));  // bfloat16 bits are a float's top half
    } else if (be == 0) {
        const float mag = std::ldexp((float)frac, F::emin - mb);
        u = sign | bits_as<std::uint32_t>(mag);
    } else {
        u = sign | ((std::uint32_t)(be - 1 + F::emin + 127) << 23) | (frac << (23 - mb));
    }
    return bits_as<float>(u);
}

// a * b + c with one rounding: a * b is exact in double for either format, the sum is split
// into its rounded value and the exact error, and the rounded value made odd when inexact.
template <class F>
inline std::uint16_t fma(float a, float b, float c) {
    const double ab = (double)a * (double)b;
    const double s = ab + (double)c;
    if (!std::isfinite(s)) return from_double<F>(s, rounding::nearest);
    const double bb = s - ab;
    const double err = (ab - (s - bb)) + ((double)c - bb);
    double odd = s;
    if (err != 0 && !(bits_as<std::uint64_t>(s) & 1))
        odd = std::nextafter(s, err > 0 ? std::numeric_limits<double>::infinity()
                                        : -std::numeric_limits<double>::infinity());
    return from_double<F>(odd, rounding::nearest);
}

// The value of v rounded to an integer of type I: NaN gives 0, values beyond the range saturate.
template <class I>
inline I to_integer(float v, rounding r) {
    if (v != v) return 0;
    double d = v;
    switch (r) {
        case rounding::nearest:
            d = std::nearbyint(d);
            break;
        case rounding::zero:
            d = std::trunc(d);
            break;
        case rounding::down:
            d = std::floor(d);
            break;
        case rounding::up:
            d = std::ceil(d);
            break;
    }
    if (d <= (double)std::numeric_limits<I>::min()) return std::numeric_limits<I>::min();
    if (d >= (double)std::numeric_limits<I>::max()) return std::numeric_limits<I>::max();
    return (I)d;
}

template <class I>
inline std::uint16_t integer_to(I v, rounding r, bool is_binary16) {
    const bool neg = v < 0;
    const std::uint64_t mag = neg ? (std::uint64_t)0 - (std::uint64_t)v : (std::uint64_t)v;
    return is_binary16 ? from_integer<binary16>(neg, mag, r) : from_integer<bfloat16>(neg, mag, r);
}

// -- The operations on a 16-bit type T (with member __x and format orvcu_format) --

template <class T>
inline T make(std::uint16_t bits) {
    T t;
    t.__x = bits;
    return t;
}
template <class T>
inline float value(T a) {
    return to_float<typename T::orvcu_format>(a.__x);
}
template <class T>
inline T round_float(float v) {
    return make<T>(from_float<typename T::orvcu_format>(v, rounding::nearest));
}
template <class T>
inline bool isnan(T a) {
    return (a.__x & 0x7fff) > T::orvcu_format::inf;
}
template <class T>
inline T canonical_nan() {
    return make<T>(T::orvcu_format::canonical_nan);
}
// Negation and absolute value act on the sign bit ((bits ^ flip) & keep); a NaN gives the
// canonical NaN, as CUDA's do.
template <class T>
inline T sign_op(T a, unsigned short flip, unsigned short keep) {
    return isnan(a) ? canonical_nan<T>() : make<T>((unsigned short)((a.__x ^ flip) & keep));
}
// Saturation clamps to [0, 1]; NaN becomes +0.
template <class T>
inline T saturate(T a) {
    const float v = value(a);
    return v > 0.0f ? (v < 1.0f ? a : round_float<T>(1.0f)) : make<T>(0);
}
template <class T>
inline T fma(T a, T b, T c) {
    return make<T>(narrow::fma<typename T::orvcu_format>(value(a), value(b), value(c)));
}
// max and min: a NaN operand gives the other one (two NaNs give the canonical NaN), and +0 is
// larger than -0; the _nan forms give the canonical NaN for any NaN operand.
template <class T>
inline T max(T a, T b, bool propagate_nan) {
    if (isnan(a) || isnan(b)) {
        if (propagate_nan || (isnan(a) && isnan(b))) return canonical_nan<T>();
        return isnan(a) ? b : a;
    }
    const float x = value(a), y = value(b);
    if (x == y) return (a.__x & 0x8000) ? b : a;
    return x > y ? a : b;
}
template <class T>
inline T min(T a, T b, bool propagate_nan) {
    if (isnan(a) || isnan(b)) {
        if (propagate_nan || (isnan(a) && isnan(b))) return canonical_nan<T>();
        return isnan(a) ? b : a;
    }
    const float x = value(a), y = value(b);
    if (x == y) return (a.__x & 0x8000) ? a : b;
    return x < y ? a : b;
}
template <class T>
inline int isinf(T a) {
    if ((a.__x & 0x7fff) != T::orvcu_format::inf) return 0;
    return (a.__x & 0x8000) ? -1 : 1;
}
// new = old + v on the 16- or 32-bit word at `word`, retried until no other thread changed it.
template <class U, class V, class Add>
inline U atomic_add_bits(U* word, V v, Add add) {
    U old = __atomic_load_n(word, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(word, &old, add(old, v), true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
    }
    return old;
}

template <class T>
inline T truth(bool b) {
    return round_float<T>(b ? 1.0f : 0.0f);
}

}  // namespace narrow
}  // namespace cpurt
}  // namespace orvcuda

// The functions and operators CUDA names alike for __half and __nv_bfloat16 (T) and their
// pairs (T2): arithmetic, saturating forms, max/min, comparisons (ordered, and unordered with a
// u suffix: true when either operand is NaN), the h* and h2* math, the C++ operators, warp
// shuffles (of the bits) and atomicAdd (each sum rounded as __hadd rounds it).
// The bit casts and integer conversions of a 16-bit type `name` (half, bfloat16) with value type
// T and raw type R: to an integer with NaN giving 0 and saturation, from one rounded as the
// suffix says. is_half picks the format.
#define ORVCU_NARROW_INTEGER_ONE(name, T, R, is_half, tag, type, sfx, mode)                      \
    inline type __##name##2##tag##_##sfx(T h) {                                                  \
        return orvcuda::cpurt::narrow::to_integer<type>(float(h),                                \
                                                        orvcuda::cpurt::narrow::rounding::mode); \
    }                                                                                            \
    inline T __##tag##2##name##_##sfx(type v) {                                                  \
        return R{orvcuda::cpurt::narrow::integer_to(v, orvcuda::cpurt::narrow::rounding::mode,   \
                                                    is_half)};                                   \
    }
#define ORVCU_NARROW_INTEGER_MODES(name, T, R, is_half, tag, type)        \
    ORVCU_NARROW_INTEGER_ONE(name, T, R, is_half, tag, type, rn, nearest) \
    ORVCU_NARROW_INTEGER_ONE(name, T, R, is_half, tag, type, rz, zero)    \
    ORVCU_NARROW_INTEGER_ONE(name, T, R, is_half, tag, type, rd, down)    \
    ORVCU_NARROW_INTEGER_ONE(name, T, R, is_half, tag, type, ru, up)
#define ORVCU_NARROW_INTEGERS(name, T, R, is_half)                           \
    inline short __##name##_as_short(T h) { return (short)h.__x; }           \
    inline unsigned short __##name##_as_ushort(T h) { return h.__x; }        \
    inline T __short_as_##name(short s) { return R{(unsigned short)s}; }     \
    inline T __ushort_as_##name(unsigned short u) { return R{u}; }           \
    ORVCU_NARROW_INTEGER_MODES(name, T, R, is_half, int, int)                \
    ORVCU_NARROW_INTEGER_MODES(name, T, R, is_half, uint, unsigned int)      \
    ORVCU_NARROW_INTEGER_MODES(name, T, R, is_half, short, short)            \
    ORVCU_NARROW_INTEGER_MODES(name, T, R, is_half, ushort, unsigned short)  \
    ORVCU_NARROW_INTEGER_MODES(name, T, R, is_half, ll, long long)           \
    ORVCU_NARROW_INTEGER_MODES(name, T, R, is_half, ull, unsigned long long) \
    inline signed char __##name##2char_rz(T h) {                             \
        return orvcuda::cpurt::narrow::to_integer<signed char>(              \
            float(h), orvcuda::cpurt::narrow::rounding::zero);               \
    }                                                                        \
    inline unsigned char __##name##2uchar_rz(T h) {                          \
        return orvcuda::cpurt::narrow::to_integer<unsigned char>(            \
            float(h), orvcuda::cpurt::narrow::rounding::zero);               \
    }

#define ORVCU_NARROW_FLOAT_FUNCTIONS(T, T2)                                                        \
    inline T __hadd(T a, T b) {                                                                    \
        return orvcuda::cpurt::narrow::round_float<T>(orvcuda::cpurt::narrow::value(a) +           \
                                                      orvcuda::cpurt::narrow::value(b));           \
    }                                                                                              \
    inline T __hsub(T a, T b) {                                                                    \
        return orvcuda::cpurt::narrow::round_float<T>(orvcuda::cpurt::narrow::value(a) -           \
                                                      orvcuda::cpurt::narrow::value(b));           \
    }                                                                                              \
    inline T __hmul(T a, T b) {                                                                    \
        return orvcuda::cpurt::narrow::round_float<T>(orvcuda::cpurt::narrow::value(a) *           \
                                                      orvcuda::cpurt::narrow::value(b));           \
    }                                                                                              \
    inline T __hdiv(T a, T b) {                                                                    \
        return orvcuda::cpurt::narrow::round_float<T>(orvcuda::cpurt::narrow::value(a) /           \
                                                      orvcuda::cpurt::narrow::value(b));           \
    }                                                                                              \
    inline T __hfma(T a, T b, T c) { return orvcuda::cpurt::narrow::fma(a, b, c); }                \
    inline T __hadd_rn(T a, T b) { return __hadd(a, b); }                                          \
    inline T __hsub_rn(T a, T b) { return __hsub(a, b); }                                          \
    inline T __hmul_rn(T a, T b) { return __hmul(a, b); }                                          \
    inline T __hadd_sat(T a, T b) { return orvcuda::cpurt::narrow::saturate(__hadd(a, b)); }       \
    inline T __hsub_sat(T a, T b) { return orvcuda::cpurt::narrow::saturate(__hsub(a, b)); }       \
    inline T __hmul_sat(T a, T b) { return orvcuda::cpurt::narrow::saturate(__hmul(a, b)); }       \
    inline T __hfma_sat(T a, T b, T c) {                                                           \
        return orvcuda::cpurt::narrow::saturate(__hfma(a, b, c));                                  \
    }                                                                                              \
    inline T __hneg(T a) { return orvcuda::cpurt::narrow::sign_op(a, 0x8000, 0xffff); }            \
    inline T __habs(T a) { return orvcuda::cpurt::narrow::sign_op(a, 0, 0x7fff); }                 \
    inline T __hmax(T a, T b) { return orvcuda::cpurt::narrow::max(a, b, false); }                 \
    inline T __hmin(T a, T b) { return orvcuda::cpurt::narrow::min(a, b, false); }                 \
    inline T __hmax_nan(T a, T b) { return orvcuda::cpurt::narrow::max(a, b, true); }              \
    inline T __hmin_nan(T a, T b) { return orvcuda::cpurt::narrow::min(a, b, true); }              \
    inline bool __heq(T a, T b) {                                                                  \
        return orvcuda::cpurt::narrow::value(a) == orvcuda::cpurt::narrow::value(b);               \
    }                                                                                              \
    inline bool __hequ(T a, T b) {                                                                 \
        return orvcuda::cpurt::narrow::isnan(a) || orvcuda::cpurt::narrow::isnan(b) ||             \
               orvcuda::cpurt::narrow::value(a) == orvcuda::cpurt::narrow::value(b);               \
    }                                                                                              \
    inline bool __hne(T a, T b) {                                                                  \
        return !orvcuda::cpurt::narrow::isnan(a) && !orvcuda::cpurt::narrow::isnan(b) &&           \
               orvcuda::cpurt::narrow::value(a) != orvcuda::cpurt::narrow::value(b);               \
    }                                                                                              \
    inline bool __hneu(T a, T b) {                                                                 \
        return !(orvcuda::cpurt::narrow::value(a) == orvcuda::cpurt::narrow::value(b));            \
    }                                                                                              \
    inline bool __hle(T a, T b) {                                                                  \
        return orvcuda::cpurt::narrow::value(a) <= orvcuda::cpurt::narrow::value(b);               \
    }                                                                                              \
    inline bool __hleu(T a, T b) {                                                                 \
        return orvcuda::cpurt::narrow::isnan(a) || orvcuda::cpurt::narrow::isnan(b) ||             \
               orvcuda::cpurt::narrow::value(a) <= orvcuda::cpurt::narrow::value(b);               \
    }                                                                                              \
    inline bool __hge(T a, T b) {                                                                  \
        return orvcuda::cpurt::narrow::value(a) >= orvcuda::cpurt::narrow::value(b);               \
    }                                                                                              \
    inline bool __hgeu(T a, T b) {                                                                 \
        return orvcuda::cpurt::narrow::isnan(a) || orvcuda::cpurt::narrow::isnan(b) ||             \
               orvcuda::cpurt::narrow::value(a) >= orvcuda::cpurt::narrow::value(b);               \
    }                                                                                              \
    inline bool __hlt(T a, T b) {                                                                  \
        return orvcuda::cpurt::narrow::value(a) < orvcuda::cpurt::narrow::value(b);                \
    }                                                                                              \
    inline bool __hltu(T a, T b) {                                                                 \
        return orvcuda::cpurt::narrow::isnan(a) || orvcuda::cpurt::narrow::isnan(b) ||             \
               orvcuda::cpurt::narrow::value(a) < orvcuda::cpurt::narrow::value(b);                \
    }                                                                                              \
    inline bool __hgt(T a, T b) {                                                                  \
        return orvcuda::cpurt::narrow::value(a) > orvcuda::cpurt::narrow::value(b);                \
    }                                                                                              \
    inline bool __hgtu(T a, T b) {                                                                 \
        return orvcuda::cpurt::narrow::isnan(a) || orvcuda::cpurt::narrow::isnan(b) ||             \
               orvcuda::cpurt::narrow::value(a) > orvcuda::cpurt::narrow::value(b);                \
    }                                                                                              \
    inline bool __hisnan(T a) { return orvcuda::cpurt::narrow::isnan(a); }                         \
    inline int __hisinf(T a) { return orvcuda::cpurt::narrow::isinf(a); }                          \
    inline T hsqrt(T a) {                                                                          \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::sqrt(v));                               \
    }                                                                                              \
    inline T hrsqrt(T a) {                                                                         \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(1.0f / std::sqrt(v));                        \
    }                                                                                              \
    inline T hrcp(T a) {                                                                           \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(1.0f / v);                                   \
    }                                                                                              \
    inline T hexp(T a) {                                                                           \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::exp(v));                                \
    }                                                                                              \
    inline T hexp2(T a) {                                                                          \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::exp2(v));                               \
    }                                                                                              \
    inline T hexp10(T a) {                                                                         \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::pow(10.0f, v));                         \
    }                                                                                              \
    inline T hlog(T a) {                                                                           \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::log(v));                                \
    }                                                                                              \
    inline T hlog2(T a) {                                                                          \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::log2(v));                               \
    }                                                                                              \
    inline T hlog10(T a) {                                                                         \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::log10(v));                              \
    }                                                                                              \
    inline T hsin(T a) {                                                                           \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::sin(v));                                \
    }                                                                                              \
    inline T hcos(T a) {                                                                           \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::cos(v));                                \
    }                                                                                              \
    inline T htanh(T a) {                                                                          \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::tanh(v));                               \
    }                                                                                              \
    inline T htrunc(T a) {                                                                         \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::trunc(v));                              \
    }                                                                                              \
    inline T hceil(T a) {                                                                          \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::ceil(v));                               \
    }                                                                                              \
    inline T hfloor(T a) {                                                                         \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::floor(v));                              \
    }                                                                                              \
    inline T hrint(T a) {                                                                          \
        const float v = orvcuda::cpurt::narrow::value(a);                                          \
        return orvcuda::cpurt::narrow::round_float<T>(std::nearbyint(v));                          \
    }                                                                                              \
    inline T2 __hadd2(T2 a, T2 b) { return T2(__hadd(a.x, b.x), __hadd(a.y, b.y)); }               \
    inline T2 __hadd2_sat(T2 a, T2 b) { return T2(__hadd_sat(a.x, b.x), __hadd_sat(a.y, b.y)); }   \
    inline T2 __hadd2_rn(T2 a, T2 b) { return T2(__hadd_rn(a.x, b.x), __hadd_rn(a.y, b.y)); }      \
    inline T2 __hsub2(T2 a, T2 b) { return T2(__hsub(a.x, b.x), __hsub(a.y, b.y)); }               \
    inline T2 __hsub2_sat(T2 a, T2 b) { return T2(__hsub_sat(a.x, b.x), __hsub_sat(a.y, b.y)); }   \
    inline T2 __hsub2_rn(T2 a, T2 b) { return T2(__hsub_rn(a.x, b.x), __hsub_rn(a.y, b.y)); }      \
    inline T2 __hmul2(T2 a, T2 b) { return T2(__hmul(a.x, b.x), __hmul(a.y, b.y)); }               \
    inline T2 __hmul2_sat(T2 a, T2 b) { return T2(__hmul_sat(a.x, b.x), __hmul_sat(a.y, b.y)); }   \
    inline T2 __hmul2_rn(T2 a, T2 b) { return T2(__hmul_rn(a.x, b.x), __hmul_rn(a.y, b.y)); }      \
    inline T2 __h2div(T2 a, T2 b) { return T2(__hdiv(a.x, b.x), __hdiv(a.y, b.y)); }               \
    inline T2 __hfma2(T2 a, T2 b, T2 c) {                                                          \
        return T2(__hfma(a.x, b.x, c.x), __hfma(a.y, b.y, c.y));                                   \
    }                                                                                              \
    inline T2 __hfma2_sat(T2 a, T2 b, T2 c) {                                                      \
        return T2(__hfma_sat(a.x, b.x, c.x), __hfma_sat(a.y, b.y, c.y));                           \
    }                                                                                              \
    inline T2 __hneg2(T2 a) { return T2(__hneg(a.x), __hneg(a.y)); }                               \
    inline T2 __habs2(T2 a) { return T2(__habs(a.x), __habs(a.y)); }                               \
    inline T2 __hmax2(T2 a, T2 b) { return T2(__hmax(a.x, b.x), __hmax(a.y, b.y)); }               \
    inline T2 __hmax2_nan(T2 a, T2 b) { return T2(__hmax_nan(a.x, b.x), __hmax_nan(a.y, b.y)); }   \
    inline T2 __hmin2(T2 a, T2 b) { return T2(__hmin(a.x, b.x), __hmin(a.y, b.y)); }               \
    inline T2 __hmin2_nan(T2 a, T2 b) { return T2(__hmin_nan(a.x, b.x), __hmin_nan(a.y, b.y)); }   \
    inline T2 __heq2(T2 a, T2 b) {                                                                 \
        return T2(orvcuda::cpurt::narrow::truth<T>(__heq(a.x, b.x)),                               \
                  orvcuda::cpurt::narrow::truth<T>(__heq(a.y, b.y)));                              \
    }                                                                                              \
    inline bool __hbeq2(T2 a, T2 b) { return __heq(a.x, b.x) && __heq(a.y, b.y); }                 \
    inline unsigned __heq2_mask(T2 a, T2 b) {                                                      \
        return (__heq(a.x, b.x) ? 0xffffu : 0u) | (__heq(a.y, b.y) ? 0xffff0000u : 0u);            \
    }                                                                                              \
    inline T2 __hequ2(T2 a, T2 b) {                                                                \
        return T2(orvcuda::cpurt::narrow::truth<T>(__hequ(a.x, b.x)),                              \
                  orvcuda::cpurt::narrow::truth<T>(__hequ(a.y, b.y)));                             \
    }                                                                                              \
    inline bool __hbequ2(T2 a, T2 b) { return __hequ(a.x, b.x) && __hequ(a.y, b.y); }              \
    inline unsigned __hequ2_mask(T2 a, T2 b) {                                                     \
        return (__hequ(a.x, b.x) ? 0xffffu : 0u) | (__hequ(a.y, b.y) ? 0xffff0000u : 0u);          \
    }                                                                                              \
    inline T2 __hne2(T2 a, T2 b) {                                                                 \
        return T2(orvcuda::cpurt::narrow::truth<T>(__hne(a.x, b.x)),                               \
                  orvcuda::cpurt::narrow::truth<T>(__hne(a.y, b.y)));                              \
    }                                                                                              \
    inline bool __hbne2(T2 a, T2 b) { return __hne(a.x, b.x) && __hne(a.y, b.y); }                 \
    inline unsigned __hne2_mask(T2 a, T2 b) {                                                      \
        return (__hne(a.x, b.x) ? 0xffffu : 0u) | (__hne(a.y, b.y) ? 0xffff0000u : 0u);            \
    }                                                                                              \
    inline T2 __hneu2(T2 a, T2 b) {                                                                \
        return T2(orvcuda::cpurt::narrow::truth<T>(__hneu(a.x, b.x)),                              \
                  orvcuda::cpurt::narrow::truth<T>(__hneu(a.y, b.y)));                             \
    }                                                                                              \
    inline bool __hbneu2(T2 a, T2 b) { return __hneu(a.x, b.x) && __hneu(a.y, b.y); }              \
    inline unsigned __hneu2_mask(T2 a, T2 b) {                                                     \
        return (__hneu(a.x, b.x) ? 0xffffu : 0u) | (__hneu(a.y, b.y) ? 0xffff0000u : 0u);          \
    }                                                                                              \
    inline T2 __hle2(T2 a, T2 b) {                                                                 \
        return T2(orvcuda::cpurt::narrow::truth<T>(__hle(a.x, b.x)),                               \
                  orvcuda::cpurt::narrow::truth<T>(__hle(a.y, b.y)));                              \
    }                                                                                              \
    inline bool __hble2(T2 a, T2 b) { return __hle(a.x, b.x) && __hle(a.y, b.y); }                 \
    inline unsigned __hle2_mask(T2 a, T2 b) {                                                      \
        return (__hle(a.x, b.x) ? 0xffffu : 0u) | (__hle(a.y, b.y) ? 0xffff0000u : 0u);            \
    }                                                                                              \
    inline T2 __hleu2(T2 a, T2 b) {                                                                \
        return T2(orvcuda::cpurt::narrow::truth<T>(__hleu(a.x, b.x)),                              \
                  orvcuda::cpurt::narrow::truth<T>(__hleu(a.y, b.y)));                             \
    }                                                                                              \
    inline bool __hbleu2(T2 a, T2 b) { return __hleu(a.x, b.x) && __hleu(a.y, b.y); }              \
    inline unsigned __hleu2_mask(T2 a, T2 b) {                                                     \
        return (__hleu(a.x, b.x) ? 0xffffu : 0u) | (__hleu(a.y, b.y) ? 0xffff0000u : 0u);          \
    }                                                                                              \
    inline T2 __hge2(T2 a, T2 b) {                                                                 \
        return T2(orvcuda::cpurt::narrow::truth<T>(__hge(a.x, b.x)),                               \
                  orvcuda::cpurt::narrow::truth<T>(__hge(a.y, b.y)));                              \
    }                                                                                              \
    inline bool __hbge2(T2 a, T2 b) { return __hge(a.x, b.x) && __hge(a.y, b.y); }                 \
    inline unsigned __hge2_mask(T2 a, T2 b) {                                                      \
        return (__hge(a.x, b.x) ? 0xffffu : 0u) | (__hge(a.y, b.y) ? 0xffff0000u : 0u);            \
    }                                                                                              \
    inline T2 __hgeu2(T2 a, T2 b) {                                                                \
        return T2(orvcuda::cpurt::narrow::truth<T>(__hgeu(a.x, b.x)),                              \
                  orvcuda::cpurt::narrow::truth<T>(__hgeu(a.y, b.y)));                             \
    }                                                                                              \
    inline bool __hbgeu2(T2 a, T2 b) { return __hgeu(a.x, b.x) && __hgeu(a.y, b.y); }              \
    inline unsigned __hgeu2_mask(T2 a, T2 b) {                                                     \
        return (__hgeu(a.x, b.x) ? 0xffffu : 0u) | (__hgeu(a.y, b.y) ? 0xffff0000u : 0u);          \
    }                                                                                              \
    inline T2 __hlt2(T2 a, T2 b) {                                                                 \
        return T2(orvcuda::cpurt::narrow::truth<T>(__hlt(a.x, b.x)),                               \
                  orvcuda::cpurt::narrow::truth<T>(__hlt(a.y, b.y)));                              \
    }                                                                                              \
    inline bool __hblt2(T2 a, T2 b) { return __hlt(a.x, b.x) && __hlt(a.y, b.y); }                 \
    inline unsigned __hlt2_mask(T2 a, T2 b) {                                                      \
        return (__hlt(a.x, b.x) ? 0xffffu : 0u) | (__hlt(a.y, b.y) ? 0xffff0000u : 0u);            \
    }                                                                                              \
    inline T2 __hltu2(T2 a, T2 b) {                                                                \
        return T2(orvcuda::cpurt::narrow::truth<T>(__hltu(a.x, b.x)),                              \
                  orvcuda::cpurt::narrow::truth<T>(__hltu(a.y, b.y)));                             \
    }                                                                                              \
    inline bool __hbltu2(T2 a, T2 b) { return __hltu(a.x, b.x) && __hltu(a.y, b.y); }              \
    inline unsigned __hltu2_mask(T2 a, T2 b) {                                                     \
        return (__hltu(a.x, b.x) ? 0xffffu : 0u) | (__hltu(a.y, b.y) ? 0xffff0000u : 0u);          \
    }                                                                                              \
    inline T2 __hgt2(T2 a, T2 b) {                                                                 \
        return T2(orvcuda::cpurt::narrow::truth<T>(__hgt(a.x, b.x)),                               \
                  orvcuda::cpurt::narrow::truth<T>(__hgt(a.y, b.y)));                              \
    }                                                                                              \
    inline bool __hbgt2(T2 a, T2 b) { return __hgt(a.x, b.x) && __hgt(a.y, b.y); }                 \
    inline unsigned __hgt2_mask(T2 a, T2 b) {                                                      \
        return (__hgt(a.x, b.x) ? 0xffffu : 0u) | (__hgt(a.y, b.y) ? 0xffff0000u : 0u);            \
    }                                                                                              \
    inline T2 __hgtu2(T2 a, T2 b) {                                                                \
        return T2(orvcuda::cpurt::narrow::truth<T>(__hgtu(a.x, b.x)),                              \
                  orvcuda::cpurt::narrow::truth<T>(__hgtu(a.y, b.y)));                             \
    }                                                                                              \
    inline bool __hbgtu2(T2 a, T2 b) { return __hgtu(a.x, b.x) && __hgtu(a.y, b.y); }              \
    inline unsigned __hgtu2_mask(T2 a, T2 b) {                                                     \
        return (__hgtu(a.x, b.x) ? 0xffffu : 0u) | (__hgtu(a.y, b.y) ? 0xffff0000u : 0u);          \
    }                                                                                              \
    inline T2 __hisnan2(T2 a) {                                                                    \
        return T2(orvcuda::cpurt::narrow::truth<T>(orvcuda::cpurt::narrow::isnan(a.x)),            \
                  orvcuda::cpurt::narrow::truth<T>(orvcuda::cpurt::narrow::isnan(a.y)));           \
    }                                                                                              \
    inline T2 h2sqrt(T2 a) { return T2(hsqrt(a.x), hsqrt(a.y)); }                                  \
    inline T2 h2rsqrt(T2 a) { return T2(hrsqrt(a.x), hrsqrt(a.y)); }                               \
    inline T2 h2rcp(T2 a) { return T2(hrcp(a.x), hrcp(a.y)); }                                     \
    inline T2 h2exp(T2 a) { return T2(hexp(a.x), hexp(a.y)); }                                     \
    inline T2 h2exp2(T2 a) { return T2(hexp2(a.x), hexp2(a.y)); }                                  \
    inline T2 h2exp10(T2 a) { return T2(hexp10(a.x), hexp10(a.y)); }                               \
    inline T2 h2log(T2 a) { return T2(hlog(a.x), hlog(a.y)); }                                     \
    inline T2 h2log2(T2 a) { return T2(hlog2(a.x), hlog2(a.y)); }                                  \
    inline T2 h2log10(T2 a) { return T2(hlog10(a.x), hlog10(a.y)); }                               \
    inline T2 h2sin(T2 a) { return T2(hsin(a.x), hsin(a.y)); }                                     \
    inline T2 h2cos(T2 a) { return T2(hcos(a.x), hcos(a.y)); }                                     \
    inline T2 h2tanh(T2 a) { return T2(htanh(a.x), htanh(a.y)); }                                  \
    inline T2 h2trunc(T2 a) { return T2(htrunc(a.x), htrunc(a.y)); }                               \
    inline T2 h2ceil(T2 a) { return T2(hceil(a.x), hceil(a.y)); }                                  \
    inline T2 h2floor(T2 a) { return T2(hfloor(a.x), hfloor(a.y)); }                               \
    inline T2 h2rint(T2 a) { return T2(hrint(a.x), hrint(a.y)); }                                  \
    inline float __low2float(T2 a) { return orvcuda::cpurt::narrow::value(a.x); }                  \
    inline float __high2float(T2 a) { return orvcuda::cpurt::narrow::value(a.y); }                 \
    inline T operator+(const T& a, const T& b) { return __hadd(a, b); }                            \
    inline T& operator+=(T& a, const T& b) { return a = __hadd(a, b); }                            \
    inline T operator-(const T& a, const T& b) { return __hsub(a, b); }                            \
    inline T& operator-=(T& a, const T& b) { return a = __hsub(a, b); }                            \
    inline T operator*(const T& a, const T& b) { return __hmul(a, b); }                            \
    inline T& operator*=(T& a, const T& b) { return a = __hmul(a, b); }                            \
    inline T operator/(const T& a, const T& b) { return __hdiv(a, b); }                            \
    inline T& operator/=(T& a, const T& b) { return a = __hdiv(a, b); }                            \
    inline T2 operator+(const T2& a, const T2& b) { return __hadd2(a, b); }                        \
    inline T2& operator+=(T2& a, const T2& b) { return a = __hadd2(a, b); }                        \
    inline T2 operator-(const T2& a, const T2& b) { return __hsub2(a, b); }                        \
    inline T2& operator-=(T2& a, const T2& b) { return a = __hsub2(a, b); }                        \
    inline T2 operator*(const T2& a, const T2& b) { return __hmul2(a, b); }                        \
    inline T2& operator*=(T2& a, const T2& b) { return a = __hmul2(a, b); }                        \
    inline T2 operator/(const T2& a, const T2& b) { return __h2div(a, b); }                        \
    inline T2& operator/=(T2& a, const T2& b) { return a = __h2div(a, b); }                        \
    inline T operator+(const T& a) { return a; }                                                   \
    inline T operator-(const T& a) { return __hneg(a); }                                           \
    inline T2 operator+(const T2& a) { return a; }                                                 \
    inline T2 operator-(const T2& a) { return __hneg2(a); }                                        \
    inline T& operator++(T& a) {                                                                   \
        return a = __hadd(a, orvcuda::cpurt::narrow::round_float<T>(1.0f));                        \
    }                                                                                              \
    inline T& operator--(T& a) {                                                                   \
        return a = __hsub(a, orvcuda::cpurt::narrow::round_float<T>(1.0f));                        \
    }                                                                                              \
    inline T operator++(T& a, int) {                                                               \
        const T old = a;                                                                           \
        ++a;                                                                                       \
        return old;                                                                                \
    }                                                                                              \
    inline T operator--(T& a, int) {                                                               \
        const T old = a;                                                                           \
        --a;                                                                                       \
        return old;                                                                                \
    }                                                                                              \
    inline T2& operator++(T2& a) {                                                                 \
        return a = __hadd2(a, T2(orvcuda::cpurt::narrow::round_float<T>(1.0f),                     \
                                 orvcuda::cpurt::narrow::round_float<T>(1.0f)));                   \
    }                                                                                              \
    inline T2& operator--(T2& a) {                                                                 \
        return a = __hsub2(a, T2(orvcuda::cpurt::narrow::round_float<T>(1.0f),                     \
                                 orvcuda::cpurt::narrow::round_float<T>(1.0f)));                   \
    }                                                                                              \
    inline T2 operator++(T2& a, int) {                                                             \
        const T2 old = a;                                                                          \
        ++a;                                                                                       \
        return old;                                                                                \
    }                                                                                              \
    inline T2 operator--(T2& a, int) {                                                             \
        const T2 old = a;                                                                          \
        --a;                                                                                       \
        return old;                                                                                \
    }                                                                                              \
    inline bool operator==(const T& a, const T& b) { return __heq(a, b); }                         \
    inline bool operator==(const T2& a, const T2& b) { return __hbeq2(a, b); }                     \
    inline bool operator!=(const T& a, const T& b) { return __hneu(a, b); }                        \
    inline bool operator!=(const T2& a, const T2& b) { return __hbneu2(a, b); }                    \
    inline bool operator<=(const T& a, const T& b) { return __hle(a, b); }                         \
    inline bool operator<=(const T2& a, const T2& b) { return __hble2(a, b); }                     \
    inline bool operator>=(const T& a, const T& b) { return __hge(a, b); }                         \
    inline bool operator>=(const T2& a, const T2& b) { return __hbge2(a, b); }                     \
    inline bool operator<(const T& a, const T& b) { return __hlt(a, b); }                          \
    inline bool operator<(const T2& a, const T2& b) { return __hblt2(a, b); }                      \
    inline bool operator>(const T& a, const T& b) { return __hgt(a, b); }                          \
    inline bool operator>(const T2& a, const T2& b) { return __hbgt2(a, b); }                      \
    inline T __shfl_sync(unsigned mask, T var, int src, int width = warpSize) {                    \
        return orvcuda::cpurt::narrow::make<T>(                                                    \
            (unsigned short)__shfl_sync(mask, (unsigned)var.__x, src, width));                     \
    }                                                                                              \
    inline T __shfl_up_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {          \
        return orvcuda::cpurt::narrow::make<T>(                                                    \
            (unsigned short)__shfl_up_sync(mask, (unsigned)var.__x, delta, width));                \
    }                                                                                              \
    inline T __shfl_down_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {        \
        return orvcuda::cpurt::narrow::make<T>(                                                    \
            (unsigned short)__shfl_down_sync(mask, (unsigned)var.__x, delta, width));              \
    }                                                                                              \
    inline T __shfl_xor_sync(unsigned mask, T var, int lanes, int width = warpSize) {              \
        return orvcuda::cpurt::narrow::make<T>(                                                    \
            (unsigned short)__shfl_xor_sync(mask, (unsigned)var.__x, lanes, width));               \
    }                                                                                              \
    inline T2 __shfl_sync(unsigned mask, T2 var, int src, int width = warpSize) {                  \
        const unsigned b =                                                                         \
            __shfl_sync(mask, (unsigned)var.x.__x | ((unsigned)var.y.__x << 16), src, width);      \
        return T2(orvcuda::cpurt::narrow::make<T>((unsigned short)b),                              \
                  orvcuda::cpurt::narrow::make<T>((unsigned short)(b >> 16)));                     \
    }                                                                                              \
    inline T2 __shfl_up_sync(unsigned mask, T2 var, unsigned delta, int width = warpSize) {        \
        const unsigned b =                                                                         \
            __shfl_up_sync(mask, (unsigned)var.x.__x | ((unsigned)var.y.__x << 16), delta, width); \
        return T2(orvcuda::cpurt::narrow::make<T>((unsigned short)b),                              \
                  orvcuda::cpurt::narrow::make<T>((unsigned short)(b >> 16)));                     \
    }                                                                                              \
    inline T2 __shfl_down_sync(unsigned mask, T2 var, unsigned delta, int width = warpSize) {      \
        const unsigned b = __shfl_down_sync(                                                       \
            mask, (unsigned)var.x.__x | ((unsigned)var.y.__x << 16), delta, width);                \
        return T2(orvcuda::cpurt::narrow::make<T>((unsigned short)b),                              \
                  orvcuda::cpurt::narrow::make<T>((unsigned short)(b >> 16)));                     \
    }                                                                                              \
    inline T2 __shfl_xor_sync(unsigned mask, T2 var, int lanes, int width = warpSize) {            \
        const unsigned b = __shfl_xor_sync(                                                        \
            mask, (unsigned)var.x.__x | ((unsigned)var.y.__x << 16), lanes, width);                \
        return T2(orvcuda::cpurt::narrow::make<T>((unsigned short)b),                              \
                  orvcuda::cpurt::narrow::make<T>((unsigned short)(b >> 16)));                     \
    }                                                                                              \
    inline T atomicAdd(T* address, T val) {                                                        \
        return orvcuda::cpurt::narrow::make<T>(orvcuda::cpurt::narrow::atomic_add_bits(            \
            &address->__x, val, [](unsigned short old, T v) {                                      \
                return __hadd(orvcuda::cpurt::narrow::make<T>(old), v).__x;                        \
            }));                                                                                   \
    }                                                                                              \
    inline T2 atomicAdd(T2* address, T2 val) {                                                     \
        unsigned* word = reinterpret_cast<unsigned*>(address);                                     \
        const unsigned old =                                                                       \
            orvcuda::cpurt::narrow::atomic_add_bits(word, val, [](unsigned o, T2 v) {              \
                const T lo = __hadd(orvcuda::cpurt::narrow::make<T>((unsigned short)o), v.x),      \
                        hi = __hadd(orvcuda::cpurt::narrow::make<T>((unsigned short)(o >> 16)),    \
                                    v.y);                                                          \
                return (unsigned)lo.__x | ((unsigned)hi.__x << 16);                                \
            });                                                                                    \
        return T2(orvcuda::cpurt::narrow::make<T>((unsigned short)old),                            \
                  orvcuda::cpurt::narrow::make<T>((unsigned short)(old >> 16)));                   \
    }
