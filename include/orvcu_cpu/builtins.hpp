// cpu backend: the CUDA qualifiers and the built-in variables of a kernel.
//
// Device code is host code here, so the qualifiers keep only the meaning a CPU has for them:
// __forceinline__ and __noinline__ steer inlining, __constant__, __device__ and __managed__
// variables are ordinary globals, __launch_bounds__ is a hint with nothing to tune.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

// -- Qualifiers --
// libstdc++ spells __attribute__((__noinline__)) in <memory>, which no __noinline__ macro can
// survive: it is read here, before the macro exists.
#include <memory>

#define __global__
#define __device__
#define __host__
#define __constant__
#define __managed__
#define __forceinline__ inline __attribute__((always_inline))
#define __noinline__ __attribute__((noinline))
#define __launch_bounds__(...)
#define __align__(n) __attribute__((aligned(n)))
// A kernel parameter is the caller's own copy already.
#define __grid_constant__
// GCC and Clang spell __restrict__ themselves.

// -- Launch geometry: dim3, uint3 and the other vector types --
// With their make_* functions, as <cuda_runtime.h> gives them on the cuda backend.
#include "cuda/vector_functions.h"

// The GPU thread that the calling worker runs. __thread, not thread_local: plain trivially
// initialised thread-locals that a kernel reads with one load, with no TLS wrapper call (C++
// must assume an extern thread_local may need dynamic initialisation). blockDim and gridDim
// convert to dim3 where a caller wants one.
extern __thread uint3 threadIdx;
extern __thread uint3 blockIdx;
extern __thread uint3 blockDim;
extern __thread uint3 gridDim;

constexpr int warpSize = 32;
