// cpu backend: what a CUDA source gets from <cuda_runtime.h> — the kernel language and the
// runtime calls, from the cpu backend's own headers. Only cpu-backend include paths have it.
#pragma once

#if defined(ORVCU_BACKEND_CUDA) || defined(__CUDACC__)
#error "this is the cpu backend's <cuda_runtime.h>; the cuda backend uses the toolkit's"
#endif
#if !defined(ORVCU_BACKEND_CPU)
#define ORVCU_BACKEND_CPU 1
#endif
#include <orvcu_platform.hpp>
#include "vector_functions.h"
