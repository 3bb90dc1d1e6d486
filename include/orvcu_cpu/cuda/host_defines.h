/* cpu backend: <host_defines.h>. In C++ the qualifiers come with <cuda_runtime.h>; C host code
 * that shares declarations marked __host__ __device__ gets them as nothing. */
#ifndef __HOST_DEFINES_H__
#define __HOST_DEFINES_H__

#if defined(__cplusplus)
#include "cuda_runtime.h"
#else
#define __host__
#define __device__
#define __global__
#define __constant__
#define __managed__
#define __forceinline__ __inline__ __attribute__((always_inline))
#define __noinline__ __attribute__((noinline))
#define __align__(n) __attribute__((aligned(n)))
#endif

#endif /* __HOST_DEFINES_H__ */
