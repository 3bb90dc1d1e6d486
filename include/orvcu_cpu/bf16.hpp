// cpu backend: __nv_bfloat16 and __nv_bfloat162 (8 exponent bits, 7 stored mantissa bits) with
// CUDA's names; the arithmetic, comparison and math functions carry the same names as for __half.
// Conversions round as their suffix says, exactly; see narrow_float.hpp.
#pragma once

#include "narrow_float.hpp"

struct __nv_bfloat16_raw {
    unsigned short x;
};
struct __nv_bfloat162_raw {
    unsigned short x, y;
};

struct __align__(2) __nv_bfloat16 {
    using orvcu_format = orvcuda::cpurt::narrow::bfloat16;
    unsigned short __x;

    __nv_bfloat16() = default;
    constexpr __nv_bfloat16(const __nv_bfloat16_raw& r) : __x(r.x) {}
    __nv_bfloat16(float f) : __x(bits(f)) {}
    __nv_bfloat16(double d) : __x(orvcuda::cpurt::narrow::from_double<orvcu_format>(d, nearest)) {}
    __nv_bfloat16(short v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, false)) {}
    __nv_bfloat16(unsigned short v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, false)) {}
    __nv_bfloat16(int v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, false)) {}
    __nv_bfloat16(unsigned int v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, false)) {}
    __nv_bfloat16(long v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, false)) {}
    __nv_bfloat16(unsigned long v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, false)) {}
    __nv_bfloat16(long long v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, false)) {}
    __nv_bfloat16(unsigned long long v)
        : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, false)) {}

    __nv_bfloat16& operator=(const __nv_bfloat16_raw& r) {
        __x = r.x;
        return *this;
    }
    operator __nv_bfloat16_raw() const { return {__x}; }
    operator float() const { return orvcuda::cpurt::narrow::to_float<orvcu_format>(__x); }
    // Integer conversions truncate, as a cast from float does; explicit so that a __nv_bfloat16
    // converts implicitly to float alone.
    explicit operator short() const { return to<short>(); }
    explicit operator unsigned short() const { return to<unsigned short>(); }
    explicit operator int() const { return to<int>(); }
    explicit operator unsigned int() const { return to<unsigned int>(); }
    explicit operator long long() const { return to<long long>(); }
    explicit operator unsigned long long() const { return to<unsigned long long>(); }
    explicit operator bool() const { return (__x & 0x7fff) != 0; }

  private:
    static constexpr orvcuda::cpurt::narrow::rounding nearest =
        orvcuda::cpurt::narrow::rounding::nearest;
    static unsigned short bits(float f) {
        return orvcuda::cpurt::narrow::from_float<orvcu_format>(f, nearest);
    }
    template <class I>
    I to() const {
        return orvcuda::cpurt::narrow::to_integer<I>(float(*this),
                                                     orvcuda::cpurt::narrow::rounding::zero);
    }
};

struct __align__(4) __nv_bfloat162 {
    __nv_bfloat16 x, y;

    __nv_bfloat162() = default;
    constexpr __nv_bfloat162(const __nv_bfloat16& a, const __nv_bfloat16& b) : x(a), y(b) {}
    constexpr __nv_bfloat162(const __nv_bfloat162_raw& r)
        : x(__nv_bfloat16_raw{r.x}), y(__nv_bfloat16_raw{r.y}) {}
    __nv_bfloat162& operator=(const __nv_bfloat162_raw& r) {
        x = __nv_bfloat16_raw{r.x};
        y = __nv_bfloat16_raw{r.y};
        return *this;
    }
    operator __nv_bfloat162_raw() const { return {x.__x, y.__x}; }
};

static_assert(sizeof(__nv_bfloat16) == 2 && alignof(__nv_bfloat16) == 2,
              "__nv_bfloat16 is CUDA's 2 bytes");
static_assert(sizeof(__nv_bfloat162) == 4 && alignof(__nv_bfloat162) == 4,
              "__nv_bfloat162 is CUDA's 4 bytes");
static_assert(std::is_trivially_copyable<__nv_bfloat16>::value,
              "__nv_bfloat16 crosses to the device");
static_assert(std::is_trivially_copyable<__nv_bfloat162>::value,
              "__nv_bfloat162 crosses to the device");

ORVCU_NARROW_FLOAT_FUNCTIONS(__nv_bfloat16, __nv_bfloat162)

// -- Conversions between float, double and __nv_bfloat16 --
#define ORVCU_BF16_FROM(name, type, mode)                                          \
    inline __nv_bfloat16 name(type v) {                                            \
        return orvcuda::cpurt::narrow::make<__nv_bfloat16>(                        \
            orvcuda::cpurt::narrow::from_double<orvcuda::cpurt::narrow::bfloat16>( \
                (double)v, orvcuda::cpurt::narrow::rounding::mode));               \
    }
ORVCU_BF16_FROM(__float2bfloat16, float, nearest)
ORVCU_BF16_FROM(__float2bfloat16_rn, float, nearest)
ORVCU_BF16_FROM(__float2bfloat16_rz, float, zero)
ORVCU_BF16_FROM(__float2bfloat16_rd, float, down)
ORVCU_BF16_FROM(__float2bfloat16_ru, float, up)
ORVCU_BF16_FROM(__double2bfloat16, double, nearest)
#undef ORVCU_BF16_FROM

inline float __bfloat162float(__nv_bfloat16 a) { return float(a); }
inline __nv_bfloat162 __float2bfloat162_rn(float a) {
    return __nv_bfloat162(__float2bfloat16_rn(a), __float2bfloat16_rn(a));
}
inline __nv_bfloat162 __floats2bfloat162_rn(float a, float b) {
    return __nv_bfloat162(__float2bfloat16_rn(a), __float2bfloat16_rn(b));
}
inline __nv_bfloat162 __float22bfloat162_rn(float2 a) { return __floats2bfloat162_rn(a.x, a.y); }
inline float2 __bfloat1622float2(__nv_bfloat162 a) { return make_float2(float(a.x), float(a.y)); }

// -- Lanes of a __nv_bfloat162 --
inline __nv_bfloat16 __low2bfloat16(__nv_bfloat162 a) { return a.x; }
inline __nv_bfloat16 __high2bfloat16(__nv_bfloat162 a) { return a.y; }
inline __nv_bfloat162 __halves2bfloat162(__nv_bfloat16 lo, __nv_bfloat16 hi) {
    return __nv_bfloat162(lo, hi);
}
inline __nv_bfloat162 __bfloat162bfloat162(__nv_bfloat16 a) { return __nv_bfloat162(a, a); }
inline __nv_bfloat162 __low2bfloat162(__nv_bfloat162 a) { return __nv_bfloat162(a.x, a.x); }
inline __nv_bfloat162 __high2bfloat162(__nv_bfloat162 a) { return __nv_bfloat162(a.y, a.y); }
inline __nv_bfloat162 __lows2bfloat162(__nv_bfloat162 a, __nv_bfloat162 b) {
    return __nv_bfloat162(a.x, b.x);
}
inline __nv_bfloat162 __highs2bfloat162(__nv_bfloat162 a, __nv_bfloat162 b) {
    return __nv_bfloat162(a.y, b.y);
}
inline __nv_bfloat162 __lowhigh2highlow(__nv_bfloat162 a) { return __nv_bfloat162(a.y, a.x); }

inline __nv_bfloat162 make_bfloat162(__nv_bfloat16 x, __nv_bfloat16 y) {
    return __nv_bfloat162(x, y);
}

// -- Bits and integers --
ORVCU_NARROW_INTEGERS(bfloat16, __nv_bfloat16, __nv_bfloat16_raw, false)

// -- Constants --
#define CUDART_INF_BF16 __ushort_as_bfloat16((unsigned short)0x7f80u)
#define CUDART_NAN_BF16 __ushort_as_bfloat16((unsigned short)0x7fffu)
#define CUDART_MIN_DENORM_BF16 __ushort_as_bfloat16((unsigned short)0x0001u)
#define CUDART_MAX_NORMAL_BF16 __ushort_as_bfloat16((unsigned short)0x7f7fu)
#define CUDART_NEG_ZERO_BF16 __ushort_as_bfloat16((unsigned short)0x8000u)
#define CUDART_ZERO_BF16 __ushort_as_bfloat16((unsigned short)0x0000u)
#define CUDART_ONE_BF16 __ushort_as_bfloat16((unsigned short)0x3f80u)

typedef __nv_bfloat16 nv_bfloat16;
typedef __nv_bfloat162 nv_bfloat162;
