// cpu backend: <sm_20_intrinsics.h> is part of what <cuda_runtime.h> gives.
#ifndef __SM_20_INTRINSICS_H__
#define __SM_20_INTRINSICS_H__
#include "cuda_runtime.h"
#endif  // __SM_20_INTRINSICS_H__
