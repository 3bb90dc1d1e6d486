// Helpers of the driver suites that run kernels on both of the cpu backend's paths: region
// loops and fibers.
#pragma once

#include "../test_support.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace orvtest {

// Runs `run` with region kernels off and on and gives both results.
template <class F>
auto both_paths(F&& run) {
    const bool was = orvcuda::cpurt::detail::region_kernels_enabled();
    orvcuda::cpurt::detail::set_region_kernels_enabled(false);
    auto fibers = run();
    orvcuda::cpurt::detail::set_region_kernels_enabled(true);
    auto regions = run();
    orvcuda::cpurt::detail::set_region_kernels_enabled(was);
    return std::make_pair(fibers, regions);
}

template <class T>
std::vector<unsigned long long> bits(const std::vector<T>& v) {
    std::vector<unsigned long long> b;
    for (const T& x : v) b.push_back(bits_of(x));
    return b;
}

// Whether this suite was built with the block compiler, so its kernels can be region kernels.
inline bool compiled() {
#if defined(ROZIZADE3_TEST_BLOCK_COMPILER) && ROZIZADE3_TEST_BLOCK_COMPILER
    return true;
#else
    return false;
#endif
}

// Inputs from a seed: ints in [-1000, 1000], floats in [-10, 10] in steps of 1/1000.
inline std::vector<int> ints(int n, std::uint32_t seed) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = (int)(mix(seed + (std::uint32_t)i) % 2001) - 1000;
    return v;
}
inline std::vector<float> floats(int n, std::uint32_t seed) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = (float)(mix(seed + (std::uint32_t)i) % 20001) / 1000.0f - 10.0f;
    return v;
}

// A kernel, and whether the block compiler must take it (where the suite was built with it).
struct path_row {
    const char* name;
    const void* kernel;
    bool regions;
};
inline void expect_paths(const std::vector<path_row>& rows) {
    for (const path_row& r : rows)
        EXPECT_EQ(orvcuda::cpurt::detail::is_region_kernel(r.kernel), r.regions && compiled())
            << r.name;
}

}  // namespace orvtest
