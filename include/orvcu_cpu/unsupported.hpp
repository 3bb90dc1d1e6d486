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

// -- Runtime features the cpu backend does not offer: each call names itself and the feature --
// A type whose variables do not compile, with a message that names it.
#define ORVCU_UNSUPPORTED_TYPE(name, what)                                                      \
    namespace orvcuda {                                                                         \
    namespace cpurt {                                                                           \
    namespace detail {                                                                          \
    template <class T = void>                                                                   \
    struct name##_not_supported {                                                               \
        static_assert(unsupported<T>, #name ": " what " are not supported on the cpu backend"); \
    };                                                                                          \
    }                                                                                           \
    }                                                                                           \
    }                                                                                           \
    using name = orvcuda::cpurt::detail::name##_not_supported<>;
ORVCU_UNSUPPORTED_TYPE(cudaGraph_t, "graphs and stream capture")
ORVCU_UNSUPPORTED_TYPE(cudaGraphExec_t, "graphs and stream capture")
ORVCU_UNSUPPORTED_TYPE(cudaGraphNode_t, "graphs and stream capture")
ORVCU_UNSUPPORTED_TYPE(cudaIpcMemHandle_t, "memory and events shared between processes")
ORVCU_UNSUPPORTED_TYPE(cudaIpcEventHandle_t, "memory and events shared between processes")
ORVCU_UNSUPPORTED_TYPE(cudaExternalMemory_t, "external memory and semaphores")
ORVCU_UNSUPPORTED_TYPE(cudaExternalSemaphore_t, "external memory and semaphores")
ORVCU_UNSUPPORTED_TYPE(cudaGraphicsResource_t, "graphics interoperability resources")
#undef ORVCU_UNSUPPORTED_TYPE

// The arguments a capture takes, so that a call reaches the message that names it.
enum cudaStreamCaptureMode {
    cudaStreamCaptureModeGlobal = 0,
    cudaStreamCaptureModeThreadLocal = 1,
    cudaStreamCaptureModeRelaxed = 2
};

#define ORVCU_UNSUPPORTED_RUNTIME_CALL(name, what)                              \
    template <class... A>                                                       \
    inline cudaError_t name(A...) {                                             \
        static_assert(orvcuda::cpurt::detail::unsupported<A...>,                \
                      #name ": " what " are not supported on the cpu backend"); \
        return cudaErrorNotSupported;                                           \
    }
#define ORVCU_GRAPH_CALL(name) ORVCU_UNSUPPORTED_RUNTIME_CALL(name, "graphs and stream capture")
ORVCU_GRAPH_CALL(cudaStreamBeginCapture)
ORVCU_GRAPH_CALL(cudaStreamEndCapture)
ORVCU_GRAPH_CALL(cudaStreamIsCapturing)
ORVCU_GRAPH_CALL(cudaStreamGetCaptureInfo)
ORVCU_GRAPH_CALL(cudaThreadExchangeStreamCaptureMode)
ORVCU_GRAPH_CALL(cudaGraphCreate)
ORVCU_GRAPH_CALL(cudaGraphDestroy)
ORVCU_GRAPH_CALL(cudaGraphClone)
ORVCU_GRAPH_CALL(cudaGraphGetNodes)
ORVCU_GRAPH_CALL(cudaGraphAddKernelNode)
ORVCU_GRAPH_CALL(cudaGraphAddMemcpyNode)
ORVCU_GRAPH_CALL(cudaGraphAddMemsetNode)
ORVCU_GRAPH_CALL(cudaGraphAddHostNode)
ORVCU_GRAPH_CALL(cudaGraphAddEmptyNode)
ORVCU_GRAPH_CALL(cudaGraphAddDependencies)
ORVCU_GRAPH_CALL(cudaGraphInstantiate)
ORVCU_GRAPH_CALL(cudaGraphInstantiateWithFlags)
ORVCU_GRAPH_CALL(cudaGraphExecUpdate)
ORVCU_GRAPH_CALL(cudaGraphExecDestroy)
ORVCU_GRAPH_CALL(cudaGraphUpload)
ORVCU_GRAPH_CALL(cudaGraphLaunch)
#undef ORVCU_GRAPH_CALL
#define ORVCU_IPC_CALL(name) \
    ORVCU_UNSUPPORTED_RUNTIME_CALL(name, "memory and events shared between processes")
ORVCU_IPC_CALL(cudaIpcGetMemHandle)
ORVCU_IPC_CALL(cudaIpcOpenMemHandle)
ORVCU_IPC_CALL(cudaIpcCloseMemHandle)
ORVCU_IPC_CALL(cudaIpcGetEventHandle)
ORVCU_IPC_CALL(cudaIpcOpenEventHandle)
ORVCU_IPC_CALL(cudaMemPoolExportToShareableHandle)
ORVCU_IPC_CALL(cudaMemPoolImportFromShareableHandle)
ORVCU_IPC_CALL(cudaMemPoolExportPointer)
ORVCU_IPC_CALL(cudaMemPoolImportPointer)
#undef ORVCU_IPC_CALL
#define ORVCU_EXTERNAL_CALL(name) \
    ORVCU_UNSUPPORTED_RUNTIME_CALL(name, "external memory and semaphores")
ORVCU_EXTERNAL_CALL(cudaImportExternalMemory)
ORVCU_EXTERNAL_CALL(cudaExternalMemoryGetMappedBuffer)
ORVCU_EXTERNAL_CALL(cudaExternalMemoryGetMappedMipmappedArray)
ORVCU_EXTERNAL_CALL(cudaDestroyExternalMemory)
ORVCU_EXTERNAL_CALL(cudaImportExternalSemaphore)
ORVCU_EXTERNAL_CALL(cudaSignalExternalSemaphoresAsync)
ORVCU_EXTERNAL_CALL(cudaWaitExternalSemaphoresAsync)
ORVCU_EXTERNAL_CALL(cudaDestroyExternalSemaphore)
#undef ORVCU_EXTERNAL_CALL
ORVCU_UNSUPPORTED_RUNTIME_CALL(cudaLaunchCooperativeKernelMultiDevice,
                               "cooperative launches over several devices")
#define ORVCU_GRAPHICS_CALL(name) \
    ORVCU_UNSUPPORTED_RUNTIME_CALL(name, "graphics interoperability resources")
ORVCU_GRAPHICS_CALL(cudaGraphicsMapResources)
ORVCU_GRAPHICS_CALL(cudaGraphicsUnmapResources)
ORVCU_GRAPHICS_CALL(cudaGraphicsResourceGetMappedPointer)
ORVCU_GRAPHICS_CALL(cudaGraphicsUnregisterResource)
ORVCU_GRAPHICS_CALL(cudaGraphicsGLRegisterBuffer)
#undef ORVCU_GRAPHICS_CALL
#undef ORVCU_UNSUPPORTED_RUNTIME_CALL
