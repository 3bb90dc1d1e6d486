// cpu backend: <device_atomic_functions.h> is part of what <cuda_runtime.h> gives.
#ifndef __DEVICE_ATOMIC_FUNCTIONS_H__
#define __DEVICE_ATOMIC_FUNCTIONS_H__
#include "cuda_runtime.h"
#endif  // __DEVICE_ATOMIC_FUNCTIONS_H__
