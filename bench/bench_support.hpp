// Same-run baselines: library call and baseline alternate, medians are compared.
#pragma once

#include <orvcu_platform.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <cstdio>
#include <functional>
#include <vector>

namespace orvbench {

// The library's workers spin about 20 us for the next grid and then sleep; libgomp's spin for
// far longer by default, and in one process the two teams then take each other's cores. So,
// unless the caller chose, the baselines' OpenMP team is given a spin of the same order, and
// the program runs again with it (libgomp reads its settings only at start).
inline void same_wait_policy(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr)
        return;
    setenv("GOMP_SPINCOUNT", "10000", 1);
    execv("/proc/self/exe", argv);
}

// Launches are asynchronous: the time includes the device's work up to the end.
inline double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    cudaDeviceSynchronize();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Prints "<name>: library X ms, baseline Y ms, ratio R" and returns R.
inline double compare(const char* name, const std::function<void()>& lib,
                      const std::function<void()>& base, int reps = 15) {
    lib();
    base();  // warm caches and thread pools
    std::vector<double> tl, tb;
    for (int r = 0; r < reps; ++r) {
        tl.push_back(seconds(lib));
        tb.push_back(seconds(base));
    }
    const double ml = median(tl), mb = median(tb);
    std::printf("%-16s library %8.3f ms  baseline %8.3f ms  ratio %.2f\n", name, ml * 1e3, mb * 1e3,
                ml / mb);
    return ml / mb;
}

}  // namespace orvbench
