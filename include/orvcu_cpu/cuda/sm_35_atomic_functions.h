// cpu backend: <sm_35_atomic_functions.h> is part of what <cuda_runtime.h> gives.
#ifndef __SM_35_ATOMIC_FUNCTIONS_H__
#define __SM_35_ATOMIC_FUNCTIONS_H__
#include "cuda_runtime.h"
#endif  // __SM_35_ATOMIC_FUNCTIONS_H__
