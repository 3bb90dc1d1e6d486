// cpu backend: <host_config.h> is part of what <cuda_runtime.h> gives.
#ifndef __HOST_CONFIG_H__
#define __HOST_CONFIG_H__
#include "cuda_runtime.h"
#endif  // __HOST_CONFIG_H__
