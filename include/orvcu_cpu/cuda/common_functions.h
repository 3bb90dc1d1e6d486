// cpu backend: <common_functions.h> is part of what <cuda_runtime.h> gives.
#ifndef __COMMON_FUNCTIONS_H__
#define __COMMON_FUNCTIONS_H__
#include "cuda_runtime.h"
#endif  // __COMMON_FUNCTIONS_H__
