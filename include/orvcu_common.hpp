// Shared constants of every rozizade3 module, on the host and in device code.
//
// Each translation unit gets its own read-only host copy (constexpr: internal linkage, usable in
// constant expressions) and, under nvcc, its own device copy in constant memory with the same
// name and bits, so device code can take a constant by reference or address, as the library's
// min, max and mod do, and cudaMemcpyFromSymbol can read one.
#pragma once

#include "orvcu_platform.hpp"

#include <limits>

namespace orvcuda {

// -- Default launch geometry --
ORVCU_SHARED_CONSTANT int orvcu_defnblocks = 256;   // thread blocks of a launch
ORVCU_SHARED_CONSTANT int orvcu_defnthreads = 512;  // threads per block
ORVCU_SHARED_CONSTANT int orvcu_defcputhreads =
    8;  // host workers offered to callers; no routine reads it

// -- Special values --
ORVCU_SHARED_CONSTANT double nan = std::numeric_limits<double>::quiet_NaN();  // 0x7FF8000000000000
ORVCU_SHARED_CONSTANT float fnan = std::numeric_limits<float>::quiet_NaN();   // 0x7FC00000
ORVCU_SHARED_CONSTANT double inf = std::numeric_limits<double>::infinity();   // 0x7FF0000000000000
ORVCU_SHARED_CONSTANT float finf = std::numeric_limits<float>::infinity();    // 0x7F800000

// -- The circle constant --
// pi is one unit in the last place above the nearest double (0x400921FB54442D19); every
// routine of the library uses exactly this value.
ORVCU_SHARED_CONSTANT double pi = 0x1.921fb54442d19p+1;  // 3.1415926535897936
ORVCU_SHARED_CONSTANT float pif = 0x1.921fb6p+1f;  // 3.14159274, the float nearest the constant

namespace detail {
// printf to standard output, flushed before it returns: a line the library prints must not be
// lost when the program later crashes with its output redirected.
int say(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace detail

}  // namespace orvcuda
