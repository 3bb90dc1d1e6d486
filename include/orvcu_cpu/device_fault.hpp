// cpu backend: device code that stops its grid — a failed assert(), __trap(), and an exception
// that escapes a GPU thread.
//
// As on a GPU, the failing thread does not go on, nothing more of the grid runs, and the process
// goes on: the grid's code is the device's sticky error, which every synchronising call returns
// until cudaDeviceReset. assert() prints the GPU's line on standard output
//   file:line: function: block: [x,y,z], thread: [x,y,z] Assertion `expr` failed.
// and leaves cudaErrorAssert; __trap() and an exception print a line naming the block and the
// thread and leave cudaErrorLaunchFailure. Outside kernels assert() is the C library's (message
// on standard error, abort), and NDEBUG turns it off everywhere.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

// Inside a kernel: stops the grid. In host code (where CUDA has no __trap) it traps the process.
[[noreturn]] void __trap();
