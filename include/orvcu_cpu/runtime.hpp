// cpu backend: the CUDA runtime calls, with the runtime's names, codes and meanings.
//
// Device memory is host memory that the runtime tracks; errors are pending per host thread;
// each host thread has a current device; a kernel launch runs the whole grid before it
// returns, so every stream's work runs in issue order when it is issued (a valid schedule of
// a stream). A failing call returns its code and makes it the calling thread's pending error.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <cstddef>
#include <cstdint>

// -- Error codes, numbered as the CUDA runtime numbers them --
enum cudaError {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidPitchValue = 12,
    cudaErrorInvalidSymbol = 13,
    cudaErrorInvalidHostPointer = 16,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInvalidDeviceFunction = 98,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorNotReady = 600,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchOutOfResources = 701,
    cudaErrorAssert = 710,
    cudaErrorLaunchFailure = 719,
    cudaErrorCooperativeLaunchTooLarge = 720,
    cudaErrorNotSupported = 801,
    cudaErrorUnknown = 999
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

// -- Streams and events: opaque handles with tracked lifetimes --
typedef struct CUstream_st* cudaStream_t;  // null: the default stream
typedef struct CUevent_st* cudaEvent_t;

#define cudaStreamDefault 0x00
#define cudaStreamNonBlocking 0x01
#define cudaEventDefault 0x00
#define cudaEventBlockingSync 0x01
#define cudaEventDisableTiming 0x02
#define cudaHostAllocDefault 0x00
#define cudaHostAllocPortable 0x01
#define cudaHostAllocMapped 0x02
#define cudaHostAllocWriteCombined 0x04
#define cudaMemAttachGlobal 0x01
#define cudaMemAttachHost 0x02
#define cudaMemAttachSingle 0x04
#define cudaCpuDeviceId ((int)-1)

enum cudaMemLocationType {
    cudaMemLocationTypeInvalid = 0,
    cudaMemLocationTypeDevice = 1,
    cudaMemLocationTypeHost = 2
};
struct cudaMemLocation {
    cudaMemLocationType type;
    int id;
};

// -- Device description --
struct cudaDeviceProp {
    char name[256];              // says that it is the cpu backend
    std::size_t totalGlobalMem;  // the simulated capacity
    std::size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    std::size_t memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;  // kHz
    std::size_t totalConstMem;
    int major, minor;         // compute capability
    int multiProcessorCount;  // the worker count
    int concurrentKernels;
    int memoryBusWidth;
    int l2CacheSize;
    int maxThreadsPerMultiProcessor;
    int unifiedAddressing;
    int managedMemory;
    int concurrentManagedAccess;
    int cooperativeLaunch;
    std::size_t sharedMemPerMultiprocessor;
    int regsPerMultiprocessor;
    std::size_t sharedMemPerBlockOptin;
    int integrated;
    int canMapHostMemory;
};

enum cudaDeviceAttr {
    cudaDevAttrMaxThreadsPerBlock = 1,
    cudaDevAttrMaxBlockDimX = 2,
    cudaDevAttrMaxBlockDimY = 3,
    cudaDevAttrMaxBlockDimZ = 4,
    cudaDevAttrMaxGridDimX = 5,
    cudaDevAttrMaxGridDimY = 6,
    cudaDevAttrMaxGridDimZ = 7,
    cudaDevAttrMaxSharedMemoryPerBlock = 8,
    cudaDevAttrTotalConstantMemory = 9,
    cudaDevAttrWarpSize = 10,
    cudaDevAttrMaxPitch = 11,
    cudaDevAttrMaxRegistersPerBlock = 12,
    cudaDevAttrClockRate = 13,
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrConcurrentKernels = 31,
    cudaDevAttrGlobalMemoryBusWidth = 37,
    cudaDevAttrL2CacheSize = 38,
    cudaDevAttrMaxThreadsPerMultiProcessor = 39,
    cudaDevAttrUnifiedAddressing = 41,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76,
    cudaDevAttrMaxSharedMemoryPerMultiprocessor = 81,
    cudaDevAttrManagedMemory = 83,
    cudaDevAttrCooperativeLaunch = 95,
    cudaDevAttrMaxSharedMemoryPerBlockOptin = 97
};

struct cudaFuncAttributes {
    std::size_t sharedSizeBytes;  // static shared memory: not known to the host compiler, 0
    std::size_t constSizeBytes;
    std::size_t localSizeBytes;
    int maxThreadsPerBlock;
    int numRegs;
    int ptxVersion;
    int binaryVersion;
    int cacheModeCA;
    int maxDynamicSharedSizeBytes;
    int preferredShmemCarveout;
};

enum cudaFuncAttribute {
    cudaFuncAttributeMaxDynamicSharedMemorySize = 8,
    cudaFuncAttributePreferredSharedMemoryCarveout = 9
};

// -- Memory --
// Tracked allocation on the current device; beyond its capacity: cudaErrorMemoryAllocation and
// *devPtr null. Size 0 gives null and success.
cudaError_t cudaMalloc(void** devPtr, std::size_t size);
// Managed memory: tracked and counted like device memory, and usable from host code as well.
cudaError_t cudaMallocManaged(void** devPtr, std::size_t size,
                              unsigned int flags = cudaMemAttachGlobal);
// Null is a no-op; an address that is not a live device or managed allocation fails
// (cudaErrorInvalidValue).
cudaError_t cudaFree(void* devPtr);
// Page-locked host memory: tracked (not counted against the device), freed by cudaFreeHost only.
cudaError_t cudaMallocHost(void** ptr, std::size_t size);
cudaError_t cudaHostAlloc(void** ptr, std::size_t size, unsigned int flags);
cudaError_t cudaFreeHost(void* ptr);
// Rows of `width` bytes, each starting at a multiple of 256 bytes: *pitch >= width.
cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width,
                            std::size_t height);
cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total);

// Blocking copy, ordered after every grid still running on the current device. The device side
// must lie inside one live allocation, or nothing is copied (cudaErrorInvalidValue); an unknown
// kind gives cudaErrorInvalidMemcpyDirection.
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                         std::size_t width, std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, std::size_t count);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = nullptr);
cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count,
                            cudaStream_t stream = nullptr);
cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t stream);
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t stream);
// Managed memory is host memory here: these check their arguments and move nothing.
cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, cudaMemLocation location,
                                 unsigned int flags, cudaStream_t stream = nullptr);
cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, int dstDevice,
                                 cudaStream_t stream = nullptr);
cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr, std::size_t length = 0,
                                     unsigned int flags = cudaMemAttachSingle);

// -- Symbols: __constant__, __device__ and __managed__ variables are ordinary globals here --
// A symbol is the variable itself; count + offset must stay inside it (cudaErrorInvalidValue),
// and device memory or null is not a symbol (cudaErrorInvalidSymbol).
namespace orvcuda {
namespace cpurt {
namespace detail {
cudaError_t symbol_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                        const void* symbol, std::size_t symbol_size, std::size_t offset,
                        bool to_symbol);
// Makes `code` the calling thread's pending error and returns it.
cudaError_t fail(cudaError_t code);
// A grid of the current device stopped with `code` (a launch failure, an assert): it is the
// launching thread's pending error, and the next synchronising call on the device (from any
// host thread) returns it once, as a GPU reports a fault of an asynchronous grid.
void grid_failed(cudaError_t code);
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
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
template <class T>
inline cudaError_t cudaGetSymbolAddress(void** devPtr, const T& symbol) {
    if (devPtr == nullptr) return orvcuda::cpurt::detail::fail(cudaErrorInvalidValue);
    *devPtr = const_cast<void*>(static_cast<const void*>(&symbol));
    return cudaSuccess;
}

// -- Streams --
cudaError_t cudaStreamCreate(cudaStream_t* stream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
// Work runs when it is issued, so a live stream is always complete.
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamQuery(cudaStream_t stream);

// -- Events: a recorded event holds the time it was recorded, in real milliseconds --
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = nullptr);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
// Both events recorded and timed, else cudaErrorInvalidResourceHandle.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);

// -- Device --
// Waits for every grid still running on the current device, whichever host thread launched it.
cudaError_t cudaDeviceSynchronize();
// Frees every allocation, stream and event of the current device and clears the pending error.
cudaError_t cudaDeviceReset();
cudaError_t cudaGetLastError();  // the pending error, reset to cudaSuccess
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);
// Each host thread has its own current device (0 at first); an ordinal out of range fails
// with cudaErrorInvalidDevice and changes nothing.
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);

// -- Kernels --
namespace orvcuda {
namespace cpurt {
namespace detail {
cudaError_t func_get_attributes(cudaFuncAttributes* attr, const void* func);
cudaError_t func_set_attribute(const void* func, cudaFuncAttribute attr, int value);
cudaError_t occupancy_block_size(int* min_grid, int* block, const void* func,
                                 std::size_t dynamic_smem, int block_limit);
template <class F>
inline const void* func_key(F* f) {
    return reinterpret_cast<const void*>(f);
}
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
template <class F>
inline cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, F* func) {
    return orvcuda::cpurt::detail::func_get_attributes(attr,
                                                       orvcuda::cpurt::detail::func_key(func));
}
template <class F>
inline cudaError_t cudaFuncSetAttribute(F* func, cudaFuncAttribute attr, int value) {
    return orvcuda::cpurt::detail::func_set_attribute(orvcuda::cpurt::detail::func_key(func), attr,
                                                      value);
}
template <class F>
inline cudaError_t cudaOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, F* func,
                                                      std::size_t dynamicSMemSize = 0,
                                                      int blockSizeLimit = 0) {
    return orvcuda::cpurt::detail::occupancy_block_size(minGridSize, blockSize,
                                                        orvcuda::cpurt::detail::func_key(func),
                                                        dynamicSMemSize, blockSizeLimit);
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
template <class T>
inline cudaError_t cudaHostAlloc(T** ptr, std::size_t size, unsigned int flags) {
    return cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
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

namespace orvcuda {
namespace cpurt {

// -- Settings --
// Device count, per-device capacity and fiber stack size come from ROZIZADE3_CPU_DEVICES,
// ROZIZADE3_CPU_MEMORY and ROZIZADE3_CPU_STACK when the runtime is first used.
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
