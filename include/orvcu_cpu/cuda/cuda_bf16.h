// cpu backend: <cuda_bf16.h>, __nv_bfloat16 and __nv_bfloat162 with their conversions,
// arithmetic, comparisons and math (the types themselves are in orvcu_cpu/bf16.hpp).
#ifndef __CUDA_BF16_H__
#define __CUDA_BF16_H__
#define __CUDA_BF16_HPP__
#define __CUDA_BF16_TYPES_EXIST__

#include "cuda_runtime.h"
#include "../bf16.hpp"

#endif  // __CUDA_BF16_H__
