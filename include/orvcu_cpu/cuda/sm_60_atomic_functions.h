// cpu backend: <sm_60_atomic_functions.h> is part of what <cuda_runtime.h> gives.
#ifndef __SM_60_ATOMIC_FUNCTIONS_H__
#define __SM_60_ATOMIC_FUNCTIONS_H__
#include "cuda_runtime.h"
#endif  // __SM_60_ATOMIC_FUNCTIONS_H__
