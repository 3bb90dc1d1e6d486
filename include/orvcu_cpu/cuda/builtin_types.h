/* cpu backend: <builtin_types.h>, the runtime's types and the vector types. */
#ifndef __BUILTIN_TYPES_H__
#define __BUILTIN_TYPES_H__

#include "device_types.h"
#include "vector_types.h"
#include "cuda_runtime_api.h"

#endif /* __BUILTIN_TYPES_H__ */
