/* cpu backend: <cuda_runtime_api.h>, the runtime calls with C linkage, as a GPU's runtime
 * declares them. Valid C (C11) and C++; a C++ source that includes it gets the whole of
 * <cuda_runtime.h> (the kernel language, the templates and overloads) as well.
 *
 * Device memory is host memory that the runtime tracks; errors are pending per host thread;
 * each host thread has a current device; a kernel launch runs the whole grid before it
 * returns, so every stream's work runs in issue order when it is issued (a valid schedule of
 * a stream). A failing call returns its code and makes it the calling thread's pending
 * error. */
#ifndef __CUDA_RUNTIME_API_H__
#if defined(__cplusplus) && !defined(ORVCU_PLATFORM_INSIDE)
#include "cuda_runtime.h"
#else
#define __CUDA_RUNTIME_API_H__

#define CUDART_VERSION 13000

#include <stddef.h>

#include "driver_types.h"
#include "vector_types.h"

#if defined(__cplusplus)
#define ORVCU_DEFAULT(value) = value
#define ORVCU_C_BEGIN extern "C" {
#define ORVCU_C_END }
#else
#define ORVCU_DEFAULT(value)
#define ORVCU_C_BEGIN
#define ORVCU_C_END
#endif
#define ORVCU_REMOVED(current) \
    __attribute__((deprecated("removed from the CUDA runtime: use " current)))

ORVCU_C_BEGIN

/* -- Memory -- */
/* Tracked allocation on the current device; beyond its capacity: cudaErrorMemoryAllocation and
 * *devPtr null. Size 0 gives null and success. */
cudaError_t cudaMalloc(void** devPtr, size_t size);
/* Managed memory: tracked and counted like device memory, and usable from host code as well. */
cudaError_t cudaMallocManaged(void** devPtr, size_t size,
                              unsigned int flags ORVCU_DEFAULT(cudaMemAttachGlobal));
/* Null is a no-op; an address that is not a live device or managed allocation fails
 * (cudaErrorInvalidValue). */
cudaError_t cudaFree(void* devPtr);
/* Page-locked host memory: tracked (not counted against the device), freed by cudaFreeHost
 * only. Every flag is accepted and remembered (cudaHostGetFlags); host memory is always
 * mapped, at its own address. */
cudaError_t cudaMallocHost(void** ptr, size_t size);
cudaError_t cudaHostAlloc(void** ptr, size_t size, unsigned int flags);
cudaError_t cudaFreeHost(void* ptr);
/* Host memory the caller owns, page-locked as far as the runtime knows; it may not overlap
 * another registered range or a tracked allocation (cudaErrorHostMemoryAlreadyRegistered). */
cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags);
cudaError_t cudaHostUnregister(void* ptr);
/* The device address of page-locked or registered host memory: the same address. */
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);
cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost);
/* Rows of `width` bytes, each starting at a multiple of 256 bytes: *pitch >= width. */
cudaError_t cudaMallocPitch(void** devPtr, size_t* pitch, size_t width, size_t height);
cudaError_t cudaMemGetInfo(size_t* free, size_t* total);
/* What the runtime knows of an address; an untracked one is cudaMemoryTypeUnregistered. */
cudaError_t cudaPointerGetAttributes(struct cudaPointerAttributes* attributes, const void* ptr);

/* Blocking copy, ordered after every grid still running on the current device. The device side
 * must lie inside one live allocation, or nothing is copied (cudaErrorInvalidValue); an unknown
 * kind gives cudaErrorInvalidMemcpyDirection. */
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                         size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, size_t count);
cudaError_t cudaMemset(void* devPtr, int value, size_t count);
cudaError_t cudaMemset2D(void* devPtr, size_t pitch, int value, size_t width, size_t height);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream ORVCU_DEFAULT(0));
cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch,
                              size_t width, size_t height, cudaMemcpyKind kind,
                              cudaStream_t stream ORVCU_DEFAULT(0));
cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice,
                                size_t count, cudaStream_t stream ORVCU_DEFAULT(0));
cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count,
                            cudaStream_t stream ORVCU_DEFAULT(0));
cudaError_t cudaMemset2DAsync(void* devPtr, size_t pitch, int value, size_t width, size_t height,
                              cudaStream_t stream ORVCU_DEFAULT(0));
/* From the current memory pool of the current device. */
cudaError_t cudaMallocAsync(void** devPtr, size_t size, cudaStream_t stream);
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t stream);
/* Managed memory is host memory here: these check their arguments and move nothing. */
cudaError_t cudaMemPrefetchAsync(const void* devPtr, size_t count, struct cudaMemLocation location,
                                 unsigned int flags, cudaStream_t stream ORVCU_DEFAULT(0));
cudaError_t cudaMemAdvise(const void* devPtr, size_t count, cudaMemoryAdvise advice,
                          struct cudaMemLocation location);
cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr,
                                     size_t length ORVCU_DEFAULT(0),
                                     unsigned int flags ORVCU_DEFAULT(cudaMemAttachSingle));

/* -- Memory pools: each device has a default pool, which is its current pool at first. A
 * pool hands out tracked device memory and keeps none back when it is freed (its reserved
 * memory is what is in use). -- */
cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device);
cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* memPool, int device);
cudaError_t cudaDeviceSetMemPool(int device, cudaMemPool_t memPool);
cudaError_t cudaMemPoolCreate(cudaMemPool_t* memPool, const struct cudaMemPoolProps* poolProps);
cudaError_t cudaMemPoolDestroy(cudaMemPool_t memPool);
cudaError_t cudaMallocFromPoolAsync(void** ptr, size_t size, cudaMemPool_t memPool,
                                    cudaStream_t stream);
cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value);
cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value);
cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, size_t minBytesToKeep);

/* -- Streams: queues, each run in order by an executor thread of its own; the legacy stream
 * and blocking streams wait for each other's earlier work. Priorities change nothing: the
 * range is [0, 0]. -- */
cudaError_t cudaStreamCreate(cudaStream_t* stream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags);
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* stream, unsigned int flags, int priority);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamQuery(cudaStream_t stream);
cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags);
cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority);
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority);
/* The stream's later work waits until the stream of the event's last record reaches it. */
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event,
                                unsigned int flags ORVCU_DEFAULT(0));
/* Run by the stream's executor in stream order; the callback gets the error a stopped grid
 * left on the device (cudaSuccess if none). */
cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback,
                                  void* userData, unsigned int flags);
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData);

/* -- Events: a record holds the real time at which its stream reached it, in milliseconds -- */
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream ORVCU_DEFAULT(0));
cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream ORVCU_DEFAULT(0),
                                     unsigned int flags ORVCU_DEFAULT(0));
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
/* Both events recorded and timed, else cudaErrorInvalidResourceHandle. */
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);

/* -- Device -- */
/* Waits for every grid still running on the current device, whichever host thread launched it.
 */
cudaError_t cudaDeviceSynchronize(void);
/* Frees every allocation, stream, event and pool of the current device, forgets its flags and
 * configuration, and clears the pending error. */
cudaError_t cudaDeviceReset(void);
cudaError_t cudaGetLastError(void); /* the pending error, reset to cudaSuccess */
cudaError_t cudaPeekAtLastError(void);
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);
/* Each host thread has its own current device (0 at first); an ordinal out of range fails
 * with cudaErrorInvalidDevice and changes nothing. */
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);
/* Every device is alike: the current one, or 0. */
cudaError_t cudaChooseDevice(int* device, const struct cudaDeviceProp* prop);
cudaError_t cudaGetDeviceProperties(struct cudaDeviceProp* prop, int device);
/* Every attribute is its cudaDeviceProp field (cudaDevAttrMaxPitch at most INT_MAX). */
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device);
/* The current device's flags: a schedule (at most one of Spin, Yield, BlockingSync),
 * cudaDeviceMapHost, cudaDeviceLmemResizeToMax; remembered, nothing else changes. */
cudaError_t cudaSetDeviceFlags(unsigned int flags);
cudaError_t cudaGetDeviceFlags(unsigned int* flags);
/* cudaLimitStackSize is the stack of a GPU thread that waits at a barrier (at least 16 KiB, at
 * most 1 GiB); the other limits are checked and remembered. */
cudaError_t cudaDeviceSetLimit(cudaLimit limit, size_t value);
cudaError_t cudaDeviceGetLimit(size_t* pValue, cudaLimit limit);
/* Devices share the host's memory: each reaches every other one, none reaches itself. */
cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice);
cudaError_t cudaDeviceGetP2PAttribute(int* value, cudaDeviceP2PAttr attr, int srcDevice,
                                      int dstDevice);
cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags);
cudaError_t cudaDeviceDisablePeerAccess(int peerDevice);
cudaError_t cudaDriverGetVersion(int* driverVersion);
cudaError_t cudaRuntimeGetVersion(int* runtimeVersion);

/* -- Kernels -- */
cudaError_t cudaFuncGetAttributes(struct cudaFuncAttributes* attr, const void* func);
cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value);
/* Blocks of `blockSize` threads that fit one multiprocessor at once, by its threads, blocks and
 * shared memory; 0 when the block cannot run at all. */
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func,
                                                          int blockSize, size_t dynamicSMemSize);
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func,
                                                                   int blockSize,
                                                                   size_t dynamicSMemSize,
                                                                   unsigned int flags);
/* The kernel's address as a plain pointer reaches only a kernel the program has launched
 * before (with orvcuda::launch or cudaLaunchKernel's typed form) or registered
 * (orvcuda::cpurt::register_kernel): C++ alone knows its parameter types. Others fail with
 * cudaErrorInvalidDeviceFunction. */
cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                             size_t sharedMem ORVCU_DEFAULT(0),
                             cudaStream_t stream ORVCU_DEFAULT(0));

/* -- Removed from the runtime, still working -- */
ORVCU_REMOVED("cudaDeviceSynchronize") cudaError_t cudaThreadSynchronize(void);
ORVCU_REMOVED("cudaDeviceReset") cudaError_t cudaThreadExit(void);
ORVCU_REMOVED("cudaDeviceSetLimit")
cudaError_t cudaThreadSetLimit(cudaLimit limit, size_t value);
ORVCU_REMOVED("cudaDeviceGetLimit")
cudaError_t cudaThreadGetLimit(size_t* pValue, cudaLimit limit);
ORVCU_REMOVED("cudaDeviceSetCacheConfig")
cudaError_t cudaThreadSetCacheConfig(cudaFuncCache cacheConfig);
ORVCU_REMOVED("cudaDeviceGetCacheConfig")
cudaError_t cudaThreadGetCacheConfig(cudaFuncCache* pCacheConfig);
/* The cache and bank configurations: checked and remembered, nothing else changes. */
ORVCU_REMOVED("cudaFuncSetAttribute with cudaFuncAttributePreferredSharedMemoryCarveout")
cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig);
ORVCU_REMOVED("cudaFuncSetAttribute with cudaFuncAttributePreferredSharedMemoryCarveout")
cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig);
ORVCU_REMOVED("cudaFuncGetAttributes (preferredShmemCarveout)")
cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* pCacheConfig);
ORVCU_REMOVED("no call: shared memory banks are four bytes wide")
cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config);
ORVCU_REMOVED("no call: shared memory banks are four bytes wide")
cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* pConfig);
ORVCU_REMOVED("no call: shared memory banks are four bytes wide")
cudaError_t cudaFuncSetSharedMemConfig(const void* func, cudaSharedMemConfig config);

ORVCU_C_END

#endif /* C or inside the platform header */
#endif /* __CUDA_RUNTIME_API_H__ */
