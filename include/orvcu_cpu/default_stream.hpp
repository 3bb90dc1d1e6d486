// cpu backend: the per-thread default stream for a translation unit that defines
// CUDA_API_PER_THREAD_DEFAULT_STREAM before the runtime's headers (nvcc's --default-stream
// per-thread, which rozizade3-cxx maps to it). There the stream 0 of the stream calls and of
// <<< >>> launches is the calling thread's own stream (cudaStreamPerThread); cudaStreamLegacy
// still names the legacy stream. As with the toolkit, the calls are renamed to forms of this
// unit's own, so that units built either way link together. orvcuda::launch keeps the legacy
// stream for its stream 0.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#if defined(CUDA_API_PER_THREAD_DEFAULT_STREAM)

namespace orvcuda {
namespace cpurt {
namespace per_thread {
inline cudaStream_t own(cudaStream_t s) { return s == nullptr ? cudaStreamPerThread : s; }

inline cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count,
                                   cudaMemcpyKind kind, cudaStream_t stream = 0) {
    return ::cudaMemcpyAsync(dst, src, count, kind, own(stream));
}
inline cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src,
                                     std::size_t spitch, std::size_t width, std::size_t height,
                                     cudaMemcpyKind kind, cudaStream_t stream = 0) {
    return ::cudaMemcpy2DAsync(dst, dpitch, src, spitch, width, height, kind, own(stream));
}
inline cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice,
                                       std::size_t count, cudaStream_t stream = 0) {
    return ::cudaMemcpyPeerAsync(dst, dstDevice, src, srcDevice, count, own(stream));
}
inline cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count,
                                   cudaStream_t stream = 0) {
    return ::cudaMemsetAsync(devPtr, value, count, own(stream));
}
inline cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width,
                                     std::size_t height, cudaStream_t stream = 0) {
    return ::cudaMemset2DAsync(devPtr, pitch, value, width, height, own(stream));
}
inline cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    return ::cudaStreamSynchronize(own(stream));
}
inline cudaError_t cudaStreamQuery(cudaStream_t stream) { return ::cudaStreamQuery(own(stream)); }
inline cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags) {
    return ::cudaStreamGetFlags(own(stream), flags);
}
inline cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority) {
    return ::cudaStreamGetPriority(own(stream), priority);
}
inline cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event,
                                       unsigned int flags = 0) {
    return ::cudaStreamWaitEvent(own(stream), event, flags);
}
inline cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback,
                                         void* userData, unsigned int flags) {
    return ::cudaStreamAddCallback(own(stream), callback, userData, flags);
}
inline cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
    return ::cudaLaunchHostFunc(own(stream), fn, userData);
}
inline cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = 0) {
    return ::cudaEventRecord(event, own(stream));
}
inline cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream = 0,
                                            unsigned int flags = 0) {
    return ::cudaEventRecordWithFlags(event, own(stream), flags);
}
inline cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                    std::size_t sharedMem = 0, cudaStream_t stream = 0) {
    return ::cudaLaunchKernel(func, gridDim, blockDim, args, sharedMem, own(stream));
}
template <class... P>
inline cudaError_t cudaLaunchKernel(void (*kernel)(P...), dim3 gridDim, dim3 blockDim, void** args,
                                    std::size_t sharedMem = 0, cudaStream_t stream = 0) {
    return ::cudaLaunchKernel(kernel, gridDim, blockDim, args, sharedMem, own(stream));
}
}  // namespace per_thread

namespace detail {
inline launch_site launch_at_per_thread(dim3 grid, dim3 block, std::size_t shared_bytes = 0,
                                        cudaStream_t stream = nullptr) {
    return launch_at(grid, block, shared_bytes, per_thread::own(stream));
}
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

#define cudaMemcpyAsync orvcuda::cpurt::per_thread::cudaMemcpyAsync
#define cudaMemcpy2DAsync orvcuda::cpurt::per_thread::cudaMemcpy2DAsync
#define cudaMemcpyPeerAsync orvcuda::cpurt::per_thread::cudaMemcpyPeerAsync
#define cudaMemsetAsync orvcuda::cpurt::per_thread::cudaMemsetAsync
#define cudaMemset2DAsync orvcuda::cpurt::per_thread::cudaMemset2DAsync
#define cudaStreamSynchronize orvcuda::cpurt::per_thread::cudaStreamSynchronize
#define cudaStreamQuery orvcuda::cpurt::per_thread::cudaStreamQuery
#define cudaStreamGetFlags orvcuda::cpurt::per_thread::cudaStreamGetFlags
#define cudaStreamGetPriority orvcuda::cpurt::per_thread::cudaStreamGetPriority
#define cudaStreamWaitEvent orvcuda::cpurt::per_thread::cudaStreamWaitEvent
#define cudaStreamAddCallback orvcuda::cpurt::per_thread::cudaStreamAddCallback
#define cudaLaunchHostFunc orvcuda::cpurt::per_thread::cudaLaunchHostFunc
#define cudaEventRecord orvcuda::cpurt::per_thread::cudaEventRecord
#define cudaEventRecordWithFlags orvcuda::cpurt::per_thread::cudaEventRecordWithFlags
#define cudaLaunchKernel orvcuda::cpurt::per_thread::cudaLaunchKernel
#define launch_at launch_at_per_thread

#endif  // CUDA_API_PER_THREAD_DEFAULT_STREAM
