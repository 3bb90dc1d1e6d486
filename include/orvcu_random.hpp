// Seeded generators and coordinate hashes, the same on the host and in device code.
//
// The generators keep no hidden state: the caller owns one integer and passes its address.
// A null address is allowed: nextseed does nothing, and the variates draw from a temporary
// state (1 for the 32-bit family, 0 for the 64-bit family) that is then dropped.
#pragma once

#include "orvcu_common.hpp"

#include <math.h>

namespace orvcuda {

// -- Generator constants --
constexpr int dpr32_mult = 25137;
constexpr int dpr32_mod = 536870912;  // 2^29
constexpr long random_dpr64_mult = 1201633;
constexpr long random_dpr64_mod = 4294967295;  // 2^32 - 1

// -- 32-bit family: states in [0, 2^29 - 1] --

// s = (25137 s + 1) mod 2^29. Since 2^29 divides 2^32, this is the low 29 bits of the wrapped
// unsigned product, which avoids signed overflow and matches the floor modulo.
ORVCU_HOST_DEVICE inline void dpr32_nextseed(int* seed) {
    if (seed == nullptr) return;
    *seed = (int)((25137u * (unsigned)*seed + 1u) & 0x1FFFFFFFu);
}

// One step; the new state as a float (round to nearest) times 2^-29: uniform in [0, 1],
// exactly 1.0 for the sixteen largest states.
ORVCU_HOST_DEVICE inline float dpr32_randf(int* seed) {
    int tmp = 1;
    int* s = seed != nullptr ? seed : &tmp;
    dpr32_nextseed(s);
    return (float)*s * 0x1p-29f;
}

// Standard normal variate, cosine branch of Box-Muller; two steps per call, u1 used as drawn
// (u1 = 0 gives +infinity, u1 = 1 gives 0).
ORVCU_HOST_DEVICE inline float dpr32_randnf(int* seed) {
    int tmp = 1;
    int* s = seed != nullptr ? seed : &tmp;
    const float u1 = dpr32_randf(s);
    const float u2 = dpr32_randf(s);
    const float r = sqrtf(logf(u1) * -2.0f);
    const float theta = u2 * 6.2831855f;
    return cosf(theta) * r;
}

// -- 64-bit family: states in [0, 2^32 - 2] --

// s = (1201633 s + 1) mod (2^32 - 1), product and sum wrapping in 64 bits, remainder moved
// into [0, modulus).
ORVCU_HOST_DEVICE inline void dpr64_nextseed(long* seed) {
    if (seed == nullptr) return;
    const long v = (long)(1201633ull * (unsigned long long)*seed + 1ull);
    long r = v % 4294967295L;
    if (r < 0) r += 4294967295L;
    *seed = r;
}

// One step; the new state divided by 4294967294: uniform double in [0, 1].
ORVCU_HOST_DEVICE inline double dpr64_randd(long* seed) {
    long tmp = 0;
    long* s = seed != nullptr ? seed : &tmp;
    dpr64_nextseed(s);
    return (double)*s / 4294967294.0;
}

// One step; the new state as a float times 2^-32: uniform float in [0, 1].
ORVCU_HOST_DEVICE inline float dpr64_randf(long* seed) {
    long tmp = 0;
    long* s = seed != nullptr ? seed : &tmp;
    dpr64_nextseed(s);
    return (float)*s * 0x1p-32f;
}

// -- Coordinate hashes: float coordinates to a float in [0, 1) --
// Host values round every operation separately; GPU values fuse two multiply-adds and differ
// from the host ones for many points, so the two are not interchangeable.
ORVCU_HOST_DEVICE float fhash1d_su(float x);
ORVCU_HOST_DEVICE float fhash3d_su(float x, float y, float z);
ORVCU_HOST_DEVICE float fhash4d_su(float x, float y, float z, float w);

// Self-tests of the module; both do nothing.
void test_dprg32();
void test_dprg64();

}  // namespace orvcuda
