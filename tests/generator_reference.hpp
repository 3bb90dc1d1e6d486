// The generators' recurrences and variates written out from their documented formulas, in
// exact integer arithmetic (floor modulo) and long double, for suites that must not take their
// expected values from the generators they test.
#pragma once

#include <cmath>
#include <vector>

namespace orvtest {

// s = (25137 s + 1) mod 2^29.
inline long long ref32_next(long long s) {
    const long long m = 536870912;
    long long r = (25137 * (s % m) + 1) % m;
    return r < 0 ? r + m : r;
}
// s = (1201633 s + 1) mod (2^32 - 1), the product and sum taken modulo 2^64 into the signed
// 64-bit range first.
inline long long ref64_next(long long s) {
    const __int128 two64 = (__int128)1 << 64, m = 4294967295;
    __int128 v = ((__int128)1201633 * s + 1) % two64;
    if (v < 0) v += two64;
    if (v >= two64 / 2) v -= two64;
    const __int128 r = v % m;
    return (long long)(r < 0 ? r + m : r);
}

// A state as a float (round to nearest) times 2^-29 / 2^-32; divided by 4294967294 as a double.
inline float ref32_uniform(long long state) { return std::ldexp((float)state, -29); }
inline float ref64_uniform_f(long long state) { return std::ldexp((float)state, -32); }
inline double ref64_uniform_d(long long state) { return (double)state / 4294967294.0; }

// The cosine branch of Box-Muller on two steps of the 32-bit generator; theta is the float
// product u2 * 6.2831855f, the rest is exact to long double.
inline long double ref32_normal(long long& s) {
    s = ref32_next(s);
    const float u1 = ref32_uniform(s);
    s = ref32_next(s);
    const float u2 = ref32_uniform(s);
    const float theta = (float)((double)u2 * (double)6.2831855f);
    return std::cos((long double)theta) * std::sqrt(-2.0L * std::log((long double)u1));
}

// The fills' seed tables: entry j is one step of the generator from (previous entry + j + 1)
// in the state's own integer width, starting from the caller's seed.
inline std::vector<int> ref32_seed_table(int seed, int T) {
    std::vector<int> t(T);
    long long s = seed;
    for (int j = 0; j < T; ++j) {
        const long long v = (long long)(int)(unsigned)(s + j + 1);  // 32-bit signed wrap
        t[j] = (int)(s = ref32_next(v));
    }
    return t;
}
inline std::vector<long> ref64_seed_table(long seed, int T) {
    std::vector<long> t(T);
    long long s = seed;
    for (int j = 0; j < T; ++j) {
        const long long v = (long long)((unsigned long long)s + (unsigned long long)j + 1ull);
        t[j] = (long)(s = ref64_next(v));
    }
    return t;
}

}  // namespace orvtest
