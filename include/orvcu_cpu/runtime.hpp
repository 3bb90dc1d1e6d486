// cpu backend: the CUDA runtime calls, with the runtime's names, codes and meanings. The calls
// themselves, with C linkage, are in cuda/cuda_runtime_api.h; here are the C++ forms (overloads
// and templates) and the library's own settings and bookkeeping.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <cstddef>
#include <cstdint>

// The C part: types, codes and the calls with C linkage.
#include "cuda/cuda_runtime_api.h"

// -- C++ forms: overloads, templates, default arguments --
namespace orvcuda {
namespace cpurt {
namespace detail {
// A symbol is the variable itself; count + offset must stay inside it (cudaErrorInvalidValue),
// and device memory or null is not a symbol (cudaErrorInvalidSymbol).
cudaError_t symbol_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                        const void* symbol, std::size_t symbol_size, std::size_t offset,
                        bool to_symbol);
bool stream_ok(cudaStream_t stream);  // below
// Makes `code` the calling thread's pending error and returns it.
cudaError_t fail(cudaError_t code);
// Sets the calling thread's pending error to `code` and returns the one it replaces.
cudaError_t exchange_pending(cudaError_t code);
// A grid of the current device stopped with `code` (a launch failure, an assert): every
// synchronising call on the device (from any host thread) returns it from then on, until
// cudaDeviceReset, as a GPU reports a fault of an asynchronous grid.
void grid_failed(cudaError_t code);
template <class F>
inline const void* func_key(F* f) {
    return reinterpret_cast<const void*>(f);
}
cudaError_t occupancy_block_size(int* min_grid, int* block, const void* func,
                                 std::size_t dynamic_smem, int block_limit);
// A launch from an array of pointers to the arguments, which the kernel's own type reads.
template <class... P>
cudaError_t launch_with_args(void (*kernel)(P...), dim3 grid, dim3 block, void** args,
                             std::size_t shared_bytes, cudaStream_t stream);
// The launcher that cudaLaunchKernel's plain-pointer form finds for a kernel launched before.
using erased_launcher = cudaError_t (*)(const void* func, dim3 grid, dim3 block, void** args,
                                        std::size_t shared_bytes, cudaStream_t stream);
void remember_kernel(const void* func, erased_launcher launcher);
// cudaMemPrefetchAsync to a device number (cudaCpuDeviceId: the host).
cudaError_t prefetch_to_device(const void* p, std::size_t count, int device, cudaStream_t s);
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

// -- Symbols: __constant__, __device__ and __managed__ variables are ordinary globals here --
template <class T>
inline cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, std::size_t count,
                                      std::size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
    return orvcuda::cpurt::detail::symbol_copy(nullptr, src, count, kind, &symbol, sizeof(T),
                                               offset, true);
}
template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, std::size_t count,
                                        std::size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    return orvcuda::cpurt::detail::symbol_copy(dst, nullptr, count, kind, &symbol, sizeof(T),
                                               offset, false);
}
// A symbol is ordinary host memory: the copy is the blocking one, after the stream is checked.
template <class T>
inline cudaError_t cudaMemcpyToSymbolAsync(const T& symbol, const void* src, std::size_t count,
                                           std::size_t offset = 0,
                                           cudaMemcpyKind kind = cudaMemcpyHostToDevice,
                                           cudaStream_t stream = nullptr) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    return cudaMemcpyToSymbol(symbol, src, count, offset, kind);
}
template <class T>
inline cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const T& symbol, std::size_t count,
                                             std::size_t offset = 0,
                                             cudaMemcpyKind kind = cudaMemcpyDeviceToHost,
                                             cudaStream_t stream = nullptr) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    return cudaMemcpyFromSymbol(dst, symbol, count, offset, kind);
}
template <class T>
inline cudaError_t cudaGetSymbolAddress(void** devPtr, const T& symbol) {
    if (devPtr == nullptr) return orvcuda::cpurt::detail::fail(cudaErrorInvalidValue);
    *devPtr = const_cast<void*>(static_cast<const void*>(&symbol));
    return cudaSuccess;
}
template <class T>
inline cudaError_t cudaGetSymbolSize(std::size_t* size, const T&) {
    if (size == nullptr) return orvcuda::cpurt::detail::fail(cudaErrorInvalidValue);
    *size = sizeof(T);
    return cudaSuccess;
}

// -- Memory: the forms with a device number (before CUDA 13) --
inline cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, int dstDevice,
                                        cudaStream_t stream = nullptr) {
    return orvcuda::cpurt::detail::prefetch_to_device(devPtr, count, dstDevice, stream);
}
inline cudaError_t cudaMemAdvise(const void* devPtr, std::size_t count, cudaMemoryAdvise advice,
                                 int device) {
    cudaMemLocation where;
    where.type = device == cudaCpuDeviceId ? cudaMemLocationTypeHost : cudaMemLocationTypeDevice;
    where.id = device;
    return cudaMemAdvise(devPtr, count, advice, where);
}

template <class T>
inline cudaError_t cudaMalloc(T** devPtr, std::size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
template <class T>
inline cudaError_t cudaMallocManaged(T** devPtr, std::size_t size,
                                     unsigned int flags = cudaMemAttachGlobal) {
    return cudaMallocManaged(reinterpret_cast<void**>(devPtr), size, flags);
}
template <class T>
inline cudaError_t cudaMallocHost(T** ptr, std::size_t size) {
    return cudaMallocHost(reinterpret_cast<void**>(ptr), size);
}
// The C++ form with flags.
inline cudaError_t cudaMallocHost(void** ptr, std::size_t size, unsigned int flags) {
    return cudaHostAlloc(ptr, size, flags);
}
template <class T>
inline cudaError_t cudaHostAlloc(T** ptr, std::size_t size, unsigned int flags) {
    return cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}
template <class T>
inline cudaError_t cudaHostGetDevicePointer(T** pDevice, void* pHost, unsigned int flags) {
    return cudaHostGetDevicePointer(reinterpret_cast<void**>(pDevice), pHost, flags);
}
template <class T>
inline cudaError_t cudaMallocPitch(T** devPtr, std::size_t* pitch, std::size_t width,
                                   std::size_t height) {
    return cudaMallocPitch(reinterpret_cast<void**>(devPtr), pitch, width, height);
}
template <class T>
inline cudaError_t cudaMallocAsync(T** devPtr, std::size_t size, cudaStream_t stream) {
    return cudaMallocAsync(reinterpret_cast<void**>(devPtr), size, stream);
}
template <class T>
inline cudaError_t cudaMallocAsync(T** devPtr, std::size_t size, cudaMemPool_t pool,
                                   cudaStream_t stream) {
    return cudaMallocFromPoolAsync(reinterpret_cast<void**>(devPtr), size, pool, stream);
}
template <class T>
inline cudaError_t cudaMallocFromPoolAsync(T** ptr, std::size_t size, cudaMemPool_t pool,
                                           cudaStream_t stream) {
    return cudaMallocFromPoolAsync(reinterpret_cast<void**>(ptr), size, pool, stream);
}

// -- Kernels, by their own pointers --
template <class F>
inline cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, F* func) {
    return cudaFuncGetAttributes(attr, orvcuda::cpurt::detail::func_key(func));
}
template <class F>
inline cudaError_t cudaFuncSetAttribute(F* func, cudaFuncAttribute attr, int value) {
    return cudaFuncSetAttribute(orvcuda::cpurt::detail::func_key(func), attr, value);
}
template <class F>
ORVCU_REMOVED("cudaFuncSetAttribute with cudaFuncAttributePreferredSharedMemoryCarveout")
inline cudaError_t cudaFuncSetCacheConfig(F* func, cudaFuncCache cacheConfig) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return cudaFuncSetCacheConfig(orvcuda::cpurt::detail::func_key(func), cacheConfig);
#pragma GCC diagnostic pop
}
template <class F>
ORVCU_REMOVED("no call: shared memory banks are four bytes wide")
inline cudaError_t cudaFuncSetSharedMemConfig(F* func, cudaSharedMemConfig config) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return cudaFuncSetSharedMemConfig(orvcuda::cpurt::detail::func_key(func), config);
#pragma GCC diagnostic pop
}
template <class F>
inline cudaError_t cudaOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, F* func,
                                                      std::size_t dynamicSMemSize = 0,
                                                      int blockSizeLimit = 0) {
    return orvcuda::cpurt::detail::occupancy_block_size(minGridSize, blockSize,
                                                        orvcuda::cpurt::detail::func_key(func),
                                                        dynamicSMemSize, blockSizeLimit);
}
template <class F>
inline cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, F* func,
                                                                 int blockSize,
                                                                 std::size_t dynamicSMemSize) {
    return cudaOccupancyMaxActiveBlocksPerMultiprocessor(
        numBlocks, orvcuda::cpurt::detail::func_key(func), blockSize, dynamicSMemSize);
}
template <class F>
inline cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
    int* numBlocks, F* func, int blockSize, std::size_t dynamicSMemSize, unsigned int flags) {
    return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
        numBlocks, orvcuda::cpurt::detail::func_key(func), blockSize, dynamicSMemSize, flags);
}
// args[i] points to the kernel's i-th argument, of the type of its i-th parameter. The
// configuration's error is returned (and pending), as for a launch with <<< >>>.
template <class... P>
inline cudaError_t cudaLaunchKernel(void (*kernel)(P...), dim3 gridDim, dim3 blockDim, void** args,
                                    std::size_t sharedMem = 0, cudaStream_t stream = nullptr) {
    return orvcuda::cpurt::detail::launch_with_args(kernel, gridDim, blockDim, args, sharedMem,
                                                    stream);
}

namespace orvcuda {
namespace cpurt {

// -- Settings --
// Device count, per-device capacity and fiber stack size come from ROZIZADE3_CPU_DEVICES,
// ROZIZADE3_CPU_MEMORY and ROZIZADE3_CPU_STACK when the runtime is first used;
// cudaDeviceSetLimit(cudaLimitStackSize) changes the stack size after that.
constexpr int default_device_count = 1;
constexpr std::uint64_t default_device_memory = 8ull << 30;        // 8 GiB per simulated device
constexpr std::size_t shared_memory_per_block = 48 * 1024;         // what a launch gets by default
constexpr std::size_t shared_memory_per_block_optin = 227 * 1024;  // the most it can ask for

int device_count();
std::uint64_t device_capacity();
// Re-reads the variables (tests use it after changing the environment). A malformed value
// prints one line on standard output and the default is used. Live allocations stay valid.
void configure_from_environment();
// Workers a grid runs on: OMP_NUM_THREADS, or every core.
int worker_count();

// -- Bookkeeping --
std::size_t live_allocations();  // device, managed and page-locked host allocations
std::uint64_t live_bytes();      // device and managed bytes, all devices
std::uint64_t live_bytes(int device);
std::size_t live_streams();
std::size_t live_events();
// Device that holds the allocation containing p, or -1 when p is not device memory.
int device_of(const void* p);

// -- Fault injection (per host thread) --
// The n-th next allocation (n = 1: the very next) fails with cudaErrorMemoryAllocation; the
// n-th next copy fails with `code`. n <= 0 cancels the pending injection.
void fail_nth_allocation(int n);
void fail_nth_copy(int n, cudaError_t code = cudaErrorInvalidValue);
void clear_faults();
// Forgets the current device's sticky error (from a stopped grid) without a cudaDeviceReset:
// for tests that stop grids on purpose. The cpu backend contains a grid's faults, so its memory
// and objects stay valid.
void clear_grid_error();
// The n-th next worker thread this host thread's team starts fails to start, as when the
// system has no thread left; grids then run on the workers it has.
void fail_nth_worker_start(int n);
// Allocation and copy calls made by this host thread so far; a failure sweep uses them to
// find every site of a routine.
std::uint64_t allocation_calls();
std::uint64_t copy_calls();

namespace detail {
// True for the default stream and for live streams; otherwise sets the error.
bool stream_ok(cudaStream_t stream);
}  // namespace detail

}  // namespace cpurt
}  // namespace orvcuda
