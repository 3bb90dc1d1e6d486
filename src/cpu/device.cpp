// CPU runtime, devices: the pending error per host thread and its texts, device selection,
// properties and attributes, kernel attributes, synchronisation and reset.
#include "state.hpp"

#include <cstdio>
#include <cstring>

#undef cudaDeviceSynchronize  // the definition below, not the device-code check

namespace orvcuda {
namespace cpurt {
namespace detail {

namespace {
// Being thread_local, it needs no lock, and an error recorded by one host thread stays invisible
// to the others. Each new failure overwrites the last one, unlike grid_error in the registry,
// which keeps the first.
thread_local cudaError_t pending = cudaSuccess;
}

// In device code the error is the calling GPU thread's own (fiber.cpp keeps it).
cudaError_t fail(cudaError_t code) {
    // A non-null pointer means the caller runs as a GPU thread, so the code goes into that
    // thread's own slot and the host thread's pending error stays as it was. The slot is a plain
    // int, hence the casts wherever it is read back.
    if (int* own = gpu_thread_error()) {
        *own = code;
        // Handing the code back lets callers record and return an error in one statement, as in
        // return fail(cudaErrorInvalidValue). A function that only passes on the result of another
        // call here returns it as it is, since the callee has already recorded it.
        return code;
    }
    pending = code;
    return code;
}

// Stores code and returns what was there before, in the same slot that fail would use. Calling it
// twice, first with cudaSuccess and then with the saved value, brackets a call whose errors must
// not reach the user; cooperative_block_limit does this.
cudaError_t exchange_pending(cudaError_t code) {
    if (int* own = gpu_thread_error()) {
        const cudaError_t was = static_cast<cudaError_t>(*own);
        *own = code;
        return was;
    }
    const cudaError_t was = pending;
    pending = code;
    return was;
}

// Keeps the typed launcher under the kernel's address so that the untyped cudaLaunchKernel can
// find it later. Registering the same func again simply replaces the entry, and cudaDeviceReset
// leaves this map alone.
void remember_kernel(const void* func, erased_launcher launcher) {
    internal::registry& r = internal::reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.kernels[func] = launcher;
}

// Records a fault twice: as the caller's pending error, which cudaGetLastError clears, and as the
// device's grid_error, which stays until cudaDeviceReset or clear_grid_error. The second copy is
// what cudaDeviceSynchronize reports, so the fault is still seen after the pending error has been
// read.
void grid_failed(cudaError_t code) {
    fail(code);
    internal::registry& r = internal::reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // For a map or an array alike the reference must only be used while the mutex is held, as the
    // test and the store below have to be one step when two grids fail together.
    cudaError_t& e = r.grid_error[internal::current_device()];
    if (e == cudaSuccess) e = code;  // the first fault is the one reported
}

// Any block size runs at the same speed on a CPU; 256 threads, enough blocks for every worker.
cudaError_t occupancy_block_size(int* min_grid, int* block, const void* func,
                                 std::size_t dynamic_smem, int block_limit) {
    // Both outputs stay untouched on any failure: they are written only after the occupancy query
    // has succeeded.
    if (min_grid == nullptr || block == nullptr) return fail(cudaErrorInvalidValue);
    if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    // A positive limit under 256 is taken as it is, so 100 gives blocks of 100 threads; 0, a
    // negative limit, or 256 and above all give 256.
    const int b = block_limit > 0 && block_limit < 256 ? block_limit : 256;
    // The grid that fills every multiprocessor, as the occupancy call counts it.
    int per_sm = 0;
    const cudaError_t e =
        cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_sm, func, b, dynamic_smem);
    // No fail here, because the query has already recorded its error.
    if (e != cudaSuccess) return e;
    *block = b;
    *min_grid = worker_count() * per_sm;
    return cudaSuccess;
}

// Gives the largest number of blocks that can be resident at once over all workers: blocks per
// multiprocessor times worker_count(). With 8 workers and 4 blocks on each, the limit is 32. It
// returns 0 both when the query fails and when a block of this shape can never run, so a caller
// can compare its grid with the result without a separate error path.
std::int64_t cooperative_block_limit(const void* func, unsigned threads, std::size_t shared_bytes) {
    int per_sm = 0;
    // The query below records its own failures through fail. The pending error is set aside first
    // and put back afterwards, so asking for the limit neither adds an error nor hides one the
    // user has yet to read.
    const cudaError_t before = exchange_pending(cudaSuccess);
    // Without a kernel, the address of the local per_sm serves as a key that is not null: it
    // passes the null check and, having no entry in dynamic_shared, gets the default shared memory
    // limit.
    const cudaError_t e = func != nullptr ? cudaOccupancyMaxActiveBlocksPerMultiprocessor(
                                                &per_sm, func, (int)threads, shared_bytes)
                                          : cudaOccupancyMaxActiveBlocksPerMultiprocessor(
                                                &per_sm, &per_sm, (int)threads, shared_bytes);
    exchange_pending(before);
    if (e != cudaSuccess) return 0;
    // The product is formed in 64 bits, so many workers cannot overflow an int.
    return (std::int64_t)per_sm * worker_count();
}

}  // namespace detail

namespace internal {
// Reads the device's first grid fault without clearing it, so repeated calls give the same answer.
// The index is not checked here; callers pass current_device(), which cudaSetDevice keeps in
// range.
cudaError_t sticky_error(int device) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.grid_error[device];
}

// Puts one device's settings back to their defaults. It takes no lock itself: cudaDeviceReset
// calls it with r.mutex already held, and locking that std::mutex again on the same thread would
// be undefined behaviour. The stack size is not touched, since r.stack_bytes is one value shared
// by all devices.
void reset_device_settings(registry& r, int device) {
    // The pool is overwritten in place, so its address stays the same and current_pool can point
    // into the registry. Assigning a fresh value wipes the fields, which is why device and
    // is_default are set again after it.
    r.default_pool[device] = CUmemPoolHandle_st{};
    r.default_pool[device].device = device;
    r.default_pool[device].is_default = true;
    r.current_pool[device] = &r.default_pool[device];
    r.device_flags[device] = 0;
    r.cache_config[device] = cudaFuncCachePreferNone;
    r.bank_config[device] = cudaSharedMemBankSizeFourByte;
    // The limits are indexed by the cudaLimit value itself. The byte sizes here are 1 MiB for
    // printf and 8 MiB for the device heap.
    std::size_t* l = r.limits[device];
    l[cudaLimitPrintfFifoSize] = 1 << 20;
    l[cudaLimitMallocHeapSize] = 8 << 20;
    l[cudaLimitDevRuntimeSyncDepth] = 2;
    l[cudaLimitDevRuntimePendingLaunchCount] = 2048;
    l[cudaLimitMaxL2FetchGranularity] = 64;
    l[cudaLimitPersistingL2CacheSize] = 0;
    // Drops the pairs in which this device is the one that enabled access; pairs where it is the
    // peer of another device remain. Erasing invalidates the iterator, so the loop goes on from
    // the one that erase returns and has no increment in its header.
    for (auto it = r.peers.begin(); it != r.peers.end();)
        it = it->first == device ? r.peers.erase(it) : std::next(it);
}

// The dynamic shared memory a block of this kernel may ask for: the value set through
// cudaFuncSetAttribute, or shared_memory_per_block if none was set. It locks the registry, so it
// must not be called with the mutex held.
std::size_t dynamic_shared_limit(const void* func) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.dynamic_shared.find(func);
    return it == r.dynamic_shared.end() ? shared_memory_per_block : (std::size_t)it->second;
}
}  // namespace internal

}  // namespace cpurt
}  // namespace orvcuda

using namespace orvcuda::cpurt;
using namespace orvcuda::cpurt::internal;
using orvcuda::cpurt::detail::fail;

// Returns the error and resets the slot to cudaSuccess, so a second call in a row gives
// cudaSuccess. It clears only the caller's slot; a grid fault kept for the device comes back at
// the next cudaDeviceSynchronize.
cudaError_t cudaGetLastError() {
    if (int* own = orvcuda::cpurt::detail::gpu_thread_error()) {
        const cudaError_t e = static_cast<cudaError_t>(*own);
        *own = cudaSuccess;
        return e;
    }
    const cudaError_t e = orvcuda::cpurt::detail::pending;
    orvcuda::cpurt::detail::pending = cudaSuccess;
    return e;
}

// Same choice of slot as cudaGetLastError, but nothing is cleared, so the error can still be
// fetched later.
cudaError_t cudaPeekAtLastError() {
    if (const int* own = orvcuda::cpurt::detail::gpu_thread_error())
        return static_cast<cudaError_t>(*own);
    return orvcuda::cpurt::detail::pending;
}

cudaError_t cudaGetDevice(int* device) {
    if (device == nullptr) return fail(cudaErrorInvalidValue);
    *device = current_device();
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    // Many functions here index registry arrays by current_device() with no check of their own, so
    // this range test is what keeps those accesses valid.
    if (device < 0 || device >= reg().devices) return fail(cudaErrorInvalidDevice);
    // current_device() yields a reference, and assigning through it is what changes the device
    // that later calls see.
    current_device() = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
    if (count == nullptr) return fail(cudaErrorInvalidValue);
    *count = reg().devices;
    return cudaSuccess;
}

// What the cpu backend is, in a GPU's terms: a multiprocessor per worker, host memory for all
// memory kinds (mapped, managed and pageable memory all reach kernels), no textures, no
// interprocess handles. Streams and copies are accepted everywhere a GPU accepts them, and
// their work runs in a valid (serial) schedule.
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    if (prop == nullptr) return fail(cudaErrorInvalidValue);
    if (device < 0 || device >= reg().devices) return fail(cudaErrorInvalidDevice);
    // Value initialisation sets the fields not named below to 0, which is how unsupported features
    // come out as 0 in the attributes too. The caller's struct is written only at the end, so a
    // failed call leaves it as it was.
    cudaDeviceProp p{};
    std::snprintf(p.name, sizeof p.name, "rozizade3 cpu backend (simulated device %d)", device);
    // The uuid has 16 bytes: 15 characters of text, copied without a terminating null, and the
    // device number in the last byte, which makes the uuids of two devices differ.
    std::memcpy(p.uuid.bytes, "rozizade3-cpu-d", 15);
    p.uuid.bytes[15] = (char)device;
    p.totalGlobalMem = (std::size_t)reg().capacity;
    p.sharedMemPerBlock = shared_memory_per_block;
    p.regsPerBlock = 65536;
    p.warpSize = warpSize;
    p.memPitch = 2147483647;  // as cudaDevAttrMaxPitch says
    p.maxThreadsPerBlock = 1024;
    p.maxThreadsDim[0] = 1024, p.maxThreadsDim[1] = 1024, p.maxThreadsDim[2] = 64;
    p.maxGridSize[0] = 2147483647, p.maxGridSize[1] = 65535, p.maxGridSize[2] = 65535;
    p.clockRate = 1000000;
    p.totalConstMem = 65536;
    p.major = 8, p.minor = 0;
    p.textureAlignment = 512;
    p.texturePitchAlignment = 32;
    p.deviceOverlap = 1;
    // One multiprocessor stands for one worker. The occupancy helpers multiply a count per
    // multiprocessor by the same worker_count(), so this figure and theirs have to stay in step.
    p.multiProcessorCount = worker_count();
    p.canMapHostMemory = 1;
    p.computeMode = cudaComputeModeDefault;
    p.surfaceAlignment = 512;  // texture and surface sizes stay 0: they are not supported
    p.concurrentKernels = 1;
    p.pciBusID = device;  // distinct per device, as on a machine with several boards
    p.asyncEngineCount = 1;
    p.unifiedAddressing = 1;
    p.memoryClockRate = 1000000;
    p.memoryBusWidth = 64;
    p.l2CacheSize = 1 << 20;
    // Together with maxBlocksPerMultiProcessor and the shared memory figures, this is an input to
    // the occupancy calculation below; changing it changes the grids suggested by
    // occupancy_block_size and the limit for cooperative launches.
    p.maxThreadsPerMultiProcessor = 2048;
    p.globalL1CacheSupported = 1;
    p.localL1CacheSupported = 1;
    // The extra 1024 bytes equal reservedSharedMemPerBlock. A block asking for the full opt-in
    // size needs that size plus 1024, so exactly one such block still fits; without the extra, the
    // occupancy would come out as 0.
    p.sharedMemPerMultiprocessor = shared_memory_per_block_optin + 1024;
    p.regsPerMultiprocessor = 65536;
    p.managedMemory = 1;
    p.hostNativeAtomicSupported = 1;
    p.singleToDoublePrecisionPerfRatio = 2;
    p.pageableMemoryAccess = 1;
    p.concurrentManagedAccess = 1;
    p.canUseHostPointerForRegisteredMem = 1;
    p.cooperativeLaunch = 1;
    p.sharedMemPerBlockOptin = shared_memory_per_block_optin;
    p.pageableMemoryAccessUsesHostPageTables = 1;
    p.directManagedMemAccessFromHost = 1;
    p.maxBlocksPerMultiProcessor = 32;
    p.reservedSharedMemPerBlock = 1024;
    p.hostRegisterSupported = 1;
    p.hostRegisterReadOnlySupported = 1;
    p.memoryPoolsSupported = 1;
    p.unifiedFunctionPointers = 1;
    p.deviceNumaConfig = cudaDeviceNumaConfigNone;
    p.deviceNumaId = -1;
    p.hostNumaId = -1;
    *prop = p;
    return cudaSuccess;
}

namespace {
// The attribute's value from the device's properties; false for an unknown attribute.
bool attribute_of(const cudaDeviceProp& p, cudaDeviceAttr attr, int* v) {
// Each use becomes a case that stores the value as an int and returns true, so no case falls into
// the next. The cast also narrows the size_t properties, such as the shared memory sizes, to the
// int the attribute call delivers.
#define ORVCU_ATTR(name, value) \
    case cudaDevAttr##name:     \
        *v = (int)(value);      \
        return true;
    // A property added to cudaDeviceProp becomes visible to cudaDeviceGetAttribute only through a
    // line here. Two attributes have no property behind them and are given as constants:
    // CanFlushRemoteWrites is 0 and MemSyncDomainCount is 1.
    switch (attr) {
        ORVCU_ATTR(MaxThreadsPerBlock, p.maxThreadsPerBlock)
        ORVCU_ATTR(MaxBlockDimX, p.maxThreadsDim[0])
        ORVCU_ATTR(MaxBlockDimY, p.maxThreadsDim[1])
        ORVCU_ATTR(MaxBlockDimZ, p.maxThreadsDim[2])
        ORVCU_ATTR(MaxGridDimX, p.maxGridSize[0])
        ORVCU_ATTR(MaxGridDimY, p.maxGridSize[1])
        ORVCU_ATTR(MaxGridDimZ, p.maxGridSize[2])
        ORVCU_ATTR(MaxSharedMemoryPerBlock, p.sharedMemPerBlock)
        ORVCU_ATTR(TotalConstantMemory, p.totalConstMem)
        ORVCU_ATTR(WarpSize, p.warpSize)
        ORVCU_ATTR(MaxPitch, p.memPitch)
        ORVCU_ATTR(MaxRegistersPerBlock, p.regsPerBlock)
        ORVCU_ATTR(ClockRate, p.clockRate)
        ORVCU_ATTR(TextureAlignment, p.textureAlignment)
        ORVCU_ATTR(GpuOverlap, p.deviceOverlap)
        ORVCU_ATTR(MultiProcessorCount, p.multiProcessorCount)
        ORVCU_ATTR(KernelExecTimeout, p.kernelExecTimeoutEnabled)
        ORVCU_ATTR(Integrated, p.integrated)
        ORVCU_ATTR(CanMapHostMemory, p.canMapHostMemory)
        ORVCU_ATTR(ComputeMode, p.computeMode)
        ORVCU_ATTR(MaxTexture1DWidth, p.maxTexture1D)
        ORVCU_ATTR(MaxTexture2DWidth, p.maxTexture2D[0])
        ORVCU_ATTR(MaxTexture2DHeight, p.maxTexture2D[1])
        ORVCU_ATTR(MaxTexture3DWidth, p.maxTexture3D[0])
        ORVCU_ATTR(MaxTexture3DHeight, p.maxTexture3D[1])
        ORVCU_ATTR(MaxTexture3DDepth, p.maxTexture3D[2])
        ORVCU_ATTR(MaxTexture2DLayeredWidth, p.maxTexture2DLayered[0])
        ORVCU_ATTR(MaxTexture2DLayeredHeight, p.maxTexture2DLayered[1])
        ORVCU_ATTR(MaxTexture2DLayeredLayers, p.maxTexture2DLayered[2])
        ORVCU_ATTR(SurfaceAlignment, p.surfaceAlignment)
        ORVCU_ATTR(ConcurrentKernels, p.concurrentKernels)
        ORVCU_ATTR(EccEnabled, p.ECCEnabled)
        ORVCU_ATTR(PciBusId, p.pciBusID)
        ORVCU_ATTR(PciDeviceId, p.pciDeviceID)
        ORVCU_ATTR(TccDriver, p.tccDriver)
        ORVCU_ATTR(MemoryClockRate, p.memoryClockRate)
        ORVCU_ATTR(GlobalMemoryBusWidth, p.memoryBusWidth)
        ORVCU_ATTR(L2CacheSize, p.l2CacheSize)
        ORVCU_ATTR(MaxThreadsPerMultiProcessor, p.maxThreadsPerMultiProcessor)
        ORVCU_ATTR(AsyncEngineCount, p.asyncEngineCount)
        ORVCU_ATTR(UnifiedAddressing, p.unifiedAddressing)
        ORVCU_ATTR(MaxTexture1DLayeredWidth, p.maxTexture1DLayered[0])
        ORVCU_ATTR(MaxTexture1DLayeredLayers, p.maxTexture1DLayered[1])
        ORVCU_ATTR(MaxTexture2DGatherWidth, p.maxTexture2DGather[0])
        ORVCU_ATTR(MaxTexture2DGatherHeight, p.maxTexture2DGather[1])
        ORVCU_ATTR(MaxTexture3DWidthAlt, p.maxTexture3DAlt[0])
        ORVCU_ATTR(MaxTexture3DHeightAlt, p.maxTexture3DAlt[1])
        ORVCU_ATTR(MaxTexture3DDepthAlt, p.maxTexture3DAlt[2])
        ORVCU_ATTR(PciDomainId, p.pciDomainID)
        ORVCU_ATTR(TexturePitchAlignment, p.texturePitchAlignment)
        ORVCU_ATTR(MaxTextureCubemapWidth, p.maxTextureCubemap)
        ORVCU_ATTR(MaxTextureCubemapLayeredWidth, p.maxTextureCubemapLayered[0])
        ORVCU_ATTR(MaxTextureCubemapLayeredLayers, p.maxTextureCubemapLayered[1])
        ORVCU_ATTR(MaxSurface1DWidth, p.maxSurface1D)
        ORVCU_ATTR(MaxSurface2DWidth, p.maxSurface2D[0])
        ORVCU_ATTR(MaxSurface2DHeight, p.maxSurface2D[1])
        ORVCU_ATTR(MaxSurface3DWidth, p.maxSurface3D[0])
        ORVCU_ATTR(MaxSurface3DHeight, p.maxSurface3D[1])
        ORVCU_ATTR(MaxSurface3DDepth, p.maxSurface3D[2])
        ORVCU_ATTR(MaxSurface1DLayeredWidth, p.maxSurface1DLayered[0])
        ORVCU_ATTR(MaxSurface1DLayeredLayers, p.maxSurface1DLayered[1])
        ORVCU_ATTR(MaxSurface2DLayeredWidth, p.maxSurface2DLayered[0])
        ORVCU_ATTR(MaxSurface2DLayeredHeight, p.maxSurface2DLayered[1])
        ORVCU_ATTR(MaxSurface2DLayeredLayers, p.maxSurface2DLayered[2])
        ORVCU_ATTR(MaxSurfaceCubemapWidth, p.maxSurfaceCubemap)
        ORVCU_ATTR(MaxSurfaceCubemapLayeredWidth, p.maxSurfaceCubemapLayered[0])
        ORVCU_ATTR(MaxSurfaceCubemapLayeredLayers, p.maxSurfaceCubemapLayered[1])
        ORVCU_ATTR(MaxTexture1DLinearWidth, p.maxTexture1DLinear)
        ORVCU_ATTR(MaxTexture2DLinearWidth, p.maxTexture2DLinear[0])
        ORVCU_ATTR(MaxTexture2DLinearHeight, p.maxTexture2DLinear[1])
        ORVCU_ATTR(MaxTexture2DLinearPitch, p.maxTexture2DLinear[2])
        ORVCU_ATTR(MaxTexture2DMipmappedWidth, p.maxTexture2DMipmap[0])
        ORVCU_ATTR(MaxTexture2DMipmappedHeight, p.maxTexture2DMipmap[1])
        ORVCU_ATTR(ComputeCapabilityMajor, p.major)
        ORVCU_ATTR(ComputeCapabilityMinor, p.minor)
        ORVCU_ATTR(MaxTexture1DMipmappedWidth, p.maxTexture1DMipmap)
        ORVCU_ATTR(StreamPrioritiesSupported, p.streamPrioritiesSupported)
        ORVCU_ATTR(GlobalL1CacheSupported, p.globalL1CacheSupported)
        ORVCU_ATTR(LocalL1CacheSupported, p.localL1CacheSupported)
        ORVCU_ATTR(MaxSharedMemoryPerMultiprocessor, p.sharedMemPerMultiprocessor)
        ORVCU_ATTR(MaxRegistersPerMultiprocessor, p.regsPerMultiprocessor)
        ORVCU_ATTR(ManagedMemory, p.managedMemory)
        ORVCU_ATTR(IsMultiGpuBoard, p.isMultiGpuBoard)
        ORVCU_ATTR(MultiGpuBoardGroupID, p.multiGpuBoardGroupID)
        ORVCU_ATTR(HostNativeAtomicSupported, p.hostNativeAtomicSupported)
        ORVCU_ATTR(SingleToDoublePrecisionPerfRatio, p.singleToDoublePrecisionPerfRatio)
        ORVCU_ATTR(PageableMemoryAccess, p.pageableMemoryAccess)
        ORVCU_ATTR(ConcurrentManagedAccess, p.concurrentManagedAccess)
        ORVCU_ATTR(ComputePreemptionSupported, p.computePreemptionSupported)
        ORVCU_ATTR(CanUseHostPointerForRegisteredMem, p.canUseHostPointerForRegisteredMem)
        ORVCU_ATTR(CooperativeLaunch, p.cooperativeLaunch)
        ORVCU_ATTR(CooperativeMultiDeviceLaunch, p.cooperativeMultiDeviceLaunch)
        ORVCU_ATTR(MaxSharedMemoryPerBlockOptin, p.sharedMemPerBlockOptin)
        ORVCU_ATTR(CanFlushRemoteWrites, 0)
        ORVCU_ATTR(HostRegisterSupported, p.hostRegisterSupported)
        ORVCU_ATTR(PageableMemoryAccessUsesHostPageTables, p.pageableMemoryAccessUsesHostPageTables)
        ORVCU_ATTR(DirectManagedMemAccessFromHost, p.directManagedMemAccessFromHost)
        ORVCU_ATTR(MaxBlocksPerMultiprocessor, p.maxBlocksPerMultiProcessor)
        ORVCU_ATTR(MaxPersistingL2CacheSize, p.persistingL2CacheMaxSize)
        ORVCU_ATTR(MaxAccessPolicyWindowSize, p.accessPolicyMaxWindowSize)
        ORVCU_ATTR(ReservedSharedMemoryPerBlock, p.reservedSharedMemPerBlock)
        ORVCU_ATTR(SparseCudaArraySupported, p.sparseCudaArraySupported)
        ORVCU_ATTR(HostRegisterReadOnlySupported, p.hostRegisterReadOnlySupported)
        ORVCU_ATTR(TimelineSemaphoreInteropSupported, p.timelineSemaphoreInteropSupported)
        ORVCU_ATTR(MemoryPoolsSupported, p.memoryPoolsSupported)
        ORVCU_ATTR(GPUDirectRDMASupported, p.gpuDirectRDMASupported)
        ORVCU_ATTR(GPUDirectRDMAFlushWritesOptions, p.gpuDirectRDMAFlushWritesOptions)
        ORVCU_ATTR(GPUDirectRDMAWritesOrdering, p.gpuDirectRDMAWritesOrdering)
        ORVCU_ATTR(MemoryPoolSupportedHandleTypes, p.memoryPoolSupportedHandleTypes)
        ORVCU_ATTR(ClusterLaunch, p.clusterLaunch)
        ORVCU_ATTR(DeferredMappingCudaArraySupported, p.deferredMappingCudaArraySupported)
        ORVCU_ATTR(IpcEventSupport, p.ipcEventSupported)
        ORVCU_ATTR(MemSyncDomainCount, 1)
        ORVCU_ATTR(NumaConfig, p.deviceNumaConfig)
        ORVCU_ATTR(NumaId, p.deviceNumaId)
        ORVCU_ATTR(MpsEnabled, p.mpsEnabled)
        ORVCU_ATTR(HostNumaId, p.hostNumaId)
    }
#undef ORVCU_ATTR
    // Reached for a value with no case above; *v has not been written then, and the caller turns
    // false into cudaErrorInvalidValue.
    return false;
}
}  // namespace

// Fills the whole property struct for each query and picks one field from it, so attributes and
// properties cannot disagree. A bad device number is detected and recorded by
// cudaGetDeviceProperties.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    cudaDeviceProp p;
    const cudaError_t e = cudaGetDeviceProperties(&p, device);
    if (e != cudaSuccess) return e;
    return attribute_of(p, attr, value) ? cudaSuccess : fail(cudaErrorInvalidValue);
}

cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device) {
    if (pciBusId == nullptr || len <= 0) return fail(cudaErrorInvalidValue);
    cudaDeviceProp p;
    const cudaError_t e = cudaGetDeviceProperties(&p, device);
    if (e != cudaSuccess) return e;
    // Domain, bus and device are printed in hexadecimal, with function 0. Device 1 has bus 1 and
    // zeros elsewhere and gives "0000:01:00.0", which is 12 characters, so 13 bytes hold it whole;
    // snprintf writes no more than len bytes, the terminating null included.
    std::snprintf(pciBusId, (std::size_t)len, "%04x:%02x:%02x.0", (unsigned)p.pciDomainID,
                  (unsigned)p.pciBusID, (unsigned)p.pciDeviceID);
    return cudaSuccess;
}

// The wanted properties must be given but are not compared with anything; the answer is the device
// already selected.
cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop) {
    if (device == nullptr || prop == nullptr) return fail(cudaErrorInvalidValue);
    *device = current_device();  // every device is alike
    return cudaSuccess;
}

// Driver and runtime are one and the same here, so both version calls report CUDART_VERSION and a
// program comparing them finds them equal.
cudaError_t cudaDriverGetVersion(int* driverVersion) {
    if (driverVersion == nullptr) return fail(cudaErrorInvalidValue);
    *driverVersion = CUDART_VERSION;
    return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
    if (runtimeVersion == nullptr) return fail(cudaErrorInvalidValue);
    *runtimeVersion = CUDART_VERSION;
    return cudaSuccess;
}

// -- Device flags, limits, configurations --
cudaError_t cudaSetDeviceFlags(unsigned int flags) {
    constexpr unsigned int known = cudaDeviceScheduleMask | cudaDeviceMapHost |
                                   cudaDeviceLmemResizeToMax | cudaDeviceSyncMemops;
    // x & (x - 1) clears the lowest set bit, so the result is nonzero exactly when two or more
    // schedule bits are set. A schedule of 4 gives 4 & 3 = 0 and passes; 3 gives 3 & 2 = 2 and is
    // refused. No schedule bit at all gives 0 and passes as well.
    const unsigned int schedule = flags & cudaDeviceScheduleMask;
    if ((flags & ~known) != 0 || (schedule & (schedule - 1)) != 0)
        return fail(cudaErrorInvalidValue);  // unknown bits, or two schedules at once
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The flags are only stored, for the current device, and cudaGetDeviceFlags returns them
    // unchanged until a reset sets them to 0.
    r.device_flags[current_device()] = flags;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceFlags(unsigned int* flags) {
    if (flags == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    *flags = r.device_flags[current_device()];
    return cudaSuccess;
}

namespace {
constexpr std::size_t min_stack_bytes = 16384;  // what a fiber needs to run a GPU thread
// 1 GiB. Larger requests are refused, while those under the minimum are raised to it.
constexpr std::size_t max_stack_bytes = std::size_t(1) << 30;
}  // namespace

cudaError_t cudaDeviceSetLimit(cudaLimit limit, std::size_t value) {
    // The limit becomes an array index further down, so it is checked on both sides first; the
    // cast to int lets a negative value be caught as well.
    if ((int)limit < 0 || (int)limit >= limit_count) return fail(cudaErrorUnsupportedLimit);
    registry& r = reg();
    // The stack size is kept apart from the limits array, in one value for all devices, and so it
    // is handled before the per-device store. Asking for 1024 bytes succeeds and stores 16384,
    // which cudaDeviceGetLimit then reports.
    if (limit == cudaLimitStackSize) {
        if (value > max_stack_bytes) return fail(cudaErrorInvalidValue);
        r.stack_bytes = value < min_stack_bytes ? min_stack_bytes : value;
        return cudaSuccess;
    }
    // Values above 128 are an error for this limit, whereas the persisting cache size below is
    // accepted and stored as 0.
    if (limit == cudaLimitMaxL2FetchGranularity && value > 128) return fail(cudaErrorInvalidValue);
    // The persisting part of the L2 cache is at most persistingL2CacheMaxSize: none.
    if (limit == cudaLimitPersistingL2CacheSize) value = 0;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.limits[current_device()][limit] = value;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetLimit(std::size_t* pValue, cudaLimit limit) {
    if (pValue == nullptr) return fail(cudaErrorInvalidValue);
    if ((int)limit < 0 || (int)limit >= limit_count) return fail(cudaErrorUnsupportedLimit);
    registry& r = reg();
    // Mirrors cudaDeviceSetLimit: the stack size has to be read from where that function puts it,
    // not from the limits array.
    if (limit == cudaLimitStackSize) {
        *pValue = r.stack_bytes;
        return cudaSuccess;
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    *pValue = r.limits[current_device()][limit];
    return cudaSuccess;
}

namespace {
// The configurations of the removed calls, shared by their old and newer names.
cudaError_t set_cache_config(cudaFuncCache c) {
    // The comparison relies on the enumerators being consecutive from PreferNone to PreferEqual,
    // so the two ends bound the valid values.
    if ((int)c < cudaFuncCachePreferNone || (int)c > cudaFuncCachePreferEqual)
        return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Stored per current device, so the Thread and Device calls below read and write the same
    // setting even though their names suggest different scopes.
    r.cache_config[current_device()] = c;
    return cudaSuccess;
}

cudaError_t get_cache_config(cudaFuncCache* c) {
    if (c == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    *c = (cudaFuncCache)r.cache_config[current_device()];
    return cudaSuccess;
}
}  // namespace

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig) {
    return set_cache_config(cacheConfig);
}
cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* pCacheConfig) {
    return get_cache_config(pCacheConfig);
}
cudaError_t cudaThreadSetCacheConfig(cudaFuncCache cacheConfig) {
    return set_cache_config(cacheConfig);
}
cudaError_t cudaThreadGetCacheConfig(cudaFuncCache* pCacheConfig) {
    return get_cache_config(pCacheConfig);
}

// The preference is kept by function address and not by device. Any address other than null is
// accepted, whether or not a launcher was remembered for it, so this may be called before the
// first launch.
cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig) {
    if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    if ((int)cacheConfig < cudaFuncCachePreferNone || (int)cacheConfig > cudaFuncCachePreferEqual)
        return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.func_cache[func] = cacheConfig;
    return cudaSuccess;
}

cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config) {
    // As with the cache configuration, the range test relies on consecutive enumerators, here from
    // Default to EightByte.
    if ((int)config < cudaSharedMemBankSizeDefault || (int)config > cudaSharedMemBankSizeEightByte)
        return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.bank_config[current_device()] = config;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* pConfig) {
    if (pConfig == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    *pConfig = (cudaSharedMemConfig)r.bank_config[current_device()];
    return cudaSuccess;
}

// Stored by function address for all devices at once; the device-wide setting in bank_config is
// not affected.
cudaError_t cudaFuncSetSharedMemConfig(const void* func, cudaSharedMemConfig config) {
    if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    if ((int)config < cudaSharedMemBankSizeDefault || (int)config > cudaSharedMemBankSizeEightByte)
        return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.func_bank[func] = config;
    return cudaSuccess;
}

// The Thread calls are other names for the Device calls and share their storage, checks and
// errors.
cudaError_t cudaThreadSetLimit(cudaLimit limit, std::size_t value) {
    return cudaDeviceSetLimit(limit, value);
}
cudaError_t cudaThreadGetLimit(std::size_t* pValue, cudaLimit limit) {
    return cudaDeviceGetLimit(pValue, limit);
}

// -- Peers: one host memory, so every device reaches every other one --
cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
    if (canAccessPeer == nullptr) return fail(cudaErrorInvalidValue);
    const int n = reg().devices;
    // Both numbers must name existing devices. A device paired with itself is valid here and
    // yields 0, while cudaDeviceGetP2PAttribute treats the same pair as an invalid device.
    if (device < 0 || device >= n || peerDevice < 0 || peerDevice >= n)
        return fail(cudaErrorInvalidDevice);
    *canAccessPeer = device != peerDevice;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetP2PAttribute(int* value, cudaDeviceP2PAttr attr, int srcDevice,
                                      int dstDevice) {
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    const int n = reg().devices;
    if (srcDevice < 0 || srcDevice >= n || dstDevice < 0 || dstDevice >= n ||
        srcDevice == dstDevice)
        return fail(cudaErrorInvalidDevice);
    switch (attr) {
        case cudaDevP2PAttrPerformanceRank:
            *value = 0;  // every pair is alike
            return cudaSuccess;
        case cudaDevP2PAttrAccessSupported:
        case cudaDevP2PAttrNativeAtomicSupported:  // host atomics on one memory
            *value = 1;
            return cudaSuccess;
        case cudaDevP2PAttrCudaArrayAccessSupported:
            *value = 0;  // no arrays
            return cudaSuccess;
    }
    // Reached only for an attribute that has no case above; the cases all return on their own.
    return fail(cudaErrorInvalidValue);
}

// Access is recorded as an ordered pair, current device first. Enabling it from device 0 to device
// 1 leaves the direction from 1 to 0 disabled until device 1 is selected and enables it too.
cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags) {
    if (flags != 0) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    const int device = current_device();
    if (peerDevice < 0 || peerDevice >= r.devices || peerDevice == device)
        return fail(cudaErrorInvalidDevice);
    std::lock_guard<std::mutex> lock(r.mutex);
    // insert reports in second whether the pair was new, so the test for a duplicate and the
    // insertion are one step under the lock.
    if (!r.peers.insert({device, peerDevice}).second)
        return fail(cudaErrorPeerAccessAlreadyEnabled);
    return cudaSuccess;
}

cudaError_t cudaDeviceDisablePeerAccess(int peerDevice) {
    registry& r = reg();
    if (peerDevice < 0 || peerDevice >= r.devices) return fail(cudaErrorInvalidDevice);
    std::lock_guard<std::mutex> lock(r.mutex);
    // erase returns the number of pairs removed, 0 or 1. The current device's own number passes
    // the range test above but is never in the set as its own peer, so it ends up here as not
    // enabled.
    if (r.peers.erase({current_device(), peerDevice}) == 0)
        return fail(cudaErrorPeerAccessNotEnabled);
    return cudaSuccess;
}

// -- Kernels --
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
    if (attr == nullptr) return fail(cudaErrorInvalidValue);
    if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    *attr = cudaFuncAttributes{};
    // The same 1024 as maxThreadsPerBlock in the device properties, and the occupancy call refuses
    // larger blocks by that property; the two have to change together. Fields not set here stay 0
    // from the assignment above.
    attr->maxThreadsPerBlock = 1024;
    attr->ptxVersion = attr->binaryVersion = 80;
    attr->maxDynamicSharedSizeBytes = (int)dynamic_shared_limit(func);
    attr->preferredShmemCarveout = -1;
    return cudaSuccess;
}

cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value) {
    if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    // The carveout is checked, -1 to 100, and then dropped: there is no such split on a CPU.
    // cudaFuncGetAttributes therefore goes on reporting -1.
    if (attr == cudaFuncAttributePreferredSharedMemoryCarveout)
        return value >= -1 && value <= 100 ? cudaSuccess : fail(cudaErrorInvalidValue);
    if (attr != cudaFuncAttributeMaxDynamicSharedMemorySize || value < 0 ||
        (std::size_t)value > shared_memory_per_block_optin)
        return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // dynamic_shared_limit reads this entry, so raising it lets the occupancy calls count blocks
    // that ask for more than the default. It holds for all devices, and a reset of any one of them
    // clears it.
    r.dynamic_shared[func] = value;
    return cudaSuccess;
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func,
                                                                   int blockSize,
                                                                   std::size_t dynamicSMemSize,
                                                                   unsigned int flags) {
    // The flags are only checked, as caching plays no part in the calculation. Being unsigned,
    // they need just the upper bound.
    if (numBlocks == nullptr || blockSize <= 0 || flags > cudaOccupancyDisableCachingOverride)
        return fail(cudaErrorInvalidValue);
    if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    cudaDeviceProp p;
    const cudaError_t e = cudaGetDeviceProperties(&p, current_device());
    if (e != cudaSuccess) return e;
    *numBlocks = 0;
    // Too large a block is not an error for this query: it succeeds with 0 blocks, which callers
    // must be ready for. This test comes before the divisions and also keeps dynamicSMemSize small
    // enough for the sum below.
    if (blockSize > p.maxThreadsPerBlock || dynamicSMemSize > dynamic_shared_limit(func))
        return cudaSuccess;  // such a block never runs
    // A multiprocessor holds whole warps, at most maxBlocksPerMultiProcessor blocks, and the
    // shared memory of each block plus what the system reserves for it.
    const int warp_threads = (blockSize + p.warpSize - 1) / p.warpSize * p.warpSize;
    // With warps of 32 threads, a block of 100 is rounded up to 128 and 2048 / 128 = 16 blocks
    // fit. A block of 32 would give 64, which the next line cuts to 32.
    int n = p.maxThreadsPerMultiProcessor / warp_threads;
    if (n > p.maxBlocksPerMultiProcessor) n = p.maxBlocksPerMultiProcessor;
    // The reserved 1024 bytes keep this above 0 even for a kernel without dynamic shared memory,
    // so the division below is always defined.
    const std::size_t per_block = dynamicSMemSize + p.reservedSharedMemPerBlock;
    if ((std::size_t)n > p.sharedMemPerMultiprocessor / per_block)
        n = (int)(p.sharedMemPerMultiprocessor / per_block);
    *numBlocks = n;
    return cudaSuccess;
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func,
                                                          int blockSize,
                                                          std::size_t dynamicSMemSize) {
    return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
        numBlocks, func, blockSize, dynamicSMemSize, cudaOccupancyDefault);
}

// Only C++ knows a kernel's parameter types: the plain pointer reaches the launcher that its
// first launch (or its typed cudaLaunchKernel) remembered.
cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                             std::size_t sharedMem, cudaStream_t stream) {
    if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    orvcuda::cpurt::detail::erased_launcher launcher = nullptr;
    {
        registry& r = reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.kernels.find(func);
        if (it != r.kernels.end()) launcher = it->second;
    }
    // An unknown address is reported like a null one: nothing has remembered a launcher for it
    // yet, so the types of its arguments are not known.
    if (launcher == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    // The launcher was copied out and the lock released before this call. Launching can lead back
    // to functions that take the same mutex, such as remember_kernel and grid_failed, and
    // std::mutex cannot be locked twice by one thread.
    return launcher(func, gridDim, blockDim, args, sharedMem, stream);
}

cudaError_t cudaDeviceSynchronize() {
    const int device = current_device();
    // Waiting comes first, because a grid that is still running may yet set the error read on the
    // next line.
    wait_for_device(device);
    const cudaError_t e = sticky_error(device);
    // On success fail must not be called: fail(cudaSuccess) would overwrite an earlier pending
    // error that the user has not read. The device's fault is not cleared, so later
    // synchronisations return it again.
    return e == cudaSuccess ? e : fail(e);
}

// Returns the current device to its initial state in a fixed order: wait, release memory and
// objects, then restore the settings. The settings kept per function are cleared for all devices,
// since their maps have no device key. The selected device and the remembered launchers stay.
cudaError_t cudaDeviceReset() {
    const int device = current_device();
    // Work still running may use the memory and objects released next, so it has to finish first.
    wait_for_device(device);
    release_allocations(device);
    release_objects(device);
    {
        registry& r = reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.dynamic_shared.clear();
        r.func_cache.clear();
        r.func_bank.clear();
        r.grid_error[device] = cudaSuccess;
        reset_device_settings(r, device);
    }
    // Called for its side effect: it clears the caller's pending error, so an error from before
    // the reset is not reported after it.
    cudaGetLastError();
    return cudaSuccess;
}

// Forgets the device's sticky fault without the rest of a reset: allocations, settings and the
// caller's pending error all stay as they are.
void orvcuda::cpurt::clear_grid_error() {
    const int device = current_device();
    wait_for_device(device);  // a grid still running may stop yet
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.grid_error[device] = cudaSuccess;
}

cudaError_t cudaThreadSynchronize() { return cudaDeviceSynchronize(); }
// Despite its name this is a full reset of the current device, not something limited to the
// calling thread.
cudaError_t cudaThreadExit() { return cudaDeviceReset(); }

namespace {
struct error_text {
    cudaError_t code;
    const char* name;
    const char* text;
};
// #code turns the enumerator into its own spelling, so the name and the value cannot drift apart.
// The order of the three parts must follow the fields of error_text.
#define ORVCU_ERROR(code, text) \
    { code, #code, text }
constexpr error_text error_texts[] = {
    ORVCU_ERROR(cudaSuccess, "no error"),
    ORVCU_ERROR(cudaErrorInvalidValue, "invalid argument"),
    ORVCU_ERROR(cudaErrorMemoryAllocation, "out of memory"),
    ORVCU_ERROR(cudaErrorInitializationError, "initialization error"),
    ORVCU_ERROR(cudaErrorInvalidConfiguration, "invalid configuration argument"),
    ORVCU_ERROR(cudaErrorInvalidPitchValue, "invalid pitch argument"),
    ORVCU_ERROR(cudaErrorInvalidSymbol, "invalid device symbol"),
    ORVCU_ERROR(cudaErrorInvalidHostPointer, "invalid host pointer"),
    ORVCU_ERROR(cudaErrorInvalidDevicePointer, "invalid device pointer"),
    ORVCU_ERROR(cudaErrorCudartUnloading, "driver shutting down"),
    ORVCU_ERROR(cudaErrorInvalidMemcpyDirection, "invalid copy direction"),
    ORVCU_ERROR(cudaErrorMissingConfiguration, "no launch configuration"),
    ORVCU_ERROR(cudaErrorUnsupportedLimit, "limit is not supported"),
    ORVCU_ERROR(cudaErrorPeerAccessUnsupported, "peer access is not supported"),
    ORVCU_ERROR(cudaErrorIllegalState, "operation not allowed in the current state"),
    ORVCU_ERROR(cudaErrorSymbolNotFound, "named symbol not found"),
    ORVCU_ERROR(cudaErrorLaunchTimeout, "kernel ran too long"),
    ORVCU_ERROR(cudaErrorPeerAccessAlreadyEnabled, "peer access is already enabled"),
    ORVCU_ERROR(cudaErrorPeerAccessNotEnabled, "peer access has not been enabled"),
    ORVCU_ERROR(cudaErrorSetOnActiveProcess, "cannot set while the device is active"),
    ORVCU_ERROR(cudaErrorAssert, "an assert failed in device code"),
    ORVCU_ERROR(cudaErrorHostMemoryAlreadyRegistered, "host memory is already registered"),
    ORVCU_ERROR(cudaErrorHostMemoryNotRegistered, "host memory is not registered"),
    ORVCU_ERROR(cudaErrorNotPermitted, "operation not permitted"),
    ORVCU_ERROR(cudaErrorInvalidDeviceFunction, "invalid device function"),
    ORVCU_ERROR(cudaErrorNoDevice, "no device is available"),
    ORVCU_ERROR(cudaErrorInvalidDevice, "invalid device ordinal"),
    ORVCU_ERROR(cudaErrorInvalidResourceHandle, "invalid resource handle"),
    ORVCU_ERROR(cudaErrorNotReady, "device not ready"),
    ORVCU_ERROR(cudaErrorIllegalAddress, "illegal memory access in a kernel"),
    ORVCU_ERROR(cudaErrorLaunchOutOfResources, "too many resources requested for launch"),
    ORVCU_ERROR(cudaErrorAssert, "an assert failed in device code"),
    ORVCU_ERROR(cudaErrorLaunchFailure, "kernel launch failed"),
    ORVCU_ERROR(cudaErrorCooperativeLaunchTooLarge, "too many blocks in cooperative launch"),
    ORVCU_ERROR(cudaErrorLaunchMaxDepthExceeded,
                "a launch from device code would nest grids deeper than 24"),
    ORVCU_ERROR(cudaErrorNotSupported, "operation not supported"),
    ORVCU_ERROR(cudaErrorUnknown, "unknown error"),
};
#undef ORVCU_ERROR
// A linear search that returns the first match, or null for a code not in the table. The result
// points into a constant table with static storage, so the strings handed out below stay valid for
// the whole run and are not to be freed.
const error_text* lookup(cudaError_t e) {
    for (const auto& t : error_texts)
        if (t.code == e) return &t;
    return nullptr;
}
}  // namespace

const char* cudaGetErrorString(cudaError_t error) {
    const error_text* t = lookup(error);
    return t ? t->text : "unrecognized error code";
}

// A code missing from the table gets the same name as cudaErrorUnknown itself, while
// cudaGetErrorString tells the two apart by its text.
const char* cudaGetErrorName(cudaError_t error) {
    const error_text* t = lookup(error);
    return t ? t->name : "cudaErrorUnknown";
}
