// Helpers of the driver suites that run kernels on both of the cpu backend's paths: region
// loops and fibers.
#pragma once

#include "../test_support.hpp"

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

}  // namespace orvtest
