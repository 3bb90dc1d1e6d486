// Shared constants of every rozizade3 module, on the host and in device code.
//
// constexpr gives each translation unit its own read-only copy, and nvcc lets device code use
// a constexpr scalar directly, so host and GPU see the very same bits.
#pragma once

#include "orvcu_platform.hpp"

#include <limits>

namespace orvcuda {

// -- Default launch geometry --
constexpr int orvcu_defnblocks = 256;   // thread blocks of a launch
constexpr int orvcu_defnthreads = 512;  // threads per block
constexpr int orvcu_defcputhreads = 8;  // host workers offered to callers; no routine reads it

// -- Special values --
constexpr double nan = std::numeric_limits<double>::quiet_NaN();  // 0x7FF8000000000000
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();   // 0x7FC00000
constexpr double inf = std::numeric_limits<double>::infinity();   // 0x7FF0000000000000
constexpr float finf = std::numeric_limits<float>::infinity();    // 0x7F800000

// -- The circle constant --
// pi is one unit in the last place above the nearest double (0x400921FB54442D19); every
// routine of the library uses exactly this value.
constexpr double pi = 0x1.921fb54442d19p+1;  // 3.1415926535897936
constexpr float pif = 0x1.921fb6p+1f;        // 3.14159274, the float nearest the constant

namespace detail {
// printf to standard output, flushed before it returns: a line the library prints must not be
// lost when the program later crashes with its output redirected.
int say(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace detail

}  // namespace orvcuda
