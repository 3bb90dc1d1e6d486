// cpu backend: <device_double_functions.h> is part of what <cuda_runtime.h> gives.
#ifndef __DEVICE_DOUBLE_FUNCTIONS_H__
#define __DEVICE_DOUBLE_FUNCTIONS_H__
#include "cuda_runtime.h"
#endif  // __DEVICE_DOUBLE_FUNCTIONS_H__
