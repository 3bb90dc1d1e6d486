// cpu backend: <device_launch_parameters.h> gives what <cuda_runtime.h> gives.
#pragma once
#include "cuda_runtime.h"
