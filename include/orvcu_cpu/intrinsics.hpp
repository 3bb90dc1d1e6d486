// cpu backend: the device intrinsics kernels commonly use.
//
// Integer and bit intrinsics give a GPU's results. Rounding-mode intrinsics (_rn, _rz, _rd,
// _ru) round as named. The fast-math ones (__expf, __sinf, ...) are computed at full precision
// here: a GPU's approximations would only add error that the host does not need.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <math.h>

namespace orvcuda {
namespace cpurt {
namespace detail {
template <class To, class From>
inline To bit_cast(From v) {
    static_assert(sizeof(To) == sizeof(From), "same width");
    To t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}
// A float rounded to an integer of type I as a GPU converts it: NaN gives 0, values beyond the
// range saturate.
template <class I>
inline I saturate_to(double r) {
    if (r != r) return 0;
    if (r <= (double)std::numeric_limits<I>::min()) return std::numeric_limits<I>::min();
    if (r >= (double)std::numeric_limits<I>::max()) return std::numeric_limits<I>::max();
    return (I)r;
}
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

// -- Integer and bit intrinsics --
inline int __popc(unsigned int x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz((unsigned)x); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll((unsigned long long)x); }
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
inline unsigned int __brev(unsigned int x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(x);
}
inline unsigned long long __brevll(unsigned long long x) {
    return ((unsigned long long)__brev((unsigned)x) << 32) | __brev((unsigned)(x >> 32));
}
// 24-bit products: the low 24 bits of each operand, sign-extended for the signed form.
inline int __mul24(int x, int y) {
    const int a = (int)((unsigned)x << 8) >> 8, b = (int)((unsigned)y << 8) >> 8;
    return (int)((unsigned)a * (unsigned)b);
}
inline unsigned int __umul24(unsigned int x, unsigned int y) {
    return (x & 0xFFFFFFu) * (y & 0xFFFFFFu);
}
inline int __mulhi(int x, int y) { return (int)(((long long)x * y) >> 32); }
inline unsigned int __umulhi(unsigned int x, unsigned int y) {
    return (unsigned)(((unsigned long long)x * y) >> 32);
}
inline long long __mul64hi(long long x, long long y) {
    return (long long)(((__int128)x * y) >> 64);
}
inline unsigned long long __umul64hi(unsigned long long x, unsigned long long y) {
    return (unsigned long long)(((unsigned __int128)x * y) >> 64);
}
// |x - y| + z
inline unsigned int __sad(int x, int y, unsigned int z) {
    return (x > y ? (unsigned)x - (unsigned)y : (unsigned)y - (unsigned)x) + z;
}
inline unsigned int __usad(unsigned int x, unsigned int y, unsigned int z) {
    return (x > y ? x - y : y - x) + z;
}

// -- min and max as device code has them (floating forms drop a NaN, as fminf/fmaxf do) --
#define ORVCU_INT_MINMAX(T)                          \
    inline T min(T a, T b) { return b < a ? b : a; } \
    inline T max(T a, T b) { return a < b ? b : a; }
ORVCU_INT_MINMAX(int)
ORVCU_INT_MINMAX(unsigned int)
ORVCU_INT_MINMAX(long)
ORVCU_INT_MINMAX(unsigned long)
ORVCU_INT_MINMAX(long long)
ORVCU_INT_MINMAX(unsigned long long)
#undef ORVCU_INT_MINMAX
inline float min(float a, float b) { return fminf(a, b); }
inline float max(float a, float b) { return fmaxf(a, b); }
inline double min(double a, double b) { return fmin(a, b); }
inline double max(double a, double b) { return fmax(a, b); }

// -- Rounded arithmetic: the host rounds to nearest, one rounding per operation --
inline float __fadd_rn(float a, float b) { return a + b; }
inline float __fsub_rn(float a, float b) { return a - b; }
inline float __fmul_rn(float a, float b) { return a * b; }
inline float __fdiv_rn(float a, float b) { return a / b; }
inline float __fmaf_rn(float a, float b, float c) { return fmaf(a, b, c); }
inline float __frcp_rn(float a) { return 1.0f / a; }
inline float __fsqrt_rn(float a) { return sqrtf(a); }
inline double __dadd_rn(double a, double b) { return a + b; }
inline double __dmul_rn(double a, double b) { return a * b; }
inline double __fma_rn(double a, double b, double c) { return fma(a, b, c); }

// -- Conversions --
inline int __float2int_rn(float x) {
    return orvcuda::cpurt::detail::saturate_to<int>(nearbyint((double)x));
}
inline int __float2int_rz(float x) {
    return orvcuda::cpurt::detail::saturate_to<int>(trunc((double)x));
}
inline int __float2int_rd(float x) {
    return orvcuda::cpurt::detail::saturate_to<int>(floor((double)x));
}
inline int __float2int_ru(float x) {
    return orvcuda::cpurt::detail::saturate_to<int>(ceil((double)x));
}
inline unsigned int __float2uint_rn(float x) {
    return orvcuda::cpurt::detail::saturate_to<unsigned int>(nearbyint((double)x));
}
inline float __int2float_rn(int x) { return (float)x; }
inline float __uint2float_rn(unsigned int x) { return (float)x; }
inline float __double2float_rn(double x) { return (float)x; }
inline int __float_as_int(float x) { return orvcuda::cpurt::detail::bit_cast<int>(x); }
inline float __int_as_float(int x) { return orvcuda::cpurt::detail::bit_cast<float>(x); }
inline unsigned int __float_as_uint(float x) {
    return orvcuda::cpurt::detail::bit_cast<unsigned int>(x);
}
inline float __uint_as_float(unsigned int x) { return orvcuda::cpurt::detail::bit_cast<float>(x); }
inline long long __double_as_longlong(double x) {
    return orvcuda::cpurt::detail::bit_cast<long long>(x);
}
inline double __longlong_as_double(long long x) {
    return orvcuda::cpurt::detail::bit_cast<double>(x);
}

// -- Fast math, at full precision here --
inline float __expf(float x) { return expf(x); }
inline float __exp10f(float x) { return exp10f(x); }
inline float __logf(float x) { return logf(x); }
inline float __log2f(float x) { return log2f(x); }
inline float __log10f(float x) { return log10f(x); }
inline float __sinf(float x) { return sinf(x); }
inline float __cosf(float x) { return cosf(x); }
inline float __tanf(float x) { return tanf(x); }
inline float __powf(float x, float y) { return powf(x, y); }
inline void __sincosf(float x, float* s, float* c) { sincosf(x, s, c); }
inline float __fdividef(float x, float y) { return x / y; }
// Clamped to [0, 1]; NaN gives 0.
inline float __saturatef(float x) { return x >= 1.0f ? 1.0f : x > 0.0f ? x : 0.0f; }

// -- Math functions of device code that the C library lacks (sincosf, sincos, exp10f: glibc) --
inline float rsqrtf(float x) { return 1.0f / sqrtf(x); }
inline double rsqrt(double x) { return 1.0 / sqrt(x); }
inline float norm3df(float a, float b, float c) {
    return (float)sqrt((double)a * a + (double)b * b + (double)c * c);
}
inline double norm3d(double a, double b, double c) { return sqrt(a * a + b * b + c * c); }

// -- Read-only loads --
template <class T>
inline T __ldg(const T* p) {
    return *p;
}
