// cpu backend: the floating-point intrinsics and the math functions of device code that the C
// library lacks.
//
// Rounded arithmetic (__fadd_rd, __dsqrt_ru, ...) is exact in the named mode whatever mode the
// calling thread has set, and leaves that mode as it was. The fast-math intrinsics (__expf,
// __sinf, ...) are computed at full precision: a GPU's approximations would only add error
// (and __fdividef divides by any y, where a GPU gives 0 for 2^126 < |y| < 2^128). The
// functions below are computed in long double and rounded once: within one ulp, tighter than
// the GPU's documented bounds.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <cmath>
#include <limits>
#include <math.h>

// -- Rounded arithmetic --
#define ORVCU_ROUNDED_ARITHMETIC(sfx, mode)                                                      \
    inline float __fadd_##sfx(float a, float b) {                                                \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](float x, float y) { return x + y; }, a, b);                                 \
    }                                                                                            \
    inline float __fsub_##sfx(float a, float b) {                                                \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](float x, float y) { return x - y; }, a, b);                                 \
    }                                                                                            \
    inline float __fmul_##sfx(float a, float b) {                                                \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](float x, float y) { return x * y; }, a, b);                                 \
    }                                                                                            \
    inline float __fdiv_##sfx(float a, float b) {                                                \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](float x, float y) { return x / y; }, a, b);                                 \
    }                                                                                            \
    inline float __frcp_##sfx(float a) {                                                         \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](float x) { return 1.0f / x; }, a);                                          \
    }                                                                                            \
    inline float __fsqrt_##sfx(float a) {                                                        \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](float x) { return __builtin_sqrtf(x); }, a);                                \
    }                                                                                            \
    inline float __fmaf_##sfx(float a, float b, float c) {                                       \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](float x, float y, float z) { return __builtin_fmaf(x, y, z); }, a, b, c);   \
    }                                                                                            \
    inline float __fmaf_ieee_##sfx(float a, float b, float c) { return __fmaf_##sfx(a, b, c); }  \
    inline double __dadd_##sfx(double a, double b) {                                             \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](double x, double y) { return x + y; }, a, b);                               \
    }                                                                                            \
    inline double __dsub_##sfx(double a, double b) {                                             \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](double x, double y) { return x - y; }, a, b);                               \
    }                                                                                            \
    inline double __dmul_##sfx(double a, double b) {                                             \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](double x, double y) { return x * y; }, a, b);                               \
    }                                                                                            \
    inline double __ddiv_##sfx(double a, double b) {                                             \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](double x, double y) { return x / y; }, a, b);                               \
    }                                                                                            \
    inline double __drcp_##sfx(double a) {                                                       \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](double x) { return 1.0 / x; }, a);                                          \
    }                                                                                            \
    inline double __dsqrt_##sfx(double a) {                                                      \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](double x) { return __builtin_sqrt(x); }, a);                                \
    }                                                                                            \
    inline double __fma_##sfx(double a, double b, double c) {                                    \
        return orvcuda::cpurt::detail::in_rounding(                                              \
            mode, [](double x, double y, double z) { return __builtin_fma(x, y, z); }, a, b, c); \
    }
ORVCU_ROUNDED_ARITHMETIC(rn, orvcuda::cpurt::detail::rounding::nearest)
ORVCU_ROUNDED_ARITHMETIC(rz, orvcuda::cpurt::detail::rounding::zero)
ORVCU_ROUNDED_ARITHMETIC(ru, orvcuda::cpurt::detail::rounding::up)
ORVCU_ROUNDED_ARITHMETIC(rd, orvcuda::cpurt::detail::rounding::down)
#undef ORVCU_ROUNDED_ARITHMETIC

namespace orvcuda {
namespace cpurt {
namespace detail {
// Sign of 1/sqrt(x) - m for float x > 0 and m > 0 of at most 25 bits: the sign of 1 - x m^2,
// exact in double-double (m^2 takes 50 bits, x m^2 74).
inline int rsqrt_side(float x, double m) {
    const double m2 = m * m;
    const double p = (double)x * m2, e = std::fma((double)x, m2, -p);
    const double d = 1.0 - p;  // exact: p is within 2^-20 of 1
    return d > e ? 1 : d < e ? -1 : 0;
}
inline float rsqrt_nearest(float x) {
    if (x != x) return x;
    if (x == 0.0f) return std::copysign(std::numeric_limits<float>::infinity(), x);
    if (x < 0.0f) return std::numeric_limits<float>::quiet_NaN();
    if (std::isinf(x)) return 0.0f;
    float f = (float)(1.0 / std::sqrt((double)x));  // within a few double ulps
    const float up = std::nextafter(f, std::numeric_limits<float>::infinity());
    const float dn = std::nextafter(f, 0.0f);
    // 1/sqrt(x) is never a midpoint, so comparing with both midpoints decides.
    if (rsqrt_side(x, ((double)f + up) / 2) > 0) return up;
    if (rsqrt_side(x, ((double)f + dn) / 2) < 0) return dn;
    return f;
}
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
inline float __frsqrt_rn(float a) {
    return orvcuda::cpurt::detail::in_rounding(orvcuda::cpurt::detail::rounding::nearest,
                                               orvcuda::cpurt::detail::rsqrt_nearest, a);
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
inline float __tanhf(float x) { return tanhf(x); }
inline float __powf(float x, float y) { return powf(x, y); }
inline void __sincosf(float x, float* s, float* c) { sincosf(x, s, c); }
inline float __fdividef(float x, float y) { return x / y; }
inline float fdividef(float x, float y) { return x / y; }
// Clamped to [0, 1]; NaN gives 0.
inline float __saturatef(float x) { return x >= 1.0f ? 1.0f : x > 0.0f ? x : 0.0f; }

// -- Math functions the C library lacks --
namespace orvcuda {
namespace cpurt {
namespace detail {
using ld = long double;
constexpr ld pi_l = 3.141592653589793238462643383279502884L;

// sin(pi x) after an exact reduction to [-1/2, 1/2]; integers give a zero of x's sign.
inline ld sinpi_l(ld x) {
    if (!std::isfinite(x)) return x - x;
    ld r = std::fmod(x, ld(2));  // exact, in (-2, 2)
    if (r > 1) r -= 2;
    if (r < -1) r += 2;
    if (r > ld(0.5)) r = 1 - r;
    if (r < ld(-0.5)) r = -1 - r;
    const ld s = std::sin(pi_l * r);
    return s == 0 ? std::copysign(ld(0), x) : s;
}
// cos(pi x) = sin(pi (1/2 - |r|)); half-integers give +0.
inline ld cospi_l(ld x) {
    if (!std::isfinite(x)) return x - x;
    ld r = std::fmod(std::fabs(x), ld(2));
    if (r > 1) r = 2 - r;
    const ld s = std::sin(pi_l * (ld(0.5) - r));
    return s == 0 ? ld(0) : s;
}

// Euclidean norm of n values, as hypot: an infinite value wins over a NaN. The squares of
// any double fit in long double.
template <class T>
inline ld norm_l(int n, const T* p) {
    bool nan = false;
    ld s = 0;
    for (int i = 0; i < n; ++i) {
        const ld v = p[i];
        if (std::isinf(v)) return std::numeric_limits<ld>::infinity();
        if (v != v) nan = true;
        s += v * v;
    }
    return nan ? std::numeric_limits<ld>::quiet_NaN() : std::sqrt(s);
}

// t >= 0 with erfc(t) = q, for q in (0, 1], or erf(t) = p with p = 1 - q when that is more
// accurate; Newton steps in long double from a rough closed-form start.
inline ld erfinv_pos(ld p, ld q) {
    if (q <= 0) return std::numeric_limits<ld>::infinity();
    if (p == 0) return 0;
    const ld two_over_sqrt_pi = 1.128379167095512573896158903121545172L;
    // A start within about 0.2 % (an approximation of the inverse with a = 0.147).
    const ld a = 0.147L, l = std::log(q * (2 - q));
    const ld b = 2 / (pi_l * a) + l / 2;
    ld t = std::sqrt(std::sqrt(b * b - l / a) - b);
    if (p < ld(1e-6)) t = p / two_over_sqrt_pi;
    for (int i = 0; i < 8; ++i) {
        ld step;
        if (q < ld(0.5)) {
            // On log erfc: converges where erfc is tiny.
            const ld e = std::erfc(t);
            if (e <= 0) break;
            const ld d = -two_over_sqrt_pi * std::exp(-t * t) / e;  // d/dt log erfc
            step = (std::log(e) - std::log(q)) / d;
        } else {
            step = (std::erf(t) - p) / (two_over_sqrt_pi * std::exp(-t * t));
        }
        t -= step;
        if (std::fabs(step) <= std::fabs(t) * ld(1e-19)) break;
    }
    return t;
}
inline ld erfinv_l(ld x) {
    if (x != x || std::fabs(x) > 1) return std::numeric_limits<ld>::quiet_NaN();
    const ld ax = std::fabs(x);
    return std::copysign(erfinv_pos(ax, 1 - ax), x);
}
inline ld erfcinv_l(ld y) {
    if (y != y || y < 0 || y > 2) return std::numeric_limits<ld>::quiet_NaN();
    if (y <= 1) return erfinv_pos(1 - y, y);
    return -erfinv_pos(y - 1, 2 - y);
}
// exp(x^2) erfc(x), with x^2 split exactly so that the exponential loses nothing.
inline ld erfcx_l(double x) {
    if (x != x) return x;
    if (x > 1e9) return 1 / (std::sqrt(pi_l) * x);
    if (x > 100) {
        const ld r = 1 / ((ld)x * x);
        return (1 - r / 2 * (1 - r * 3 / 2 * (1 - r * 5 / 2 * (1 - r * 7 / 2 * (1 - r * 9 / 2))))) /
               (std::sqrt(pi_l) * x);
    }
    if (x < -27) return std::numeric_limits<ld>::infinity();
    const double hi = x * x, lo = std::fma(x, x, -hi);
    return std::exp((ld)hi) * std::exp((ld)lo) * std::erfc((ld)x);
}
inline ld normcdf_l(ld x) {
    return std::erfc(-x * ld(0.7071067811865475244008443621048490393L)) / 2;
}
inline ld normcdfinv_l(ld p) {
    return -ld(1.414213562373095048801688724209698079L) * erfcinv_l(2 * p) + 0;  // +0 at 1/2
}
// Modified Bessel functions of the first kind from their power series (all terms positive,
// so no cancellation).
inline ld bessel_i_l(int order, double x) {
    if (x != x) return x;
    const ld ax = std::fabs((ld)x);
    if (ax > 800)
        return order == 1 && x < 0 ? -std::numeric_limits<ld>::infinity()
                                   : std::numeric_limits<ld>::infinity();
    const ld q = ax * ax / 4;
    ld term = order == 0 ? 1 : ax / 2, sum = term;
    for (int k = 1; k < 4000; ++k) {
        term *= q / ((ld)k * (k + order));
        sum += term;
        if (term <= sum * ld(1e-21) && k > ax) break;
    }
    return order == 1 && std::signbit(x) ? -sum : sum;
}
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

#define ORVCU_MATH1(name, fn)                                                      \
    inline float name##f(float x) { return (float)orvcuda::cpurt::detail::fn(x); } \
    inline double name(double x) { return (double)orvcuda::cpurt::detail::fn(x); }
// glibc 2.41 declares the C23 sinpi and cospi itself.
#if !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 41)))
ORVCU_MATH1(sinpi, sinpi_l)
ORVCU_MATH1(cospi, cospi_l)
#endif
ORVCU_MATH1(erfinv, erfinv_l)
ORVCU_MATH1(erfcinv, erfcinv_l)
ORVCU_MATH1(erfcx, erfcx_l)
ORVCU_MATH1(normcdf, normcdf_l)
ORVCU_MATH1(normcdfinv, normcdfinv_l)
#undef ORVCU_MATH1
inline void sincospif(float x, float* s, float* c) {
    *s = (float)orvcuda::cpurt::detail::sinpi_l(x);
    *c = (float)orvcuda::cpurt::detail::cospi_l(x);
}
inline void sincospi(double x, double* s, double* c) {
    *s = (double)orvcuda::cpurt::detail::sinpi_l(x);
    *c = (double)orvcuda::cpurt::detail::cospi_l(x);
}
inline float rcbrtf(float x) { return (float)(1 / cbrtl(x)); }
inline double rcbrt(double x) { return (double)(1 / cbrtl(x)); }
inline float rhypotf(float x, float y) { return (float)(1 / hypotl(x, y)); }
inline double rhypot(double x, double y) { return (double)(1 / hypotl(x, y)); }
inline float rsqrtf(float x) { return (float)(1 / sqrtl(x)); }
inline double rsqrt(double x) { return (double)(1 / sqrtl(x)); }
inline float cyl_bessel_i0f(float x) { return (float)orvcuda::cpurt::detail::bessel_i_l(0, x); }
inline float cyl_bessel_i1f(float x) { return (float)orvcuda::cpurt::detail::bessel_i_l(1, x); }
inline double cyl_bessel_i0(double x) { return (double)orvcuda::cpurt::detail::bessel_i_l(0, x); }
inline double cyl_bessel_i1(double x) { return (double)orvcuda::cpurt::detail::bessel_i_l(1, x); }

// Norms of 3, 4 and dim values, and their reciprocals.
inline float normf(int dim, const float* p) {
    return (float)orvcuda::cpurt::detail::norm_l(dim, p);
}
inline double norm(int dim, const double* p) {
    return (double)orvcuda::cpurt::detail::norm_l(dim, p);
}
inline float rnormf(int dim, const float* p) {
    return (float)(1 / orvcuda::cpurt::detail::norm_l(dim, p));
}
inline double rnorm(int dim, const double* p) {
    return (double)(1 / orvcuda::cpurt::detail::norm_l(dim, p));
}
inline float norm3df(float a, float b, float c) {
    const float v[] = {a, b, c};
    return normf(3, v);
}
inline double norm3d(double a, double b, double c) {
    const double v[] = {a, b, c};
    return norm(3, v);
}
inline float rnorm3df(float a, float b, float c) {
    const float v[] = {a, b, c};
    return rnormf(3, v);
}
inline double rnorm3d(double a, double b, double c) {
    const double v[] = {a, b, c};
    return rnorm(3, v);
}
inline float norm4df(float a, float b, float c, float d) {
    const float v[] = {a, b, c, d};
    return normf(4, v);
}
inline double norm4d(double a, double b, double c, double d) {
    const double v[] = {a, b, c, d};
    return norm(4, v);
}
inline float rnorm4df(float a, float b, float c, float d) {
    const float v[] = {a, b, c, d};
    return rnormf(4, v);
}
inline double rnorm4d(double a, double b, double c, double d) {
    const double v[] = {a, b, c, d};
    return rnorm(4, v);
}
