// cpu backend: <device_launch_parameters.h> is part of what <cuda_runtime.h> gives.
#ifndef __DEVICE_LAUNCH_PARAMETERS_H__
#define __DEVICE_LAUNCH_PARAMETERS_H__
#include "cuda_runtime.h"
#endif  // __DEVICE_LAUNCH_PARAMETERS_H__
