#include "cuda_fp16.h"  // cpu backend: <cuda_fp16.hpp> is part of <cuda_fp16.h>
