// cpu backend: what it does not support fails to compile, naming itself, never silently.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

namespace orvcuda {
namespace cpurt {
namespace detail {
template <class...>
constexpr bool unsupported = false;
// Declared only: a variable, parameter or member of this type does not compile.
template <class Tag>
struct not_supported_on_the_cpu_backend;
struct textures_and_surfaces;
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

// -- Textures and surfaces --
using cudaTextureObject_t = orvcuda::cpurt::detail::not_supported_on_the_cpu_backend<
    orvcuda::cpurt::detail::textures_and_surfaces>;
using cudaSurfaceObject_t = cudaTextureObject_t;
using cudaArray_t = cudaTextureObject_t*;

#define ORVCU_UNSUPPORTED_CALL(name)                                                         \
    template <class... A>                                                                    \
    inline int name(A...) {                                                                  \
        static_assert(orvcuda::cpurt::detail::unsupported<A...>,                             \
                      #name ": textures and surfaces are not supported on the cpu backend"); \
        return 0;                                                                            \
    }
ORVCU_UNSUPPORTED_CALL(tex1Dfetch)
ORVCU_UNSUPPORTED_CALL(tex1D)
ORVCU_UNSUPPORTED_CALL(tex2D)
ORVCU_UNSUPPORTED_CALL(tex3D)
ORVCU_UNSUPPORTED_CALL(tex2DLod)
ORVCU_UNSUPPORTED_CALL(surf1Dread)
ORVCU_UNSUPPORTED_CALL(surf2Dread)
ORVCU_UNSUPPORTED_CALL(surf3Dread)
ORVCU_UNSUPPORTED_CALL(surf1Dwrite)
ORVCU_UNSUPPORTED_CALL(surf2Dwrite)
ORVCU_UNSUPPORTED_CALL(surf3Dwrite)
ORVCU_UNSUPPORTED_CALL(cudaCreateTextureObject)
ORVCU_UNSUPPORTED_CALL(cudaDestroyTextureObject)
ORVCU_UNSUPPORTED_CALL(cudaCreateSurfaceObject)
ORVCU_UNSUPPORTED_CALL(cudaDestroySurfaceObject)
ORVCU_UNSUPPORTED_CALL(cudaMallocArray)
ORVCU_UNSUPPORTED_CALL(cudaMemcpyToArray)
ORVCU_UNSUPPORTED_CALL(cudaMemcpy2DToArray)
#undef ORVCU_UNSUPPORTED_CALL
