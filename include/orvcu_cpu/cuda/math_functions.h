// cpu backend: <math_functions.h> is part of what <cuda_runtime.h> gives.
#ifndef __MATH_FUNCTIONS_H__
#define __MATH_FUNCTIONS_H__
#include "cuda_runtime.h"
#endif  // __MATH_FUNCTIONS_H__
