// cpu backend: what a CUDA source gets from <cuda_runtime.h> — the kernel language and the
// runtime calls, from the cpu backend's own headers. Only cpu-backend include paths have it.
#if defined(ORVCU_BACKEND_CUDA) || defined(__CUDACC__)
#error "rozizade3 cpu backend: nvcc met the cpu backend's <cuda_runtime.h>; build .cu sources for a cpu package with rozizade3-cxx or rozizade3_use_backend(<target>), or use a cuda package"
#endif
#if !defined(__cplusplus)
#error "the cpu backend's <cuda_runtime.h> is C++; C code includes <cuda_runtime_api.h>"
#endif

#ifndef __CUDA_RUNTIME_H__
#define __CUDA_RUNTIME_H__

#if !defined(ORVCU_BACKEND_CPU)
#define ORVCU_BACKEND_CPU 1
#endif
#include <orvcu_platform.hpp>
#include "vector_functions.h"

// The headers the toolkit's <cuda_runtime.h> brings in, so that code testing their guards
// finds them defined.
#include "host_defines.h"
#include "builtin_types.h"
#include "device_types.h"
#include "device_functions.h"
#include "device_launch_parameters.h"
#include "math_functions.h"
#include "device_atomic_functions.h"
#include "sm_20_atomic_functions.h"
#include "sm_32_atomic_functions.h"
#include "sm_35_atomic_functions.h"
#include "sm_60_atomic_functions.h"
#include "sm_20_intrinsics.h"
#include "sm_30_intrinsics.h"
#include "sm_32_intrinsics.h"
#include "sm_35_intrinsics.h"
#include "sm_61_intrinsics.h"
#include "cuda_device_runtime_api.h"

#endif  // __CUDA_RUNTIME_H__
