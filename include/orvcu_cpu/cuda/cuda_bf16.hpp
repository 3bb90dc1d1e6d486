#include "cuda_bf16.h"  // cpu backend: <cuda_bf16.hpp> is part of <cuda_bf16.h>
