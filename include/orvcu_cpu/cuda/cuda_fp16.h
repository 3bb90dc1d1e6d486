// cpu backend: <cuda_fp16.h>, __half and __half2 with their conversions, arithmetic,
// comparisons and math (the types themselves are in orvcu_cpu/half.hpp).
#ifndef __CUDA_FP16_H__
#define __CUDA_FP16_H__
#define __CUDA_FP16_HPP__
#define __CUDA_FP16_TYPES_EXIST__

#include "cuda_runtime.h"
#include "../half.hpp"

#endif  // __CUDA_FP16_H__
