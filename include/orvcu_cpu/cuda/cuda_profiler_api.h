// cpu backend: <cuda_profiler_api.h>. There is no profiler to start or stop: both calls
// succeed and do nothing, so that code that brackets a region still runs.
#ifndef __CUDA_PROFILER_API_H__
#define __CUDA_PROFILER_API_H__

#include "cuda_runtime_api.h"

static inline cudaError_t cudaProfilerStart(void) { return cudaSuccess; }
static inline cudaError_t cudaProfilerStop(void) { return cudaSuccess; }

#endif  // __CUDA_PROFILER_API_H__
