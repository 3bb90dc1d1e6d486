// cpu backend: <cuda_device_runtime_api.h> is part of what <cuda_runtime.h> gives.
#ifndef __CUDA_DEVICE_RUNTIME_API_H__
#define __CUDA_DEVICE_RUNTIME_API_H__
#include "cuda_runtime.h"
#endif  // __CUDA_DEVICE_RUNTIME_API_H__
