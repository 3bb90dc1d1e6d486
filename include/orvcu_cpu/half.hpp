// cpu backend: __half and __half2, IEEE binary16 with CUDA's names. Conversions round as their
// suffix says (rn: to nearest even, rz: toward zero, rd: down, ru: up) and exactly; see
// narrow_float.hpp for why the arithmetic is exact.
#pragma once

#include "narrow_float.hpp"

struct __half_raw {
    unsigned short x;
};
struct __half2_raw {
    unsigned short x, y;
};

struct __align__(2) __half {
    using orvcu_format = orvcuda::cpurt::narrow::binary16;
    unsigned short __x;

    __half() = default;
    constexpr __half(const __half_raw& r) : __x(r.x) {}
    __half(float f) : __x(bits(f)) {}
    __half(double d) : __x(orvcuda::cpurt::narrow::from_double<orvcu_format>(d, nearest)) {}
    __half(short v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, true)) {}
    __half(unsigned short v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, true)) {}
    __half(int v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, true)) {}
    __half(unsigned int v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, true)) {}
    __half(long v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, true)) {}
    __half(unsigned long v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, true)) {}
    __half(long long v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, true)) {}
    __half(unsigned long long v) : __x(orvcuda::cpurt::narrow::integer_to(v, nearest, true)) {}

    __half& operator=(const __half_raw& r) {
        __x = r.x;
        return *this;
    }
    operator __half_raw() const { return {__x}; }
    operator float() const { return orvcuda::cpurt::narrow::to_float<orvcu_format>(__x); }
    // Integer conversions truncate, as a cast from float does; explicit so that a __half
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

struct __align__(4) __half2 {
    __half x, y;

    __half2() = default;
    constexpr __half2(const __half& a, const __half& b) : x(a), y(b) {}
    constexpr __half2(const __half2_raw& r) : x(__half_raw{r.x}), y(__half_raw{r.y}) {}
    __half2& operator=(const __half2_raw& r) {
        x = __half_raw{r.x};
        y = __half_raw{r.y};
        return *this;
    }
    operator __half2_raw() const { return {x.__x, y.__x}; }
};

static_assert(sizeof(__half) == 2 && alignof(__half) == 2, "__half is CUDA's 2 bytes");
static_assert(sizeof(__half2) == 4 && alignof(__half2) == 4, "__half2 is CUDA's 4 bytes");
static_assert(std::is_trivially_copyable<__half>::value, "__half crosses to the device");
static_assert(std::is_trivially_copyable<__half2>::value, "__half2 crosses to the device");

ORVCU_NARROW_FLOAT_FUNCTIONS(__half, __half2)

// -- Conversions between float, double and __half --
#define ORVCU_HALF_FROM(name, type, mode)                                          \
    inline __half name(type v) {                                                   \
        return orvcuda::cpurt::narrow::make<__half>(                               \
            orvcuda::cpurt::narrow::from_double<orvcuda::cpurt::narrow::binary16>( \
                (double)v, orvcuda::cpurt::narrow::rounding::mode));               \
    }
ORVCU_HALF_FROM(__float2half, float, nearest)
ORVCU_HALF_FROM(__float2half_rn, float, nearest)
ORVCU_HALF_FROM(__float2half_rz, float, zero)
ORVCU_HALF_FROM(__float2half_rd, float, down)
ORVCU_HALF_FROM(__float2half_ru, float, up)
ORVCU_HALF_FROM(__double2half, double, nearest)
#undef ORVCU_HALF_FROM

inline float __half2float(__half a) { return float(a); }
inline __half2 __float2half2_rn(float a) { return __half2(__float2half_rn(a), __float2half_rn(a)); }
inline __half2 __floats2half2_rn(float a, float b) {
    return __half2(__float2half_rn(a), __float2half_rn(b));
}
inline __half2 __float22half2_rn(float2 a) { return __floats2half2_rn(a.x, a.y); }
inline float2 __half22float2(__half2 a) { return make_float2(float(a.x), float(a.y)); }

// -- Lanes of a __half2 --
inline __half __low2half(__half2 a) { return a.x; }
inline __half __high2half(__half2 a) { return a.y; }
inline __half2 __halves2half2(__half lo, __half hi) { return __half2(lo, hi); }
inline __half2 __half2half2(__half a) { return __half2(a, a); }
inline __half2 __low2half2(__half2 a) { return __half2(a.x, a.x); }
inline __half2 __high2half2(__half2 a) { return __half2(a.y, a.y); }
inline __half2 __lows2half2(__half2 a, __half2 b) { return __half2(a.x, b.x); }
inline __half2 __highs2half2(__half2 a, __half2 b) { return __half2(a.y, b.y); }
inline __half2 __lowhigh2highlow(__half2 a) { return __half2(a.y, a.x); }

inline __half2 make_half2(__half x, __half y) { return __half2(x, y); }

// -- Bits and integers --
ORVCU_NARROW_INTEGERS(half, __half, __half_raw, true)

// -- Constants --
#define CUDART_INF_FP16 __ushort_as_half((unsigned short)0x7c00u)
#define CUDART_NAN_FP16 __ushort_as_half((unsigned short)0x7fffu)
#define CUDART_MIN_DENORM_FP16 __ushort_as_half((unsigned short)0x0001u)
#define CUDART_MAX_NORMAL_FP16 __ushort_as_half((unsigned short)0x7bffu)
#define CUDART_NEG_ZERO_FP16 __ushort_as_half((unsigned short)0x8000u)
#define CUDART_ZERO_FP16 __ushort_as_half((unsigned short)0x0000u)
#define CUDART_ONE_FP16 __ushort_as_half((unsigned short)0x3c00u)

typedef __half half;
typedef __half2 half2;
typedef __half __nv_half;
typedef __half2 __nv_half2;
typedef __half_raw __nv_half_raw;
typedef __half2_raw __nv_half2_raw;
typedef __half nv_half;
typedef __half2 nv_half2;
