// cpu backend: the integer, bit, SIMD and conversion intrinsics of device code, and min/max.
//
// Integer and bit intrinsics give a GPU's results. Conversions round as their suffix names
// (_rn, _rz, _ru, _rd) whatever rounding mode the calling thread has set, and leave that mode as
// it was. The floating-point arithmetic intrinsics and math functions are in math.hpp.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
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

// -- A rounding mode for one operation --
// The hardware rounds in the mode asked for, and the caller's mode (and its flush-to-zero
// settings) comes back afterwards. The empty asm statements tie the operands and the result to
// the mode switches: without them the compiler, which assumes one fixed mode, may move the
// arithmetic across the switch.
enum class rounding { nearest, zero, up, down };

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
// The caller's MXCSR, and whether it had to change.
struct fp_state {
    unsigned int old;
    bool changed;
};
inline fp_state enter_rounding(rounding m) {
    unsigned int old;
    asm volatile("stmxcsr %0" : "=m"(old));
    // MXCSR rounding control (bits 13-14): 0 nearest, 1 down, 2 up, 3 toward zero. Flush to
    // zero (bit 15) and denormals-are-zero (bit 6) off: device arithmetic keeps subnormals.
    static constexpr unsigned rc[] = {0u, 3u, 2u, 1u};
    const unsigned int now = (old & ~0xE040u) | (rc[(int)m] << 13);
    if (now == old) return {old, false};
    asm volatile("ldmxcsr %0" : : "m"(now) : "memory");
    return {old, true};
}
inline void leave_rounding(fp_state s) {
    if (s.changed) asm volatile("ldmxcsr %0" : : "m"(s.old) : "memory");
}
template <class T>
inline void pin(T& v) {
    if constexpr (std::is_floating_point<T>::value)
        asm volatile("" : "+x"(v));
    else
        asm volatile("" : "+r"(v));
}
#else
using fp_state = int;
inline fp_state enter_rounding(rounding m) {
    static constexpr int modes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    const int old = std::fegetround();
    std::fesetround(modes[(int)m]);
    return old;
}
inline void leave_rounding(fp_state old) { std::fesetround(old); }
template <class T>
inline void pin(T& v) {
    asm volatile("" : "+m"(v) : : "memory");
}
#endif

// f(a...) computed with the hardware rounding in mode m.
template <class F, class... A>
inline auto in_rounding(rounding m, F f, A... a) {
    const fp_state old = enter_rounding(m);
    (pin(a), ...);
    auto r = f(a...);
    pin(r);
    leave_rounding(old);
    return r;
}

// x rounded to an integral value, to nearest with ties to even; exact in any rounding mode.
template <class F>
inline F round_half_even(F x) {
    const F t = std::trunc(x);
    const F d = std::fabs(x - t);  // exact
    if (d > F(0.5) || (d == F(0.5) && std::fmod(t, F(2)) != F(0)))
        return t + std::copysign(F(1), x);
    return t;
}
template <class F>
inline F round_integral(F x, rounding m) {
    switch (m) {
        case rounding::zero:
            return std::trunc(x);
        case rounding::up:
            return std::ceil(x);
        case rounding::down:
            return std::floor(x);
        default:
            return round_half_even(x);
    }
}
// An integral value r as integer type I, as a GPU converts: values beyond the range saturate;
// NaN gives 0 from float to a 32-bit type, else the top bit alone (the signed minimum).
// The bounds are powers of two, exact in any floating type.
template <class I, class F>
inline I saturate_to(F r) {
    if (r != r) {
        if (sizeof(F) == 4 && sizeof(I) == 4) return 0;
        return std::numeric_limits<I>::is_signed
                   ? std::numeric_limits<I>::min()
                   : (I)(I(1) << (std::numeric_limits<I>::digits - 1));
    }
    constexpr int bits = std::numeric_limits<I>::digits;
    const F top = std::ldexp(F(1), bits);  // max + 1
    if (r >= top) return std::numeric_limits<I>::max();
    if (std::numeric_limits<I>::is_signed) {
        if (r <= -top) return std::numeric_limits<I>::min();
    } else if (r <= F(0)) {
        return 0;
    }
    return (I)r;
}
template <class I, class F>
inline I convert_rounded(F x, rounding m) {
    return saturate_to<I>(round_integral(x, m));
}
template <class To, class From>
inline To cast_rounded(From x, rounding m) {
    return in_rounding(
        m, [](From v) { return (To)v; }, x);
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
// Averages without overflow in the sum (int overloads only: __hadd of two halves is fp16's).
inline int __hadd(int x, int y) { return (int)(((long long)x + y) >> 1); }
inline int __rhadd(int x, int y) { return (int)(((long long)x + y + 1) >> 1); }
inline unsigned int __uhadd(unsigned int x, unsigned int y) {
    return (unsigned)(((unsigned long long)x + y) >> 1);
}
inline unsigned int __urhadd(unsigned int x, unsigned int y) {
    return (unsigned)(((unsigned long long)x + y + 1) >> 1);
}
// Byte n of the result is byte (s >> 4n) & 7 of the eight bytes y:x (x the low word).
inline unsigned int __byte_perm(unsigned int x, unsigned int y, unsigned int s) {
    const unsigned long long v = ((unsigned long long)y << 32) | x;
    unsigned int r = 0;
    for (int n = 0; n < 4; ++n)
        r |= (unsigned)((v >> (8 * ((s >> (4 * n)) & 7u))) & 0xFFu) << (8 * n);
    return r;
}
// Funnel shifts of the 64-bit hi:lo; the l/r forms take the shift mod 32, lc/rc clamp it to 32.
inline unsigned int __funnelshift_l(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long v = ((unsigned long long)hi << 32) | lo;
    return (unsigned)((v << (shift & 31u)) >> 32);
}
inline unsigned int __funnelshift_lc(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long v = ((unsigned long long)hi << 32) | lo;
    return (unsigned)((v << (shift < 32u ? shift : 32u)) >> 32);
}
inline unsigned int __funnelshift_r(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long v = ((unsigned long long)hi << 32) | lo;
    return (unsigned)(v >> (shift & 31u));
}
inline unsigned int __funnelshift_rc(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long v = ((unsigned long long)hi << 32) | lo;
    return (unsigned)(v >> (shift < 32u ? shift : 32u));
}
// Dot products of byte (and halfword) lanes, accumulated into c with wrap-around.
inline int __dp4a(int a, int b, int c) {
    unsigned int s = (unsigned)c;
    for (int i = 0; i < 4; ++i)
        s += (unsigned)((int)(signed char)(a >> (8 * i)) * (int)(signed char)(b >> (8 * i)));
    return (int)s;
}
inline unsigned int __dp4a(unsigned int a, unsigned int b, unsigned int c) {
    for (int i = 0; i < 4; ++i) c += ((a >> (8 * i)) & 0xFFu) * ((b >> (8 * i)) & 0xFFu);
    return c;
}
// The two halfwords of a times two bytes of b: bytes 0-1 (_lo) or 2-3 (_hi).
inline int __dp2a_lo(int a, int b, int c) {
    unsigned int s = (unsigned)c;
    for (int i = 0; i < 2; ++i)
        s += (unsigned)((int)(short)(a >> (16 * i)) * (int)(signed char)(b >> (8 * i)));
    return (int)s;
}
inline int __dp2a_hi(int a, int b, int c) {
    unsigned int s = (unsigned)c;
    for (int i = 0; i < 2; ++i)
        s += (unsigned)((int)(short)(a >> (16 * i)) * (int)(signed char)(b >> (16 + 8 * i)));
    return (int)s;
}
inline unsigned int __dp2a_lo(unsigned int a, unsigned int b, unsigned int c) {
    for (int i = 0; i < 2; ++i) c += ((a >> (16 * i)) & 0xFFFFu) * ((b >> (8 * i)) & 0xFFu);
    return c;
}
inline unsigned int __dp2a_hi(unsigned int a, unsigned int b, unsigned int c) {
    for (int i = 0; i < 2; ++i) c += ((a >> (16 * i)) & 0xFFFFu) * ((b >> (16 + 8 * i)) & 0xFFu);
    return c;
}
// The position of the offset-th set bit of mask counted from base (upward for a positive
// offset, downward for a negative one, base itself when offset is 0 and bit base is set);
// 0xFFFFFFFF when there is none.
inline unsigned int __fns(unsigned int mask, unsigned int base, int offset) {
    if (base > 31u) return 0xFFFFFFFFu;
    if (offset == 0) return ((mask >> base) & 1u) ? base : 0xFFFFFFFFu;
    int left = offset > 0 ? offset : -offset;
    const int step = offset > 0 ? 1 : -1;
    for (int p = (int)base; p >= 0 && p < 32; p += step)
        if (((mask >> p) & 1u) && --left == 0) return (unsigned)p;
    return 0xFFFFFFFFu;
}

// -- SIMD intrinsics: two halfword or four byte lanes in an unsigned int --
namespace orvcuda {
namespace cpurt {
namespace detail {
// Lane i of x as a signed or unsigned value of W bits.
template <int W>
inline int lane_s(unsigned int x, int i) {
    const unsigned v = (x >> (W * i)) & ((1u << W) - 1u);
    return (int)(v ^ (1u << (W - 1))) - (1 << (W - 1));
}
template <int W>
inline int lane_u(unsigned int x, int i) {
    return (int)((x >> (W * i)) & ((1u << W) - 1u));
}
// The lanes of f(lane i of a, lane i of b), each result cut to W bits.
template <int W, class F>
inline unsigned int lanewise(unsigned int a, unsigned int b, F f) {
    unsigned int r = 0;
    for (int i = 0; i < 32 / W; ++i) r |= ((unsigned)f(a, b, i) & ((1u << W) - 1u)) << (W * i);
    return r;
}
template <int W>
inline int sat_s(int v) {
    const int hi = (1 << (W - 1)) - 1, lo = -(1 << (W - 1));
    return v > hi ? hi : v < lo ? lo : v;
}
template <int W>
inline int sat_u(int v) {
    const int hi = (1 << W) - 1;
    return v > hi ? hi : v < 0 ? 0 : v;
}
template <int W>
inline int iabs(int v) {
    return v < 0 ? -v : v;
}
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

#define ORVCU_SIMD_BINARY(name2, name4, expr)                                                    \
    inline unsigned int name2(unsigned int a, unsigned int b) {                                  \
        namespace d = orvcuda::cpurt::detail;                                                    \
        constexpr int W = 16;                                                                    \
        return d::lanewise<W>(a, b, [](unsigned int a, unsigned int b, int i) { return expr; }); \
    }                                                                                            \
    inline unsigned int name4(unsigned int a, unsigned int b) {                                  \
        namespace d = orvcuda::cpurt::detail;                                                    \
        constexpr int W = 8;                                                                     \
        return d::lanewise<W>(a, b, [](unsigned int a, unsigned int b, int i) { return expr; }); \
    }
#define ORVCU_SA d::lane_s<W>(a, i)
#define ORVCU_SB d::lane_s<W>(b, i)
#define ORVCU_UA d::lane_u<W>(a, i)
#define ORVCU_UB d::lane_u<W>(b, i)
ORVCU_SIMD_BINARY(__vadd2, __vadd4, ORVCU_UA + ORVCU_UB)
ORVCU_SIMD_BINARY(__vsub2, __vsub4, ORVCU_UA - ORVCU_UB)
ORVCU_SIMD_BINARY(__vaddss2, __vaddss4, d::sat_s<W>(ORVCU_SA + ORVCU_SB))
ORVCU_SIMD_BINARY(__vsubss2, __vsubss4, d::sat_s<W>(ORVCU_SA - ORVCU_SB))
ORVCU_SIMD_BINARY(__vaddus2, __vaddus4, d::sat_u<W>(ORVCU_UA + ORVCU_UB))
ORVCU_SIMD_BINARY(__vsubus2, __vsubus4, d::sat_u<W>(ORVCU_UA - ORVCU_UB))
ORVCU_SIMD_BINARY(__vabsdiffs2, __vabsdiffs4, d::iabs<W>(ORVCU_SA - ORVCU_SB))
ORVCU_SIMD_BINARY(__vabsdiffu2, __vabsdiffu4, d::iabs<W>(ORVCU_UA - ORVCU_UB))
// Signed rounded average: half away from zero; unsigned: half up; __vhaddu truncates.
ORVCU_SIMD_BINARY(__vavgs2, __vavgs4,
                  (ORVCU_SA + ORVCU_SB + (ORVCU_SA + ORVCU_SB >= 0 ? 1 : 0)) >> 1)
ORVCU_SIMD_BINARY(__vavgu2, __vavgu4, (ORVCU_UA + ORVCU_UB + 1) >> 1)
ORVCU_SIMD_BINARY(__vhaddu2, __vhaddu4, (ORVCU_UA + ORVCU_UB) >> 1)
ORVCU_SIMD_BINARY(__vmaxs2, __vmaxs4, ORVCU_SA > ORVCU_SB ? ORVCU_SA : ORVCU_SB)
ORVCU_SIMD_BINARY(__vmaxu2, __vmaxu4, ORVCU_UA > ORVCU_UB ? ORVCU_UA : ORVCU_UB)
ORVCU_SIMD_BINARY(__vmins2, __vmins4, ORVCU_SA < ORVCU_SB ? ORVCU_SA : ORVCU_SB)
ORVCU_SIMD_BINARY(__vminu2, __vminu4, ORVCU_UA < ORVCU_UB ? ORVCU_UA : ORVCU_UB)
// Comparisons: __vcmp* fill a true lane with ones, __vset* set it to 1.
#define ORVCU_SIMD_COMPARE(suffix, cond)                                     \
    ORVCU_SIMD_BINARY(__vcmp##suffix##2, __vcmp##suffix##4, (cond) ? -1 : 0) \
    ORVCU_SIMD_BINARY(__vset##suffix##2, __vset##suffix##4, (cond) ? 1 : 0)
ORVCU_SIMD_COMPARE(eq, ORVCU_UA == ORVCU_UB)
ORVCU_SIMD_COMPARE(ne, ORVCU_UA != ORVCU_UB)
ORVCU_SIMD_COMPARE(ges, ORVCU_SA >= ORVCU_SB)
ORVCU_SIMD_COMPARE(gts, ORVCU_SA > ORVCU_SB)
ORVCU_SIMD_COMPARE(les, ORVCU_SA <= ORVCU_SB)
ORVCU_SIMD_COMPARE(lts, ORVCU_SA < ORVCU_SB)
ORVCU_SIMD_COMPARE(geu, ORVCU_UA >= ORVCU_UB)
ORVCU_SIMD_COMPARE(gtu, ORVCU_UA > ORVCU_UB)
ORVCU_SIMD_COMPARE(leu, ORVCU_UA <= ORVCU_UB)
ORVCU_SIMD_COMPARE(ltu, ORVCU_UA < ORVCU_UB)
#undef ORVCU_SIMD_COMPARE
// One-operand forms.
#define ORVCU_SIMD_UNARY(name2, name4, expr)                                                    \
    inline unsigned int name2(unsigned int a) {                                                 \
        namespace d = orvcuda::cpurt::detail;                                                   \
        constexpr int W = 16;                                                                   \
        return d::lanewise<W>(a, 0u, [](unsigned int a, unsigned int, int i) { return expr; }); \
    }                                                                                           \
    inline unsigned int name4(unsigned int a) {                                                 \
        namespace d = orvcuda::cpurt::detail;                                                   \
        constexpr int W = 8;                                                                    \
        return d::lanewise<W>(a, 0u, [](unsigned int a, unsigned int, int i) { return expr; }); \
    }
ORVCU_SIMD_UNARY(__vabs2, __vabs4, d::iabs<W>(ORVCU_SA))
ORVCU_SIMD_UNARY(__vabsss2, __vabsss4, d::sat_s<W>(d::iabs<W>(ORVCU_SA)))
ORVCU_SIMD_UNARY(__vneg2, __vneg4, -ORVCU_SA)
ORVCU_SIMD_UNARY(__vnegss2, __vnegss4, d::sat_s<W>(-ORVCU_SA))
#undef ORVCU_SIMD_UNARY
// Sums of the lanes' absolute differences.
inline unsigned int __vsads2(unsigned int a, unsigned int b) {
    const unsigned d = __vabsdiffs2(a, b);
    return (d & 0xFFFFu) + (d >> 16);
}
inline unsigned int __vsadu2(unsigned int a, unsigned int b) {
    const unsigned d = __vabsdiffu2(a, b);
    return (d & 0xFFFFu) + (d >> 16);
}
inline unsigned int __vsads4(unsigned int a, unsigned int b) {
    const unsigned d = __vabsdiffs4(a, b);
    return (d & 0xFFu) + ((d >> 8) & 0xFFu) + ((d >> 16) & 0xFFu) + (d >> 24);
}
inline unsigned int __vsadu4(unsigned int a, unsigned int b) {
    const unsigned d = __vabsdiffu4(a, b);
    return (d & 0xFFu) + ((d >> 8) & 0xFFu) + ((d >> 16) & 0xFFu) + (d >> 24);
}

// -- Three-operand max/min (with ReLU, add-then-max/min, and the max/min that says which) --
// 32-bit forms on int/unsigned, _16x2 forms lane by lane; sums wrap around.
namespace orvcuda {
namespace cpurt {
namespace detail {
template <class F>
inline unsigned int halves(unsigned int a, unsigned int b, unsigned int c, F f) {
    unsigned int r = 0;
    for (int i = 0; i < 2; ++i) {
        const unsigned x = (a >> (16 * i)) & 0xFFFFu, y = (b >> (16 * i)) & 0xFFFFu,
                       z = (c >> (16 * i)) & 0xFFFFu;
        r |= ((unsigned)f(x, y, z) & 0xFFFFu) << (16 * i);
    }
    return r;
}
inline int s16(unsigned v) { return (int)(short)(unsigned short)v; }
inline int wrap16(int v) { return s16((unsigned)v & 0xFFFFu); }
template <class T>
inline T mx(T a, T b) {
    return a > b ? a : b;
}
template <class T>
inline T mn(T a, T b) {
    return a < b ? a : b;
}
inline int wrap_add(int a, int b) { return (int)((unsigned)a + (unsigned)b); }
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

#define ORVCU_DPX_32_16(name, Ts, sig16, expr32, expr16)                                       \
    inline Ts name##_##sig16##32(Ts a, Ts b, Ts c) {                                           \
        namespace d = orvcuda::cpurt::detail;                                                  \
        return expr32;                                                                         \
    }                                                                                          \
    inline unsigned int name##_##sig16##16x2(unsigned int a, unsigned int b, unsigned int c) { \
        namespace d = orvcuda::cpurt::detail;                                                  \
        return d::halves(a, b, c, [](unsigned x, unsigned y, unsigned z) { return expr16; });  \
    }
ORVCU_DPX_32_16(__vimax3, int, s, d::mx(d::mx(a, b), c),
                d::mx(d::mx(d::s16(x), d::s16(y)), d::s16(z)))
ORVCU_DPX_32_16(__vimin3, int, s, d::mn(d::mn(a, b), c),
                d::mn(d::mn(d::s16(x), d::s16(y)), d::s16(z)))
ORVCU_DPX_32_16(__vimax3, unsigned int, u, d::mx(d::mx(a, b), c), d::mx(d::mx(x, y), z))
ORVCU_DPX_32_16(__vimin3, unsigned int, u, d::mn(d::mn(a, b), c), d::mn(d::mn(x, y), z))
ORVCU_DPX_32_16(__viaddmax, int, s, d::mx(d::wrap_add(a, b), c),
                d::mx(d::wrap16(d::s16(x) + d::s16(y)), d::s16(z)))
ORVCU_DPX_32_16(__viaddmin, int, s, d::mn(d::wrap_add(a, b), c),
                d::mn(d::wrap16(d::s16(x) + d::s16(y)), d::s16(z)))
ORVCU_DPX_32_16(__viaddmax, unsigned int, u, d::mx(a + b, c), d::mx((x + y) & 0xFFFFu, z))
ORVCU_DPX_32_16(__viaddmin, unsigned int, u, d::mn(a + b, c), d::mn((x + y) & 0xFFFFu, z))
#undef ORVCU_DPX_32_16
#define ORVCU_DPX_RELU(name)                                                                \
    inline int name##_s32_relu(int a, int b, int c) {                                       \
        return orvcuda::cpurt::detail::mx(name##_s32(a, b, c), 0);                          \
    }                                                                                       \
    inline unsigned int name##_s16x2_relu(unsigned int a, unsigned int b, unsigned int c) { \
        return __vmaxs2(name##_s16x2(a, b, c), 0u);                                         \
    }
ORVCU_DPX_RELU(__vimax3)
ORVCU_DPX_RELU(__vimin3)
ORVCU_DPX_RELU(__viaddmax)
ORVCU_DPX_RELU(__viaddmin)
#undef ORVCU_DPX_RELU
inline int __vimax_s32_relu(int a, int b) { return __vimax3_s32_relu(a, b, b); }
inline int __vimin_s32_relu(int a, int b) { return __vimin3_s32_relu(a, b, b); }
inline unsigned int __vimax_s16x2_relu(unsigned int a, unsigned int b) {
    return __vimax3_s16x2_relu(a, b, b);
}
inline unsigned int __vimin_s16x2_relu(unsigned int a, unsigned int b) {
    return __vimin3_s16x2_relu(a, b, b);
}
// max/min and whether a was the one chosen (a >= b for max, a <= b for min).
inline int __vibmax_s32(int a, int b, bool* pred) {
    *pred = a >= b;
    return a >= b ? a : b;
}
inline int __vibmin_s32(int a, int b, bool* pred) {
    *pred = a <= b;
    return a <= b ? a : b;
}
inline unsigned int __vibmax_u32(unsigned int a, unsigned int b, bool* pred) {
    *pred = a >= b;
    return a >= b ? a : b;
}
inline unsigned int __vibmin_u32(unsigned int a, unsigned int b, bool* pred) {
    *pred = a <= b;
    return a <= b ? a : b;
}
inline unsigned int __vibmax_s16x2(unsigned int a, unsigned int b, bool* pred_hi, bool* pred_lo) {
    *pred_hi = (short)(a >> 16) >= (short)(b >> 16);
    *pred_lo = (short)a >= (short)b;
    return __vmaxs2(a, b);
}
inline unsigned int __vibmin_s16x2(unsigned int a, unsigned int b, bool* pred_hi, bool* pred_lo) {
    *pred_hi = (short)(a >> 16) <= (short)(b >> 16);
    *pred_lo = (short)a <= (short)b;
    return __vmins2(a, b);
}
inline unsigned int __vibmax_u16x2(unsigned int a, unsigned int b, bool* pred_hi, bool* pred_lo) {
    *pred_hi = (a >> 16) >= (b >> 16);
    *pred_lo = (a & 0xFFFFu) >= (b & 0xFFFFu);
    return __vmaxu2(a, b);
}
inline unsigned int __vibmin_u16x2(unsigned int a, unsigned int b, bool* pred_hi, bool* pred_lo) {
    *pred_hi = (a >> 16) <= (b >> 16);
    *pred_lo = (a & 0xFFFFu) <= (b & 0xFFFFu);
    return __vminu2(a, b);
}
#undef ORVCU_SIMD_BINARY
#undef ORVCU_SA
#undef ORVCU_SB
#undef ORVCU_UA
#undef ORVCU_UB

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
// Mixed signedness compares as the unsigned type, as C++ converts the signed operand.
#define ORVCU_MIXED_MINMAX(S, U)                    \
    inline U min(S a, U b) { return min((U)a, b); } \
    inline U min(U a, S b) { return min(a, (U)b); } \
    inline U max(S a, U b) { return max((U)a, b); } \
    inline U max(U a, S b) { return max(a, (U)b); }
ORVCU_MIXED_MINMAX(int, unsigned int)
ORVCU_MIXED_MINMAX(long, unsigned long)
ORVCU_MIXED_MINMAX(long long, unsigned long long)
#undef ORVCU_MIXED_MINMAX
inline unsigned int umin(unsigned int a, unsigned int b) { return min(a, b); }
inline unsigned int umax(unsigned int a, unsigned int b) { return max(a, b); }
inline long long llmin(long long a, long long b) { return min(a, b); }
inline long long llmax(long long a, long long b) { return max(a, b); }
inline unsigned long long ullmin(unsigned long long a, unsigned long long b) { return min(a, b); }
inline unsigned long long ullmax(unsigned long long a, unsigned long long b) { return max(a, b); }
inline float min(float a, float b) { return fminf(a, b); }
inline float max(float a, float b) { return fmaxf(a, b); }
inline double min(double a, double b) { return fmin(a, b); }
inline double max(double a, double b) { return fmax(a, b); }
inline double min(float a, double b) { return fmin((double)a, b); }
inline double min(double a, float b) { return fmin(a, (double)b); }
inline double max(float a, double b) { return fmax((double)a, b); }
inline double max(double a, float b) { return fmax(a, (double)b); }

// -- Conversions, in the named rounding mode --
#define ORVCU_CONVERT_MODES(name, To, From, how)                                                  \
    inline To name##_rn(From x) { return how<To>(x, orvcuda::cpurt::detail::rounding::nearest); } \
    inline To name##_rz(From x) { return how<To>(x, orvcuda::cpurt::detail::rounding::zero); }    \
    inline To name##_ru(From x) { return how<To>(x, orvcuda::cpurt::detail::rounding::up); }      \
    inline To name##_rd(From x) { return how<To>(x, orvcuda::cpurt::detail::rounding::down); }
#define ORVCU_TO_INT orvcuda::cpurt::detail::convert_rounded
#define ORVCU_TO_FLOAT orvcuda::cpurt::detail::cast_rounded
ORVCU_CONVERT_MODES(__float2int, int, float, ORVCU_TO_INT)
ORVCU_CONVERT_MODES(__float2uint, unsigned int, float, ORVCU_TO_INT)
ORVCU_CONVERT_MODES(__float2ll, long long, float, ORVCU_TO_INT)
ORVCU_CONVERT_MODES(__float2ull, unsigned long long, float, ORVCU_TO_INT)
ORVCU_CONVERT_MODES(__double2int, int, double, ORVCU_TO_INT)
ORVCU_CONVERT_MODES(__double2uint, unsigned int, double, ORVCU_TO_INT)
ORVCU_CONVERT_MODES(__double2ll, long long, double, ORVCU_TO_INT)
ORVCU_CONVERT_MODES(__double2ull, unsigned long long, double, ORVCU_TO_INT)
ORVCU_CONVERT_MODES(__int2float, float, int, ORVCU_TO_FLOAT)
ORVCU_CONVERT_MODES(__uint2float, float, unsigned int, ORVCU_TO_FLOAT)
ORVCU_CONVERT_MODES(__ll2float, float, long long, ORVCU_TO_FLOAT)
ORVCU_CONVERT_MODES(__ull2float, float, unsigned long long, ORVCU_TO_FLOAT)
ORVCU_CONVERT_MODES(__ll2double, double, long long, ORVCU_TO_FLOAT)
ORVCU_CONVERT_MODES(__ull2double, double, unsigned long long, ORVCU_TO_FLOAT)
ORVCU_CONVERT_MODES(__double2float, float, double, ORVCU_TO_FLOAT)
#undef ORVCU_TO_INT
#undef ORVCU_TO_FLOAT
#undef ORVCU_CONVERT_MODES
// Exact conversions: one form only.
inline double __int2double_rn(int x) { return (double)x; }
inline double __uint2double_rn(unsigned int x) { return (double)x; }

// -- Reinterpretations --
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
inline int __double2hiint(double x) { return (int)(__double_as_longlong(x) >> 32); }
inline int __double2loint(double x) { return (int)(unsigned)__double_as_longlong(x); }
inline double __hiloint2double(int hi, int lo) {
    return __longlong_as_double(
        (long long)(((unsigned long long)(unsigned)hi << 32) | (unsigned)lo));
}

// -- Read-only loads --
template <class T>
inline T __ldg(const T* p) {
    return *p;
}
