// cpu backend: the device clocks and __nanosleep.
//
// The counter is the monotonic clock in nanoseconds: one tick per nanosecond, the 1 GHz that
// cudaDeviceProp::clockRate reports (in kHz), so code that turns clock64() ticks into time with
// clockRate measures real time. The counter is one for every GPU thread here, where a GPU keeps
// one per multiprocessor.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <ctime>

#include <emmintrin.h>

inline long long int clock64() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

namespace orvcuda {
namespace cpurt {
namespace detail {
// What a device function's clock() reads: the low 32 bits of the same counter, as a GPU's
// clock() is a 32-bit counter (it wraps every 4.3 s at this rate).
inline clock_t device_clock() { return (clock_t)(unsigned int)clock64(); }
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

// About ns nanoseconds, at most about a millisecond, as on a GPU. Short waits spin: a sleep
// would cost the scheduler's timer slack (tens of microseconds) however short it asks.
inline void __nanosleep(unsigned int ns) {
    // A thread that sleeps in a loop waits for another: the other threads of its block go first.
    orvcuda::cpurt::detail::poll_yield();
    constexpr unsigned int longest = 1000000, spin_below = 20000;
    if (ns > longest) ns = longest;
    if (ns >= spin_below) {
        const timespec ts{0, (long)ns};
        nanosleep(&ts, nullptr);
        return;
    }
    const long long until = clock64() + ns;
    while (clock64() < until) _mm_pause();
}
