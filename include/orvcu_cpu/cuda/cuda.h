// cpu backend: <cuda.h> gives what <cuda_runtime.h> gives; the driver API (cu* calls) is not
// there, so code that uses it fails to compile at the call.
#ifndef __cuda_cuda_h__
#define __cuda_cuda_h__
#include "cuda_runtime.h"
#ifndef CUDA_VERSION
#define CUDA_VERSION 13000
#endif
#endif  // __cuda_cuda_h__
