// The runtime calls a CUDA program makes, against their documented results and error codes:
// device properties and attributes, limits and flags, streams and callbacks, host memory,
// pointer attributes, pools, peers, occupancy, cudaLaunchKernel and the removed calls.
#include "test_support.hpp"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace cpurt = orvcuda::cpurt;

namespace {

// -- Kernels --
__global__ void write_args_kernel(int* out, int a, float b, unsigned char c) {
    out[threadIdx.x] = a + (int)b + c + (int)threadIdx.x;
}
__global__ void never_launched_kernel(int* out) { out[0] = 1; }
__global__ void registered_kernel(int* out, int v) { out[threadIdx.x] = v * 2; }
__global__ void store_kernel(int* out, int v) { out[blockIdx.x * blockDim.x + threadIdx.x] = v; }
__global__ void missing_lane_kernel(int* hits) {  // a block of 16 with a full-warp mask
    atomicAdd(hits, __shfl_sync(0xffffffffu, 1, 0));
}
// Keeps a large frame alive across a barrier, so that each waiting thread's stack holds it.
__global__ void deep_stack_kernel(int* out, int bytes) {
    volatile unsigned char frame[192 * 1024];
    for (int i = 0; i < bytes; ++i) frame[i] = (unsigned char)(i + threadIdx.x);
    __syncthreads();
    int sum = 0;
    for (int i = 0; i < bytes; ++i) sum += frame[i];
    out[threadIdx.x] = sum;
}

// A grid that stops with cudaErrorLaunchFailure, its fault left for the next synchronising call.
void stop_a_grid() {
    orvtest::device_vector<int> hits(std::vector<int>{0});
    orvtest::capture_stdout([&] {
        orvcuda::launch(missing_lane_kernel, 1, 16, hits.get());
        cudaDeviceSynchronize();
    });
    cudaGetLastError();
}

// Calls of the removed runtime on purpose: their warnings are checked elsewhere.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
cudaError_t removed_thread_synchronize() { return cudaThreadSynchronize(); }
cudaError_t removed_thread_exit() { return cudaThreadExit(); }
cudaError_t removed_thread_set_limit(cudaLimit l, std::size_t v) {
    return cudaThreadSetLimit(l, v);
}
cudaError_t removed_thread_get_limit(std::size_t* v, cudaLimit l) {
    return cudaThreadGetLimit(v, l);
}
cudaError_t removed_set_cache(bool thread, cudaFuncCache c) {
    return thread ? cudaThreadSetCacheConfig(c) : cudaDeviceSetCacheConfig(c);
}
cudaError_t removed_get_cache(bool thread, cudaFuncCache* c) {
    return thread ? cudaThreadGetCacheConfig(c) : cudaDeviceGetCacheConfig(c);
}
cudaError_t removed_set_bank(cudaSharedMemConfig c) { return cudaDeviceSetSharedMemConfig(c); }
cudaError_t removed_get_bank(cudaSharedMemConfig* c) { return cudaDeviceGetSharedMemConfig(c); }
cudaError_t removed_func_cache(void (*k)(int*, int), cudaFuncCache c) {
    return cudaFuncSetCacheConfig(k, c);
}
cudaError_t removed_func_cache_plain(const void* k, cudaFuncCache c) {
    return cudaFuncSetCacheConfig(k, c);
}
cudaError_t removed_func_bank(void (*k)(int*, int), cudaSharedMemConfig c) {
    return cudaFuncSetSharedMemConfig(k, c);
}
#pragma GCC diagnostic pop

cudaDeviceProp properties(int device = 0) {
    cudaDeviceProp p;
    EXPECT_EQ(cudaGetDeviceProperties(&p, device), cudaSuccess);
    return p;
}

}  // namespace

// -- Properties and attributes --

TEST(RuntimeCalls, EveryAttributeIsItsPropertyField) {
    const cudaDeviceProp p = properties();
    struct row {
        cudaDeviceAttr attr;
        long long field;
    };
    const row rows[] = {
        {cudaDevAttrMaxThreadsPerBlock, p.maxThreadsPerBlock},
        {cudaDevAttrMaxBlockDimX, p.maxThreadsDim[0]},
        {cudaDevAttrMaxBlockDimY, p.maxThreadsDim[1]},
        {cudaDevAttrMaxBlockDimZ, p.maxThreadsDim[2]},
        {cudaDevAttrMaxGridDimX, p.maxGridSize[0]},
        {cudaDevAttrMaxGridDimY, p.maxGridSize[1]},
        {cudaDevAttrMaxGridDimZ, p.maxGridSize[2]},
        {cudaDevAttrMaxSharedMemoryPerBlock, (long long)p.sharedMemPerBlock},
        {cudaDevAttrTotalConstantMemory, (long long)p.totalConstMem},
        {cudaDevAttrWarpSize, p.warpSize},
        {cudaDevAttrMaxPitch, (long long)p.memPitch},
        {cudaDevAttrMaxRegistersPerBlock, p.regsPerBlock},
        {cudaDevAttrClockRate, p.clockRate},
        {cudaDevAttrTextureAlignment, (long long)p.textureAlignment},
        {cudaDevAttrGpuOverlap, p.deviceOverlap},
        {cudaDevAttrMultiProcessorCount, p.multiProcessorCount},
        {cudaDevAttrKernelExecTimeout, p.kernelExecTimeoutEnabled},
        {cudaDevAttrIntegrated, p.integrated},
        {cudaDevAttrCanMapHostMemory, p.canMapHostMemory},
        {cudaDevAttrComputeMode, p.computeMode},
        {cudaDevAttrMaxTexture1DWidth, p.maxTexture1D},
        {cudaDevAttrMaxTexture2DWidth, p.maxTexture2D[0]},
        {cudaDevAttrMaxTexture2DHeight, p.maxTexture2D[1]},
        {cudaDevAttrMaxTexture3DWidth, p.maxTexture3D[0]},
        {cudaDevAttrMaxTexture3DHeight, p.maxTexture3D[1]},
        {cudaDevAttrMaxTexture3DDepth, p.maxTexture3D[2]},
        {cudaDevAttrMaxTexture2DLayeredWidth, p.maxTexture2DLayered[0]},
        {cudaDevAttrMaxTexture2DLayeredHeight, p.maxTexture2DLayered[1]},
        {cudaDevAttrMaxTexture2DLayeredLayers, p.maxTexture2DLayered[2]},
        {cudaDevAttrSurfaceAlignment, (long long)p.surfaceAlignment},
        {cudaDevAttrConcurrentKernels, p.concurrentKernels},
        {cudaDevAttrEccEnabled, p.ECCEnabled},
        {cudaDevAttrPciBusId, p.pciBusID},
        {cudaDevAttrPciDeviceId, p.pciDeviceID},
        {cudaDevAttrTccDriver, p.tccDriver},
        {cudaDevAttrMemoryClockRate, p.memoryClockRate},
        {cudaDevAttrGlobalMemoryBusWidth, p.memoryBusWidth},
        {cudaDevAttrL2CacheSize, p.l2CacheSize},
        {cudaDevAttrMaxThreadsPerMultiProcessor, p.maxThreadsPerMultiProcessor},
        {cudaDevAttrAsyncEngineCount, p.asyncEngineCount},
        {cudaDevAttrUnifiedAddressing, p.unifiedAddressing},
        {cudaDevAttrMaxTexture1DLayeredWidth, p.maxTexture1DLayered[0]},
        {cudaDevAttrMaxTexture1DLayeredLayers, p.maxTexture1DLayered[1]},
        {cudaDevAttrMaxTexture2DGatherWidth, p.maxTexture2DGather[0]},
        {cudaDevAttrMaxTexture2DGatherHeight, p.maxTexture2DGather[1]},
        {cudaDevAttrMaxTexture3DWidthAlt, p.maxTexture3DAlt[0]},
        {cudaDevAttrMaxTexture3DHeightAlt, p.maxTexture3DAlt[1]},
        {cudaDevAttrMaxTexture3DDepthAlt, p.maxTexture3DAlt[2]},
        {cudaDevAttrPciDomainId, p.pciDomainID},
        {cudaDevAttrTexturePitchAlignment, (long long)p.texturePitchAlignment},
        {cudaDevAttrMaxTextureCubemapWidth, p.maxTextureCubemap},
        {cudaDevAttrMaxTextureCubemapLayeredWidth, p.maxTextureCubemapLayered[0]},
        {cudaDevAttrMaxTextureCubemapLayeredLayers, p.maxTextureCubemapLayered[1]},
        {cudaDevAttrMaxSurface1DWidth, p.maxSurface1D},
        {cudaDevAttrMaxSurface2DWidth, p.maxSurface2D[0]},
        {cudaDevAttrMaxSurface2DHeight, p.maxSurface2D[1]},
        {cudaDevAttrMaxSurface3DWidth, p.maxSurface3D[0]},
        {cudaDevAttrMaxSurface3DHeight, p.maxSurface3D[1]},
        {cudaDevAttrMaxSurface3DDepth, p.maxSurface3D[2]},
        {cudaDevAttrMaxSurface1DLayeredWidth, p.maxSurface1DLayered[0]},
        {cudaDevAttrMaxSurface1DLayeredLayers, p.maxSurface1DLayered[1]},
        {cudaDevAttrMaxSurface2DLayeredWidth, p.maxSurface2DLayered[0]},
        {cudaDevAttrMaxSurface2DLayeredHeight, p.maxSurface2DLayered[1]},
        {cudaDevAttrMaxSurface2DLayeredLayers, p.maxSurface2DLayered[2]},
        {cudaDevAttrMaxSurfaceCubemapWidth, p.maxSurfaceCubemap},
        {cudaDevAttrMaxSurfaceCubemapLayeredWidth, p.maxSurfaceCubemapLayered[0]},
        {cudaDevAttrMaxSurfaceCubemapLayeredLayers, p.maxSurfaceCubemapLayered[1]},
        {cudaDevAttrMaxTexture1DLinearWidth, p.maxTexture1DLinear},
        {cudaDevAttrMaxTexture2DLinearWidth, p.maxTexture2DLinear[0]},
        {cudaDevAttrMaxTexture2DLinearHeight, p.maxTexture2DLinear[1]},
        {cudaDevAttrMaxTexture2DLinearPitch, p.maxTexture2DLinear[2]},
        {cudaDevAttrMaxTexture2DMipmappedWidth, p.maxTexture2DMipmap[0]},
        {cudaDevAttrMaxTexture2DMipmappedHeight, p.maxTexture2DMipmap[1]},
        {cudaDevAttrComputeCapabilityMajor, p.major},
        {cudaDevAttrComputeCapabilityMinor, p.minor},
        {cudaDevAttrMaxTexture1DMipmappedWidth, p.maxTexture1DMipmap},
        {cudaDevAttrStreamPrioritiesSupported, p.streamPrioritiesSupported},
        {cudaDevAttrGlobalL1CacheSupported, p.globalL1CacheSupported},
        {cudaDevAttrLocalL1CacheSupported, p.localL1CacheSupported},
        {cudaDevAttrMaxSharedMemoryPerMultiprocessor, (long long)p.sharedMemPerMultiprocessor},
        {cudaDevAttrMaxRegistersPerMultiprocessor, p.regsPerMultiprocessor},
        {cudaDevAttrManagedMemory, p.managedMemory},
        {cudaDevAttrIsMultiGpuBoard, p.isMultiGpuBoard},
        {cudaDevAttrMultiGpuBoardGroupID, p.multiGpuBoardGroupID},
        {cudaDevAttrHostNativeAtomicSupported, p.hostNativeAtomicSupported},
        {cudaDevAttrSingleToDoublePrecisionPerfRatio, p.singleToDoublePrecisionPerfRatio},
        {cudaDevAttrPageableMemoryAccess, p.pageableMemoryAccess},
        {cudaDevAttrConcurrentManagedAccess, p.concurrentManagedAccess},
        {cudaDevAttrComputePreemptionSupported, p.computePreemptionSupported},
        {cudaDevAttrCanUseHostPointerForRegisteredMem, p.canUseHostPointerForRegisteredMem},
        {cudaDevAttrCooperativeLaunch, p.cooperativeLaunch},
        {cudaDevAttrCooperativeMultiDeviceLaunch, p.cooperativeMultiDeviceLaunch},
        {cudaDevAttrMaxSharedMemoryPerBlockOptin, (long long)p.sharedMemPerBlockOptin},
        {cudaDevAttrHostRegisterSupported, p.hostRegisterSupported},
        {cudaDevAttrPageableMemoryAccessUsesHostPageTables,
         p.pageableMemoryAccessUsesHostPageTables},
        {cudaDevAttrDirectManagedMemAccessFromHost, p.directManagedMemAccessFromHost},
        {cudaDevAttrMaxBlocksPerMultiprocessor, p.maxBlocksPerMultiProcessor},
        {cudaDevAttrMaxPersistingL2CacheSize, p.persistingL2CacheMaxSize},
        {cudaDevAttrMaxAccessPolicyWindowSize, p.accessPolicyMaxWindowSize},
        {cudaDevAttrReservedSharedMemoryPerBlock, (long long)p.reservedSharedMemPerBlock},
        {cudaDevAttrSparseCudaArraySupported, p.sparseCudaArraySupported},
        {cudaDevAttrHostRegisterReadOnlySupported, p.hostRegisterReadOnlySupported},
        {cudaDevAttrTimelineSemaphoreInteropSupported, p.timelineSemaphoreInteropSupported},
        {cudaDevAttrMemoryPoolsSupported, p.memoryPoolsSupported},
        {cudaDevAttrGPUDirectRDMASupported, p.gpuDirectRDMASupported},
        {cudaDevAttrGPUDirectRDMAFlushWritesOptions, p.gpuDirectRDMAFlushWritesOptions},
        {cudaDevAttrGPUDirectRDMAWritesOrdering, p.gpuDirectRDMAWritesOrdering},
        {cudaDevAttrMemoryPoolSupportedHandleTypes, p.memoryPoolSupportedHandleTypes},
        {cudaDevAttrClusterLaunch, p.clusterLaunch},
        {cudaDevAttrDeferredMappingCudaArraySupported, p.deferredMappingCudaArraySupported},
        {cudaDevAttrIpcEventSupport, p.ipcEventSupported},
        {cudaDevAttrNumaConfig, p.deviceNumaConfig},
        {cudaDevAttrNumaId, p.deviceNumaId},
        {cudaDevAttrMpsEnabled, p.mpsEnabled},
        {cudaDevAttrHostNumaId, p.hostNumaId},
    };
    for (const row& r : rows) {
        int v = -12345;
        EXPECT_EQ(cudaDeviceGetAttribute(&v, r.attr, 0), cudaSuccess) << r.attr;
        EXPECT_EQ(v, r.field) << "attribute " << r.attr;
    }
    // The attributes without a field answer too: an error-check macro never stops at one.
    for (cudaDeviceAttr a : {cudaDevAttrCanFlushRemoteWrites, cudaDevAttrMemSyncDomainCount}) {
        int v = -1;
        EXPECT_EQ(cudaDeviceGetAttribute(&v, a, 0), cudaSuccess) << a;
        EXPECT_GE(v, 0) << a;
    }
}

TEST(RuntimeCalls, AttributeCallsFailAsDocumented) {
    struct bad {
        const char* what;
        bool null_out;
        int attr, device;
        cudaError_t code;
    };
    const bad cases[] = {
        {"a gap in the numbering", false, 44, 0, cudaErrorInvalidValue},
        {"past the last attribute", false, 200, 0, cudaErrorInvalidValue},
        {"device out of range", false, cudaDevAttrWarpSize, 7, cudaErrorInvalidDevice},
        {"negative device", false, cudaDevAttrWarpSize, -1, cudaErrorInvalidDevice},
        {"no place for the value", true, cudaDevAttrWarpSize, 0, cudaErrorInvalidValue},
    };
    for (const bad& c : cases) {
        int v = 0;
        EXPECT_EQ(
            cudaDeviceGetAttribute(c.null_out ? nullptr : &v, (cudaDeviceAttr)c.attr, c.device),
            c.code)
            << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
    }
}

TEST(RuntimeCalls, PropertiesSayWhatCudaCodeReliesOn) {
    const cudaDeviceProp p = properties();
    EXPECT_NE(std::string(p.name).find("cpu"), std::string::npos);
    EXPECT_EQ(p.totalGlobalMem, (std::size_t)cpurt::device_capacity());
    EXPECT_EQ(p.multiProcessorCount, cpurt::worker_count());
    EXPECT_EQ(p.warpSize, 32);
    EXPECT_EQ(p.computeMode, cudaComputeModeDefault);
    EXPECT_EQ(p.integrated, 0);
    EXPECT_EQ(p.memPitch, (std::size_t)INT_MAX);
    for (int flag : {p.canMapHostMemory, p.unifiedAddressing, p.managedMemory,
                     p.concurrentManagedAccess, p.concurrentKernels, p.deviceOverlap,
                     p.memoryPoolsSupported, p.hostRegisterSupported, p.pageableMemoryAccess})
        EXPECT_EQ(flag, 1);
    EXPECT_GE(p.asyncEngineCount, 1);
    EXPECT_GE(p.sharedMemPerBlockOptin, p.sharedMemPerBlock);
    EXPECT_GE(p.sharedMemPerMultiprocessor, p.sharedMemPerBlockOptin);
    EXPECT_EQ(p.maxThreadsPerMultiProcessor % p.warpSize, 0);
    EXPECT_EQ(p.streamPrioritiesSupported, 0);  // the priority range is [0, 0]
    EXPECT_GT(p.clockRate, 0);
    EXPECT_GT(p.memoryClockRate, 0);
    EXPECT_GT(p.l2CacheSize, 0);
    char bus[32];
    EXPECT_EQ(cudaDeviceGetPCIBusId(bus, sizeof bus, 0), cudaSuccess);
    EXPECT_STREQ(bus, "0000:00:00.0");
    EXPECT_EQ(cudaDeviceGetPCIBusId(bus, sizeof bus, 3), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetPCIBusId(nullptr, 32, 0), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST(RuntimeCalls, DevicesAreTellApartByUuidAndBus) {
    orvtest::env_scope env("ROZIZADE3_CPU_DEVICES", "2");
    const cudaDeviceProp a = properties(0), b = properties(1);
    EXPECT_NE(std::memcmp(a.uuid.bytes, b.uuid.bytes, 16), 0);
    EXPECT_NE(a.pciBusID, b.pciBusID);
}

TEST(RuntimeCalls, VersionsAndDeviceChoice) {
    int v = 0;
    EXPECT_EQ(cudaRuntimeGetVersion(&v), cudaSuccess);
    EXPECT_EQ(v, 13000);
    EXPECT_EQ(CUDART_VERSION, 13000);
    v = 0;
    EXPECT_EQ(cudaDriverGetVersion(&v), cudaSuccess);
    EXPECT_GE(v, CUDART_VERSION);  // a driver runs the runtimes up to its own version
    EXPECT_EQ(cudaRuntimeGetVersion(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDriverGetVersion(nullptr), cudaErrorInvalidValue);
    const cudaDeviceProp want = properties();
    int d = -1;
    EXPECT_EQ(cudaChooseDevice(&d, &want), cudaSuccess);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(cudaChooseDevice(nullptr, &want), cudaErrorInvalidValue);
    EXPECT_EQ(cudaChooseDevice(&d, nullptr), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST(RuntimeCalls, EveryErrorCodeHasItsNameAndAText) {
#define ORVCU_CODE(code) \
    { code, #code }
    const std::pair<cudaError_t, const char*> codes[] = {
        ORVCU_CODE(cudaErrorCudartUnloading),
        ORVCU_CODE(cudaErrorMissingConfiguration),
        ORVCU_CODE(cudaErrorUnsupportedLimit),
        ORVCU_CODE(cudaErrorPeerAccessUnsupported),
        ORVCU_CODE(cudaErrorIllegalState),
        ORVCU_CODE(cudaErrorSymbolNotFound),
        ORVCU_CODE(cudaErrorLaunchTimeout),
        ORVCU_CODE(cudaErrorPeerAccessAlreadyEnabled),
        ORVCU_CODE(cudaErrorPeerAccessNotEnabled),
        ORVCU_CODE(cudaErrorSetOnActiveProcess),
        ORVCU_CODE(cudaErrorAssert),
        ORVCU_CODE(cudaErrorHostMemoryAlreadyRegistered),
        ORVCU_CODE(cudaErrorHostMemoryNotRegistered),
        ORVCU_CODE(cudaErrorNotPermitted),
    };
#undef ORVCU_CODE
    for (const auto& c : codes) {
        EXPECT_STREQ(cudaGetErrorName(c.first), c.second);
        EXPECT_STRNE(cudaGetErrorString(c.first), "unrecognized error code") << c.second;
    }
}

// -- Limits, flags and configurations --

TEST(RuntimeCalls, LimitsAreCheckedAndRemembered) {
    struct limit_case {
        const char* what;
        int limit;
        std::size_t value;
        cudaError_t code;
        std::size_t reads_back;  // when the call succeeds
    };
    const limit_case cases[] = {
        {"stack: a larger one", cudaLimitStackSize, 1 << 20, cudaSuccess, 1 << 20},
        {"stack: below what a fiber needs", cudaLimitStackSize, 100, cudaSuccess, 16384},
        {"stack: over 1 GiB", cudaLimitStackSize, (std::size_t(1) << 30) + 1, cudaErrorInvalidValue,
         0},
        {"printf buffer", cudaLimitPrintfFifoSize, 4 << 20, cudaSuccess, 4 << 20},
        {"malloc heap", cudaLimitMallocHeapSize, 64 << 20, cudaSuccess, 64 << 20},
        {"sync depth", cudaLimitDevRuntimeSyncDepth, 4, cudaSuccess, 4},
        {"pending launches", cudaLimitDevRuntimePendingLaunchCount, 4096, cudaSuccess, 4096},
        {"L2 fetch granularity", cudaLimitMaxL2FetchGranularity, 32, cudaSuccess, 32},
        {"L2 fetch over 128 bytes", cudaLimitMaxL2FetchGranularity, 256, cudaErrorInvalidValue, 0},
        {"persisting L2: none to give", cudaLimitPersistingL2CacheSize, 4096, cudaSuccess, 0},
        {"no such limit", 7, 1, cudaErrorUnsupportedLimit, 0},
    };
    std::size_t stack = 0;
    ASSERT_EQ(cudaDeviceGetLimit(&stack, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(stack, 524288u);  // the default of ROZIZADE3_CPU_STACK
    for (const limit_case& c : cases) {
        const cudaLimit l = (cudaLimit)c.limit;
        std::size_t before = 0;
        const bool known = cudaDeviceGetLimit(&before, l) == cudaSuccess;
        cudaGetLastError();
        EXPECT_EQ(cudaDeviceSetLimit(l, c.value), c.code) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
        std::size_t now = 12345;
        if (c.code == cudaErrorUnsupportedLimit) {
            EXPECT_EQ(cudaDeviceGetLimit(&now, l), cudaErrorUnsupportedLimit) << c.what;
            continue;
        }
        ASSERT_TRUE(known) << c.what;
        EXPECT_EQ(cudaDeviceGetLimit(&now, l), cudaSuccess) << c.what;
        EXPECT_EQ(now, c.code == cudaSuccess ? c.reads_back : before) << c.what;
        // The removed names are the same limits.
        std::size_t old_name = 0;
        EXPECT_EQ(removed_thread_get_limit(&old_name, l), cudaSuccess) << c.what;
        EXPECT_EQ(old_name, now) << c.what;
        EXPECT_EQ(cudaDeviceSetLimit(l, before), cudaSuccess) << c.what;
    }
    EXPECT_EQ(removed_thread_set_limit(cudaLimitMallocHeapSize, 1 << 21), cudaSuccess);
    std::size_t heap = 0;
    EXPECT_EQ(cudaDeviceGetLimit(&heap, cudaLimitMallocHeapSize), cudaSuccess);
    EXPECT_EQ(heap, std::size_t(1) << 21);
    EXPECT_EQ(cudaDeviceGetLimit(nullptr, cudaLimitStackSize), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 65536), cudaSuccess);
}

TEST(RuntimeCalls, TheStackLimitIsTheStackOfAWaitingThread) {
    // 160 KiB of each thread's frame lives across the barrier: more than the default stack.
    constexpr int bytes = 160 * 1024, threads = 4;
    ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 1 << 20), cudaSuccess);
    orvtest::device_vector<int> out(threads);
    orvcuda::launch(deep_stack_kernel, 1, threads, out.get(), bytes);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> host(threads);
    ASSERT_EQ(cudaMemcpy(host.data(), out.get(), threads * sizeof(int), cudaMemcpyDeviceToHost),
              cudaSuccess);
    for (int t = 0; t < threads; ++t) {
        int want = 0;
        for (int i = 0; i < bytes; ++i) want += (unsigned char)(i + t);
        EXPECT_EQ(host[t], want) << "thread " << t;
    }
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 65536), cudaSuccess);
}

TEST(RuntimeCalls, DeviceFlagsAreCheckedAndRemembered) {
    struct flag_case {
        unsigned int flags;
        cudaError_t code;
    };
    const flag_case cases[] = {
        {cudaDeviceScheduleAuto, cudaSuccess},
        {cudaDeviceScheduleSpin, cudaSuccess},
        {cudaDeviceScheduleYield, cudaSuccess},
        {cudaDeviceScheduleBlockingSync, cudaSuccess},
        {cudaDeviceMapHost, cudaSuccess},
        {cudaDeviceMapHost | cudaDeviceScheduleYield | cudaDeviceLmemResizeToMax, cudaSuccess},
        {cudaDeviceScheduleSpin | cudaDeviceScheduleYield, cudaErrorInvalidValue},
        {cudaDeviceScheduleMask, cudaErrorInvalidValue},
        {0x100, cudaErrorInvalidValue},
    };
    unsigned int last = 0;
    for (const flag_case& c : cases) {
        EXPECT_EQ(cudaSetDeviceFlags(c.flags), c.code) << c.flags;
        if (c.code == cudaSuccess) last = c.flags;
        unsigned int now = 0xdead;
        EXPECT_EQ(cudaGetDeviceFlags(&now), cudaSuccess);
        EXPECT_EQ(now, last) << c.flags;
    }
    EXPECT_EQ(cudaGetDeviceFlags(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);  // a reset forgets the flags
    unsigned int now = 0xdead;
    EXPECT_EQ(cudaGetDeviceFlags(&now), cudaSuccess);
    EXPECT_EQ(now, 0u);
}

TEST(RuntimeCalls, RemovedConfigurationCallsRememberWhatTheyAreGiven) {
    for (bool thread_name : {false, true}) {
        for (int c = cudaFuncCachePreferNone; c <= cudaFuncCachePreferEqual; ++c) {
            EXPECT_EQ(removed_set_cache(thread_name, (cudaFuncCache)c), cudaSuccess);
            cudaFuncCache now = (cudaFuncCache)-1;
            EXPECT_EQ(removed_get_cache(!thread_name, &now), cudaSuccess);  // one setting
            EXPECT_EQ(now, c);
        }
        EXPECT_EQ(removed_set_cache(thread_name, (cudaFuncCache)4), cudaErrorInvalidValue);
        EXPECT_EQ(removed_get_cache(thread_name, nullptr), cudaErrorInvalidValue);
    }
    for (int c = cudaSharedMemBankSizeDefault; c <= cudaSharedMemBankSizeEightByte; ++c) {
        EXPECT_EQ(removed_set_bank((cudaSharedMemConfig)c), cudaSuccess);
        cudaSharedMemConfig now = (cudaSharedMemConfig)-1;
        EXPECT_EQ(removed_get_bank(&now), cudaSuccess);
        EXPECT_EQ(now, c);
    }
    EXPECT_EQ(removed_set_bank((cudaSharedMemConfig)3), cudaErrorInvalidValue);
    EXPECT_EQ(removed_func_cache(store_kernel, cudaFuncCachePreferL1), cudaSuccess);
    EXPECT_EQ(removed_func_cache(store_kernel, (cudaFuncCache)4), cudaErrorInvalidValue);
    EXPECT_EQ(removed_func_cache_plain(nullptr, cudaFuncCachePreferL1),
              cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(removed_func_bank(store_kernel, cudaSharedMemBankSizeEightByte), cudaSuccess);
    EXPECT_EQ(removed_func_bank(store_kernel, (cudaSharedMemConfig)3), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    cudaFuncCache now = cudaFuncCachePreferL1;
    EXPECT_EQ(removed_get_cache(false, &now), cudaSuccess);
    EXPECT_EQ(now, cudaFuncCachePreferNone);
}

TEST(RuntimeCalls, RemovedThreadCallsAreTheDeviceCalls) {
    stop_a_grid();
    EXPECT_EQ(removed_thread_synchronize(), cudaErrorLaunchFailure);  // the fault, sticky
    EXPECT_EQ(removed_thread_synchronize(), cudaErrorLaunchFailure);
    orvtest::clear_stopped_grid();
    EXPECT_EQ(removed_thread_synchronize(), cudaSuccess);
    const std::size_t before = cpurt::live_allocations();
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
    EXPECT_EQ(removed_thread_exit(), cudaSuccess);  // frees what the device holds
    EXPECT_EQ(cpurt::live_allocations(), before);
}

// -- Streams, events and host work in stream order --

TEST(RuntimeCalls, StreamPrioritiesAndFlags) {
    int least = 7, greatest = 7;
    EXPECT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
    EXPECT_EQ(least, 0);
    EXPECT_EQ(greatest, 0);
    EXPECT_EQ(cudaDeviceGetStreamPriorityRange(nullptr, nullptr), cudaSuccess);
    struct stream_case {
        unsigned int flags;
        int priority;
    };
    for (const stream_case c :
         {stream_case{cudaStreamDefault, 0}, stream_case{cudaStreamNonBlocking, -5},
          stream_case{cudaStreamNonBlocking, 3}}) {
        cudaStream_t s = nullptr;
        ASSERT_EQ(cudaStreamCreateWithPriority(&s, c.flags, c.priority), cudaSuccess);
        unsigned int flags = 99;
        int priority = 99;
        EXPECT_EQ(cudaStreamGetFlags(s, &flags), cudaSuccess);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(cudaStreamGetPriority(s, &priority), cudaSuccess);
        EXPECT_EQ(priority, 0) << "clamped into the range";
        EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
        EXPECT_EQ(cudaStreamGetFlags(s, &flags), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaStreamGetPriority(s, &priority), cudaErrorInvalidResourceHandle);
    }
    cudaStream_t s = nullptr;
    EXPECT_EQ(cudaStreamCreateWithPriority(&s, 2, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamCreateWithPriority(nullptr, 0, 0), cudaErrorInvalidValue);
    for (cudaStream_t d : {(cudaStream_t) nullptr, cudaStreamLegacy, cudaStreamPerThread}) {
        unsigned int flags = 99;
        int priority = 99;
        EXPECT_EQ(cudaStreamGetFlags(d, &flags), cudaSuccess);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(cudaStreamGetPriority(d, &priority), cudaSuccess);
        EXPECT_EQ(priority, 0);
        EXPECT_EQ(cudaStreamGetFlags(d, nullptr), cudaErrorInvalidValue);
    }
    cudaGetLastError();
}

TEST(RuntimeCalls, TheDefaultStreamHandlesWorkEverywhereAStreamDoes) {
    for (cudaStream_t d : {cudaStreamLegacy, cudaStreamPerThread}) {
        orvtest::device_vector<int> out(64);
        orvcuda::launch(store_kernel, 2, 32, 0, d, out.get(), 5);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<int> host(64, 0);
        EXPECT_EQ(
            cudaMemcpyAsync(host.data(), out.get(), 64 * sizeof(int), cudaMemcpyDeviceToHost, d),
            cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(d), cudaSuccess);
        EXPECT_EQ(cudaStreamQuery(d), cudaSuccess);
        EXPECT_EQ(host, std::vector<int>(64, 5));
        EXPECT_EQ(cudaStreamDestroy(d), cudaErrorInvalidResourceHandle);
        cudaGetLastError();
    }
}

TEST(RuntimeCalls, StreamWaitEventChecksItsHandles) {
    cudaStream_t s = nullptr, dead = nullptr;
    cudaEvent_t e = nullptr, gone = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&dead), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(dead), cudaSuccess);
    ASSERT_EQ(cudaEventDestroy(gone), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(e, nullptr), cudaSuccess);
    struct wait_case {
        const char* what;
        cudaStream_t stream;
        cudaEvent_t event;
        unsigned int flags;
        cudaError_t code;
    };
    const wait_case cases[] = {
        {"a stream waits for a recorded event", s, e, 0, cudaSuccess},
        {"the default stream waits", nullptr, e, 0, cudaSuccess},
        {"the external flag", s, e, cudaEventWaitExternal, cudaSuccess},
        {"an unknown flag", s, e, 2, cudaErrorInvalidValue},
        {"a destroyed stream", dead, e, 0, cudaErrorInvalidResourceHandle},
        {"a destroyed event", s, gone, 0, cudaErrorInvalidResourceHandle},
        {"no event", s, nullptr, 0, cudaErrorInvalidResourceHandle},
    };
    for (const wait_case& c : cases) {
        EXPECT_EQ(cudaStreamWaitEvent(c.stream, c.event, c.flags), c.code) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
    }
    struct record_case {
        unsigned int flags;
        cudaError_t code;
    };
    for (const record_case c :
         {record_case{cudaEventRecordDefault, cudaSuccess},
          record_case{cudaEventRecordExternal, cudaSuccess}, record_case{2, cudaErrorInvalidValue}})
        EXPECT_EQ(cudaEventRecordWithFlags(e, s, c.flags), c.code) << c.flags;
    EXPECT_EQ(cudaEventRecordWithFlags(gone, s, 0), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecordWithFlags(e, dead, 0), cudaErrorInvalidResourceHandle);
    cudaGetLastError();
    EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

namespace {
struct host_log {
    std::vector<int> seen;  // the first element of the buffer, when each callback ran
    std::vector<cudaError_t> status;
    const int* buffer;
};
void CUDART_CB log_callback(cudaStream_t, cudaError_t status, void* user) {
    auto* log = static_cast<host_log*>(user);
    log->seen.push_back(log->buffer[0]);
    log->status.push_back(status);
}
void CUDART_CB log_host_fn(void* user) {
    auto* log = static_cast<host_log*>(user);
    log->seen.push_back(log->buffer[0]);
}
}  // namespace

TEST(RuntimeCalls, HostWorkRunsInStreamOrder) {
    int* buf = nullptr;
    ASSERT_EQ(cudaMallocManaged(&buf, 64 * sizeof(int)), cudaSuccess);
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    host_log log{{}, {}, buf};
    // Each host function sees the grid issued before it and none issued after it.
    for (int v = 1; v <= 3; ++v) {
        orvcuda::launch(store_kernel, 2, 32, 0, s, buf, v);
        if (v % 2 == 1)
            EXPECT_EQ(cudaStreamAddCallback(s, log_callback, &log, 0), cudaSuccess);
        else
            EXPECT_EQ(cudaLaunchHostFunc(s, log_host_fn, &log), cudaSuccess);
    }
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(log.seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(log.status, (std::vector<cudaError_t>{cudaSuccess, cudaSuccess}));
    // The stream's status is the fault a stopped grid left; the callback does not take it.
    stop_a_grid();
    EXPECT_EQ(cudaStreamAddCallback(s, log_callback, &log, 0), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorLaunchFailure);
    EXPECT_EQ(log.status.back(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    orvtest::clear_stopped_grid();
    struct bad {
        const char* what;
        bool callback;
        bool null_fn;
        unsigned int flags;
        bool dead_stream;
        cudaError_t code;
    };
    cudaStream_t dead = nullptr;
    ASSERT_EQ(cudaStreamCreate(&dead), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(dead), cudaSuccess);
    const bad cases[] = {
        {"callback: none", true, true, 0, false, cudaErrorInvalidValue},
        {"callback: flags must be 0", true, false, 1, false, cudaErrorInvalidValue},
        {"callback: destroyed stream", true, false, 0, true, cudaErrorInvalidResourceHandle},
        {"host function: none", false, true, 0, false, cudaErrorInvalidValue},
        {"host function: destroyed stream", false, false, 0, true, cudaErrorInvalidResourceHandle},
    };
    const std::size_t calls = log.seen.size();
    for (const bad& c : cases) {
        cudaStream_t on = c.dead_stream ? dead : s;
        const cudaError_t e =
            c.callback
                ? cudaStreamAddCallback(on, c.null_fn ? nullptr : log_callback, &log, c.flags)
                : cudaLaunchHostFunc(on, c.null_fn ? nullptr : log_host_fn, &log);
        EXPECT_EQ(e, c.code) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
        EXPECT_EQ(log.seen.size(), calls) << c.what << ": nothing ran";
    }
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaFree(buf), cudaSuccess);
}

// -- Host memory --

TEST(RuntimeCalls, PageLockedMemoryRemembersItsFlagsAndMapsToItself) {
    const unsigned int flag_sets[] = {cudaHostAllocDefault, cudaHostAllocPortable,
                                      cudaHostAllocMapped, cudaHostAllocWriteCombined,
                                      cudaHostAllocMapped | cudaHostAllocPortable};
    for (unsigned int f : flag_sets) {
        int* h = nullptr;
        ASSERT_EQ(cudaHostAlloc(&h, 256, f), cudaSuccess);
        unsigned int got = 0xdead;
        EXPECT_EQ(cudaHostGetFlags(&got, h + 3), cudaSuccess);  // anywhere inside it
        EXPECT_EQ(got, f);
        int* d = nullptr;
        EXPECT_EQ(cudaHostGetDevicePointer(&d, h, 0), cudaSuccess);
        EXPECT_EQ(d, h);
        orvcuda::launch(store_kernel, 1, 64, d, (int)f + 1);  // a kernel writes through it
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(h[63], (int)f + 1);
        EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
    }
    int local = 0;
    void* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 64), cudaSuccess);
    void* out = &local;
    unsigned int flags = 0;
    EXPECT_EQ(cudaHostGetDevicePointer(&out, &local, 0), cudaErrorInvalidValue);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cudaHostGetDevicePointer(&out, dev, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostGetFlags(&flags, dev), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostGetFlags(&flags, &local), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostGetFlags(nullptr, &local), cudaErrorInvalidValue);
    void* h = nullptr;
    ASSERT_EQ(cudaMallocHost(&h, 64), cudaSuccess);
    EXPECT_EQ(cudaHostGetDevicePointer(&out, h, 1), cudaErrorInvalidValue);  // flags must be 0
    EXPECT_EQ(cudaHostGetDevicePointer(nullptr, h, 0), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
    EXPECT_EQ(cudaFree(dev), cudaSuccess);
}

TEST(RuntimeCalls, RegisteredMemoryIsTrackedUntilUnregistered) {
    std::vector<int> mine(1024, 0);
    int* base = mine.data();
    ASSERT_EQ(cudaHostRegister(base + 256, 256 * sizeof(int), cudaHostRegisterMapped), cudaSuccess);
    int* d = nullptr;
    EXPECT_EQ(cudaHostGetDevicePointer(&d, base + 300, 0), cudaSuccess);
    EXPECT_EQ(d, base + 300);
    unsigned int flags = 0;
    EXPECT_EQ(cudaHostGetFlags(&flags, base + 256), cudaSuccess);
    EXPECT_EQ(flags, (unsigned)cudaHostRegisterMapped);
    orvcuda::launch(store_kernel, 1, 32, d, 9);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(mine[331], 9);
    EXPECT_EQ(mine[332], 0);
    void* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 128), cudaSuccess);
    struct reg_case {
        const char* what;
        void* ptr;
        std::size_t bytes;
        unsigned int flags;
        cudaError_t code;
    };
    const reg_case cases[] = {
        {"the same range", base + 256, 256 * sizeof(int), 0, cudaErrorHostMemoryAlreadyRegistered},
        {"inside it", base + 300, 16, 0, cudaErrorHostMemoryAlreadyRegistered},
        {"over its start", base + 200, 64 * sizeof(int), 0, cudaErrorHostMemoryAlreadyRegistered},
        {"over its end", base + 500, 64 * sizeof(int), 0, cudaErrorHostMemoryAlreadyRegistered},
        {"over page-locked memory", static_cast<char*>(pinned) + 8, 8, 0,
         cudaErrorHostMemoryAlreadyRegistered},
        {"no memory", nullptr, 64, 0, cudaErrorInvalidValue},
        {"no bytes", base, 0, 0, cudaErrorInvalidValue},
        {"an unknown flag", base, 64, 0x10, cudaErrorInvalidValue},
        {"just before it", base + 192, 64 * sizeof(int), cudaHostRegisterPortable, cudaSuccess},
    };
    for (const reg_case& c : cases) {
        EXPECT_EQ(cudaHostRegister(c.ptr, c.bytes, c.flags), c.code) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
    }
    EXPECT_EQ(cudaHostUnregister(base + 300), cudaErrorHostMemoryNotRegistered);  // not its base
    EXPECT_EQ(cudaHostUnregister(base + 256), cudaSuccess);
    EXPECT_EQ(cudaHostUnregister(base + 256), cudaErrorHostMemoryNotRegistered);
    EXPECT_EQ(cudaHostGetDevicePointer(&d, base + 300, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostUnregister(base + 192), cudaSuccess);
    EXPECT_EQ(cudaFree(base), cudaErrorInvalidValue);  // registered memory is never the runtime's
    cudaGetLastError();
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST(RuntimeCalls, PointerAttributesSayWhatMemoryIs) {
    void *dev = nullptr, *managed = nullptr, *pinned = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 512), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&managed, 512), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, 512), cudaSuccess);
    std::vector<char> registered(512), plain(16);
    ASSERT_EQ(cudaHostRegister(registered.data(), 512, 0), cudaSuccess);
    struct attr_case {
        const char* what;
        const void* ptr;
        cudaMemoryType type;
        int device;
        bool device_pointer, host_pointer;
    };
    const attr_case cases[] = {
        {"device memory", dev, cudaMemoryTypeDevice, 0, true, false},
        {"inside device memory", static_cast<char*>(dev) + 100, cudaMemoryTypeDevice, 0, true,
         false},
        {"managed memory", managed, cudaMemoryTypeManaged, 0, true, true},
        {"page-locked memory", pinned, cudaMemoryTypeHost, 0, true, true},
        {"registered memory", registered.data() + 8, cudaMemoryTypeHost, 0, true, true},
        {"ordinary memory", plain.data(), cudaMemoryTypeUnregistered, cudaInvalidDeviceId, false,
         false},
        {"null", nullptr, cudaMemoryTypeUnregistered, cudaInvalidDeviceId, false, false},
    };
    for (const attr_case& c : cases) {
        cudaPointerAttributes a;
        std::memset(&a, 0x5a, sizeof a);
        EXPECT_EQ(cudaPointerGetAttributes(&a, c.ptr), cudaSuccess) << c.what;
        EXPECT_EQ(a.type, c.type) << c.what;
        EXPECT_EQ(a.device, c.device) << c.what;
        EXPECT_EQ(a.devicePointer, c.device_pointer ? c.ptr : nullptr) << c.what;
        EXPECT_EQ(a.hostPointer, c.host_pointer ? c.ptr : nullptr) << c.what;
    }
    EXPECT_EQ(cudaPointerGetAttributes(nullptr, dev), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaHostUnregister(registered.data()), cudaSuccess);
    EXPECT_EQ(cudaFree(dev), cudaSuccess);
    EXPECT_EQ(cudaFree(managed), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

// -- Two-dimensional forms --

TEST(RuntimeCalls, Memset2DWritesRowsAndNothingElse) {
    constexpr std::size_t pitch = 256, rows = 4;
    unsigned char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, pitch * rows), cudaSuccess);
    struct set_case {
        const char* what;
        std::size_t pitch, width, height;
        cudaError_t code;
    };
    const set_case cases[] = {
        {"rows inside the pitch", pitch, 100, rows, cudaSuccess},
        {"wider than the pitch", 64, 100, 2, cudaErrorInvalidValue},
        {"past the allocation", pitch, 100, rows + 1, cudaErrorInvalidValue},
        {"a footprint that wraps around", pitch, 100, ~std::size_t(0) / 128, cudaErrorInvalidValue},
        {"no width", pitch, 0, rows, cudaSuccess},
        {"no rows", pitch, 100, 0, cudaSuccess},
    };
    for (const set_case& c : cases) {
        ASSERT_EQ(cudaMemset(d, 0, pitch * rows), cudaSuccess);
        EXPECT_EQ(cudaMemset2D(d, c.pitch, 7, c.width, c.height), c.code) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
        std::vector<unsigned char> host(pitch * rows);
        ASSERT_EQ(cudaMemcpy(host.data(), d, host.size(), cudaMemcpyDeviceToHost), cudaSuccess);
        const bool wrote = c.code == cudaSuccess;
        for (std::size_t i = 0; i < host.size(); ++i) {
            const bool in_row = i / c.pitch < c.height && i % c.pitch < c.width;
            ASSERT_EQ(host[i], wrote && in_row ? 7 : 0) << c.what << " at " << i;
        }
    }
    cudaStream_t dead = nullptr;
    ASSERT_EQ(cudaStreamCreate(&dead), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(dead), cudaSuccess);
    EXPECT_EQ(cudaMemset2DAsync(d, pitch, 1, 8, 2, dead), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemset2DAsync(d, pitch, 1, 8, 2, nullptr), cudaSuccess);
    cudaGetLastError();
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST(RuntimeCalls, Memcpy2DWithAWrappingFootprintCopiesNothing) {
    std::vector<char> host(1024, 'h');
    char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1024), cudaSuccess);
    ASSERT_EQ(cudaMemset(d, 'd', 1024), cudaSuccess);
    // (height - 1) * pitch wraps to a small span: the first rows fit, the whole does not.
    const std::size_t pitch = 512, height = (~std::size_t(0) / pitch) + 2;
    EXPECT_EQ(cudaMemcpy2D(d, pitch, host.data(), pitch, 16, height, cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    std::vector<char> back(1024);
    ASSERT_EQ(cudaMemcpy(back.data(), d, 1024, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, std::vector<char>(1024, 'd'));
    EXPECT_EQ(cudaMemcpy2DAsync(d, 64, host.data(), 64, 16, 4, cudaMemcpyHostToDevice, nullptr),
              cudaSuccess);
    cudaGetLastError();
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST(RuntimeCalls, MemAdviceIsCheckedOnManagedMemory) {
    void *managed = nullptr, *dev = nullptr;
    ASSERT_EQ(cudaMallocManaged(&managed, 256), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&dev, 256), cudaSuccess);
    const cudaMemLocation on_device{cudaMemLocationTypeDevice, 0};
    const cudaMemLocation host{cudaMemLocationTypeHost, 0};
    const cudaMemLocation nowhere{cudaMemLocationTypeDevice, 9};
    struct advice_case {
        const char* what;
        void* ptr;
        int advice;
        cudaMemLocation where;
        cudaError_t code;
    };
    const advice_case cases[] = {
        {"read mostly", managed, cudaMemAdviseSetReadMostly, nowhere, cudaSuccess},
        {"preferred: the device", managed, cudaMemAdviseSetPreferredLocation, on_device,
         cudaSuccess},
        {"preferred: the host", managed, cudaMemAdviseSetPreferredLocation, host, cudaSuccess},
        {"preferred: no such device", managed, cudaMemAdviseSetPreferredLocation, nowhere,
         cudaErrorInvalidValue},
        {"accessed by no such device", managed, cudaMemAdviseSetAccessedBy, nowhere,
         cudaErrorInvalidValue},
        {"unset accessed by", managed, cudaMemAdviseUnsetAccessedBy, on_device, cudaSuccess},
        {"no such advice", managed, 0, on_device, cudaErrorInvalidValue},
        {"past the last advice", managed, 7, on_device, cudaErrorInvalidValue},
        {"device memory", dev, cudaMemAdviseSetReadMostly, on_device, cudaErrorInvalidValue},
    };
    for (const advice_case& c : cases) {
        EXPECT_EQ(cudaMemAdvise(c.ptr, 256, (cudaMemoryAdvise)c.advice, c.where), c.code) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
    }
    EXPECT_EQ(cudaMemAdvise(managed, 256, cudaMemAdviseSetPreferredLocation, cudaCpuDeviceId),
              cudaSuccess);
    EXPECT_EQ(cudaMemAdvise(managed, 512, cudaMemAdviseSetReadMostly, 0), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaFree(managed), cudaSuccess);
    EXPECT_EQ(cudaFree(dev), cudaSuccess);
}

namespace {
__device__ int symbol_under_test[4];
}

TEST(RuntimeCalls, SymbolCopiesOnAStreamCheckTheStream) {
    const int in[4] = {1, 2, 3, 4};
    cudaStream_t dead = nullptr;
    ASSERT_EQ(cudaStreamCreate(&dead), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(dead), cudaSuccess);
    std::memset(symbol_under_test, 0, sizeof symbol_under_test);
    EXPECT_EQ(
        cudaMemcpyToSymbolAsync(symbol_under_test, in, sizeof in, 0, cudaMemcpyHostToDevice, dead),
        cudaErrorInvalidResourceHandle);
    EXPECT_EQ(symbol_under_test[0], 0);
    EXPECT_EQ(cudaMemcpyToSymbolAsync(symbol_under_test, in, sizeof in), cudaSuccess);
    int out[4] = {};
    EXPECT_EQ(cudaMemcpyFromSymbolAsync(out, symbol_under_test, 8, 8), cudaSuccess);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(cudaMemcpyFromSymbolAsync(out, symbol_under_test, 8, 12), cudaErrorInvalidValue);
    std::size_t size = 0;
    EXPECT_EQ(cudaGetSymbolSize(&size, symbol_under_test), cudaSuccess);
    EXPECT_EQ(size, sizeof symbol_under_test);
    cudaGetLastError();
}

// -- Memory pools --

namespace {
unsigned long long pool_bytes(cudaMemPool_t pool, cudaMemPoolAttr attr) {
    unsigned long long v = ~0ull;
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, attr, &v), cudaSuccess) << attr;
    return v;
}
}  // namespace

TEST(RuntimeCalls, TheDefaultPoolCountsWhatStreamOrderedAllocationHolds) {
    cudaMemPool_t def = nullptr, current = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&def, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetMemPool(&current, 0), cudaSuccess);
    EXPECT_EQ(def, current);
    const unsigned long long base = pool_bytes(def, cudaMemPoolAttrUsedMemCurrent);
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(cudaMallocAsync(&a, 1000, nullptr), cudaSuccess);
    ASSERT_EQ(cudaMallocFromPoolAsync(&b, 24, def, nullptr), cudaSuccess);
    EXPECT_EQ(pool_bytes(def, cudaMemPoolAttrUsedMemCurrent), base + 1024);
    EXPECT_EQ(pool_bytes(def, cudaMemPoolAttrReservedMemCurrent), base + 1024);
    EXPECT_EQ(cudaFreeAsync(a, nullptr), cudaSuccess);
    EXPECT_EQ(pool_bytes(def, cudaMemPoolAttrUsedMemCurrent), base + 24);
    EXPECT_GE(pool_bytes(def, cudaMemPoolAttrUsedMemHigh), base + 1024);
    // A high-water mark resets to what is in use, and only with 0.
    unsigned long long zero = 0, five = 5;
    EXPECT_EQ(cudaMemPoolSetAttribute(def, cudaMemPoolAttrUsedMemHigh, &zero), cudaSuccess);
    EXPECT_EQ(pool_bytes(def, cudaMemPoolAttrUsedMemHigh), base + 24);
    EXPECT_EQ(cudaMemPoolSetAttribute(def, cudaMemPoolAttrUsedMemHigh, &five),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolSetAttribute(def, cudaMemPoolAttrUsedMemCurrent, &zero),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(b), cudaSuccess);  // a plain free leaves the pool as well
    EXPECT_EQ(pool_bytes(def, cudaMemPoolAttrUsedMemCurrent), base);
    cudaGetLastError();
}

TEST(RuntimeCalls, PoolAttributesAreRemembered) {
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
    unsigned long long threshold = 1 << 20;
    EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold),
              cudaSuccess);
    EXPECT_EQ(pool_bytes(pool, cudaMemPoolAttrReleaseThreshold), threshold);
    for (cudaMemPoolAttr a :
         {cudaMemPoolReuseFollowEventDependencies, cudaMemPoolReuseAllowOpportunistic,
          cudaMemPoolReuseAllowInternalDependencies}) {
        int on = 7;
        EXPECT_EQ(cudaMemPoolGetAttribute(pool, a, &on), cudaSuccess) << a;
        EXPECT_EQ(on, 1) << a << " is on at first";
        int off = 0;
        EXPECT_EQ(cudaMemPoolSetAttribute(pool, a, &off), cudaSuccess) << a;
        EXPECT_EQ(cudaMemPoolGetAttribute(pool, a, &on), cudaSuccess) << a;
        EXPECT_EQ(on, 0) << a;
    }
    int v = 0;
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, (cudaMemPoolAttr)15, &v), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrUsedMemHigh, nullptr),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolTrimTo(pool, 0), cudaSuccess);
    cudaGetLastError();
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);  // a reset restores the pool's defaults
    EXPECT_EQ(pool_bytes(pool, cudaMemPoolAttrReleaseThreshold), 0u);
}

TEST(RuntimeCalls, CreatedPoolsServeAllocationsAndOutliveNone) {
    cudaMemPoolProps props;
    std::memset(&props, 0, sizeof props);
    props.allocType = cudaMemAllocationTypePinned;
    props.location.type = cudaMemLocationTypeDevice;
    props.location.id = 0;
    struct create_case {
        const char* what;
        int alloc_type, location_type, device, handles;
        cudaError_t code;
    };
    const create_case bad[] = {
        {"no allocation type", cudaMemAllocationTypeInvalid, cudaMemLocationTypeDevice, 0, 0,
         cudaErrorInvalidValue},
        {"on the host", cudaMemAllocationTypePinned, cudaMemLocationTypeHost, 0, 0,
         cudaErrorInvalidValue},
        {"no such device", cudaMemAllocationTypePinned, cudaMemLocationTypeDevice, 5, 0,
         cudaErrorInvalidValue},
        {"shared between processes", cudaMemAllocationTypePinned, cudaMemLocationTypeDevice, 0,
         cudaMemHandleTypePosixFileDescriptor, cudaErrorNotSupported},
    };
    for (const create_case& c : bad) {
        cudaMemPoolProps p = props;
        p.allocType = (cudaMemAllocationType)c.alloc_type;
        p.location.type = (cudaMemLocationType)c.location_type;
        p.location.id = c.device;
        p.handleTypes = (cudaMemAllocationHandleType)c.handles;
        cudaMemPool_t pool = nullptr;
        EXPECT_EQ(cudaMemPoolCreate(&pool, &p), c.code) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
    }
    cudaMemPool_t pool = nullptr, def = nullptr, current = nullptr;
    EXPECT_EQ(cudaMemPoolCreate(&pool, nullptr), cudaErrorInvalidValue);
    ASSERT_EQ(cudaMemPoolCreate(&pool, &props), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&def, 0), cudaSuccess);
    const unsigned long long def_used = pool_bytes(def, cudaMemPoolAttrUsedMemCurrent);
    ASSERT_EQ(cudaDeviceSetMemPool(0, pool), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetMemPool(&current, 0), cudaSuccess);
    EXPECT_EQ(current, pool);
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(cudaMallocAsync(&a, 512, nullptr), cudaSuccess);  // from the current pool
    ASSERT_EQ(cudaMallocFromPoolAsync(&b, 256, pool, nullptr), cudaSuccess);
    EXPECT_EQ(pool_bytes(pool, cudaMemPoolAttrUsedMemCurrent), 768u);
    EXPECT_EQ(pool_bytes(def, cudaMemPoolAttrUsedMemCurrent), def_used);
    EXPECT_EQ(cpurt::device_of(a), 0);
    // Destroyed with live allocations: they stay valid and free cleanly; the device's current
    // pool is its default one again.
    EXPECT_EQ(cudaMemPoolDestroy(pool), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetMemPool(&current, 0), cudaSuccess);
    EXPECT_EQ(current, def);
    // A pool made now may reuse the destroyed one's address: the old allocations never count
    // against it.
    cudaMemPool_t again = nullptr;
    ASSERT_EQ(cudaMemPoolCreate(&again, &props), cudaSuccess);
    void* d = nullptr;
    ASSERT_EQ(cudaMallocFromPoolAsync(&d, 128, again, nullptr), cudaSuccess);
    EXPECT_EQ(cudaMemset(a, 1, 512), cudaSuccess);
    EXPECT_EQ(cudaFreeAsync(a, nullptr), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
    EXPECT_EQ(pool_bytes(def, cudaMemPoolAttrUsedMemCurrent), def_used);
    EXPECT_EQ(pool_bytes(again, cudaMemPoolAttrUsedMemCurrent), 128u);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaMemPoolDestroy(again), cudaSuccess);
    struct handle_case {
        const char* what;
        cudaError_t code;
        cudaError_t got;
    };
    void* c = nullptr;
    unsigned long long v = 0;
    const handle_case after[] = {
        {"destroy twice", cudaErrorInvalidValue, cudaMemPoolDestroy(pool)},
        {"destroy the default pool", cudaErrorInvalidValue, cudaMemPoolDestroy(def)},
        {"allocate from a destroyed pool", cudaErrorInvalidValue,
         cudaMallocFromPoolAsync(&c, 16, pool, nullptr)},
        {"make a destroyed pool current", cudaErrorInvalidValue, cudaDeviceSetMemPool(0, pool)},
        {"read a destroyed pool", cudaErrorInvalidValue,
         cudaMemPoolGetAttribute(pool, cudaMemPoolAttrUsedMemCurrent, &v)},
        {"trim a destroyed pool", cudaErrorInvalidValue, cudaMemPoolTrimTo(pool, 0)},
        {"no such device", cudaErrorInvalidDevice, cudaDeviceGetDefaultMemPool(&current, 4)},
        {"no place for the pool", cudaErrorInvalidValue, cudaDeviceGetMemPool(nullptr, 0)},
    };
    for (const handle_case& h : after) EXPECT_EQ(h.got, h.code) << h.what;
    EXPECT_EQ(c, nullptr);
    cudaGetLastError();
}

TEST(RuntimeCalls, PoolsBelongToTheirDevice) {
    orvtest::env_scope env("ROZIZADE3_CPU_DEVICES", "2");
    cudaMemPool_t one = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&one, 1), cudaSuccess);
    EXPECT_EQ(cudaDeviceSetMemPool(0, one), cudaErrorInvalidValue);
    void* p = nullptr;
    ASSERT_EQ(cudaMallocFromPoolAsync(&p, 64, one, nullptr), cudaSuccess);
    EXPECT_EQ(cpurt::device_of(p), 1);  // on the pool's device, whichever is current
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    cudaGetLastError();
}

// -- Peers --

TEST(RuntimeCalls, PeerAccessBetweenSimulatedDevices) {
    orvtest::env_scope env("ROZIZADE3_CPU_DEVICES", "2");
    struct can_case {
        int device, peer;
        cudaError_t code;
        int can;
    };
    for (const can_case c :
         {can_case{0, 1, cudaSuccess, 1}, can_case{1, 0, cudaSuccess, 1},
          can_case{0, 0, cudaSuccess, 0}, can_case{0, 2, cudaErrorInvalidDevice, 0},
          can_case{-1, 0, cudaErrorInvalidDevice, 0}}) {
        int can = -1;
        EXPECT_EQ(cudaDeviceCanAccessPeer(&can, c.device, c.peer), c.code);
        if (c.code == cudaSuccess) {
            EXPECT_EQ(can, c.can) << c.device << "->" << c.peer;
        }
    }
    struct p2p_case {
        int attr, src, dst;
        cudaError_t code;
        int value;
    };
    for (const p2p_case c :
         {p2p_case{cudaDevP2PAttrAccessSupported, 0, 1, cudaSuccess, 1},
          p2p_case{cudaDevP2PAttrNativeAtomicSupported, 1, 0, cudaSuccess, 1},
          p2p_case{cudaDevP2PAttrPerformanceRank, 0, 1, cudaSuccess, 0},
          p2p_case{cudaDevP2PAttrCudaArrayAccessSupported, 0, 1, cudaSuccess, 0},
          p2p_case{cudaDevP2PAttrAccessSupported, 0, 0, cudaErrorInvalidDevice, 0},
          p2p_case{cudaDevP2PAttrAccessSupported, 0, 2, cudaErrorInvalidDevice, 0},
          p2p_case{7, 0, 1, cudaErrorInvalidValue, 0}}) {
        int v = -1;
        EXPECT_EQ(cudaDeviceGetP2PAttribute(&v, (cudaDeviceP2PAttr)c.attr, c.src, c.dst), c.code)
            << c.attr << " " << c.src << "->" << c.dst;
        if (c.code == cudaSuccess) {
            EXPECT_EQ(v, c.value) << c.attr;
        }
    }
    EXPECT_EQ(cudaDeviceGetP2PAttribute(nullptr, cudaDevP2PAttrAccessSupported, 0, 1),
              cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaSuccess);
    EXPECT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaErrorPeerAccessAlreadyEnabled);
    EXPECT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaErrorInvalidDevice);  // itself
    EXPECT_EQ(cudaDeviceEnablePeerAccess(1, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceDisablePeerAccess(1), cudaSuccess);
    EXPECT_EQ(cudaDeviceDisablePeerAccess(1), cudaErrorPeerAccessNotEnabled);
    int* a = nullptr;
    int* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 64), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 64), cudaSuccess);
    ASSERT_EQ(cudaMemset(b, 3, 64), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaMemcpyPeer(a, 0, b, 1, 64), cudaSuccess);
    unsigned char host[64];
    ASSERT_EQ(cudaMemcpy(host, a, 64, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(host[63], 3);
    EXPECT_EQ(cudaMemcpyPeer(a, 1, b, 1, 64), cudaErrorInvalidValue);  // a is on device 0
    EXPECT_EQ(cudaMemcpyPeer(a, 0, b, 2, 64), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaMemcpyPeerAsync(a, 0, b, 1, 0, nullptr), cudaSuccess);
    cudaGetLastError();
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
}

// -- Occupancy and launches --

TEST(RuntimeCalls, ActiveBlocksFollowTheReportedProperties) {
    const cudaDeviceProp p = properties();
    struct occ_case {
        int block;
        std::size_t smem;
        int blocks;
    };
    const occ_case cases[] = {
        {256, 0, 8},         {1024, 0, 2}, {32, 0, 32},  // capped by blocks per multiprocessor
        {33, 0, 32},         {100, 0, 16}, {1, 0, 32},
        {256, 48 * 1024, 4},  // shared memory, with what is reserved per block
        {1025, 0, 0},         // never runs
        {256, 64 * 1024, 0},  // over the kernel's dynamic shared memory limit
    };
    for (const occ_case& c : cases) {
        int n = -1;
        EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, store_kernel, c.block, c.smem),
                  cudaSuccess);
        EXPECT_EQ(n, c.blocks) << c.block << " threads, " << c.smem << " bytes";
        if (n == 0) continue;
        // What fits is a maximum: n blocks fit, n + 1 do not.
        const int warps = (c.block + 31) / 32 * 32;
        auto fits = [&](int k) {
            return k * warps <= p.maxThreadsPerMultiProcessor &&
                   k <= p.maxBlocksPerMultiProcessor &&
                   (std::size_t)k * (c.smem + p.reservedSharedMemPerBlock) <=
                       p.sharedMemPerMultiprocessor;
        };
        EXPECT_TRUE(fits(n));
        EXPECT_FALSE(fits(n + 1));
    }
    int n = 0;
    EXPECT_EQ(
        cudaFuncSetAttribute(store_kernel, cudaFuncAttributeMaxDynamicSharedMemorySize, 100 * 1024),
        cudaSuccess);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
                  &n, store_kernel, 256, 100 * 1024, cudaOccupancyDisableCachingOverride),
              cudaSuccess);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&n, store_kernel, 256, 0, 2),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, store_kernel, 0, 0),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(nullptr, store_kernel, 32, 0),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, (const void*)nullptr, 32, 0),
              cudaErrorInvalidDeviceFunction);
    // The block size the runtime suggests fills the device at that occupancy.
    int min_grid = 0, block = 0;
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, store_kernel), cudaSuccess);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, store_kernel, block, 0),
              cudaSuccess);
    EXPECT_EQ(min_grid, n * p.multiProcessorCount);
    cudaGetLastError();
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
}

TEST(RuntimeCalls, LaunchKernelReadsEachArgumentAsItsParameterType) {
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&out, 8 * sizeof(int)), cudaSuccess);
    int a = 40;
    float b = 1.75f;
    unsigned char c = 200;
    void* args[] = {&out, &a, &b, &c};
    EXPECT_EQ(cudaLaunchKernel(write_args_kernel, dim3(1), dim3(8), args), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int t = 0; t < 8; ++t) EXPECT_EQ(out[t], 40 + 1 + 200 + t);
    // The plain pointer form finds the kernel now that it has been launched.
    a = 1;
    EXPECT_EQ(cudaLaunchKernel((const void*)write_args_kernel, dim3(1), dim3(8), args, 0, nullptr),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out[7], 1 + 1 + 200 + 7);
    // And one launched through orvcuda::launch.
    orvcuda::launch(store_kernel, 1, 8, out, 0);
    int v = 6;
    void* store_args[] = {&out, &v};
    EXPECT_EQ(cudaLaunchKernel((const void*)store_kernel, dim3(2), dim3(4), store_args),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out[7], 6);
    // And one registered, never launched.
    cpurt::register_kernel(registered_kernel);
    EXPECT_EQ(cudaLaunchKernel((const void*)registered_kernel, dim3(1), dim3(8), store_args),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out[7], 12);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST(RuntimeCalls, LaunchKernelReportsTheLaunchsOwnError) {
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&out, 64 * sizeof(int)), cudaSuccess);
    int v = 3;
    void* args[] = {&out, &v};
    cudaStream_t dead = nullptr;
    ASSERT_EQ(cudaStreamCreate(&dead), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(dead), cudaSuccess);
    struct launch_case {
        const char* what;
        bool plain_form;
        const void* plain;
        dim3 grid, block;
        std::size_t smem;
        cudaStream_t stream;
        bool no_args;
        cudaError_t code;
    };
    const launch_case cases[] = {
        {"too many threads", false, nullptr, dim3(1), dim3(2048), 0, nullptr, false,
         cudaErrorInvalidConfiguration},
        {"no blocks", false, nullptr, dim3(0), dim3(32), 0, nullptr, false,
         cudaErrorInvalidConfiguration},
        {"too much shared memory", false, nullptr, dim3(1), dim3(32), 1 << 20, nullptr, false,
         cudaErrorInvalidConfiguration},
        {"a destroyed stream", false, nullptr, dim3(1), dim3(32), 0, dead, false,
         cudaErrorInvalidResourceHandle},
        {"no arguments", false, nullptr, dim3(1), dim3(32), 0, nullptr, true,
         cudaErrorInvalidValue},
        {"a kernel never launched", true, (const void*)never_launched_kernel, dim3(1), dim3(32), 0,
         nullptr, false, cudaErrorInvalidDeviceFunction},
        {"no kernel", true, nullptr, dim3(1), dim3(32), 0, nullptr, false,
         cudaErrorInvalidDeviceFunction},
    };
    for (const launch_case& c : cases) {
        out[0] = -1;
        void** a = c.no_args ? nullptr : args;
        const cudaError_t e =
            c.plain_form ? cudaLaunchKernel(c.plain, c.grid, c.block, a, c.smem, c.stream)
                         : cudaLaunchKernel(store_kernel, c.grid, c.block, a, c.smem, c.stream);
        EXPECT_EQ(e, c.code) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.what;
        EXPECT_EQ(out[0], -1) << c.what << ": nothing ran";
    }
    // A launch that succeeds leaves an earlier error pending.
    EXPECT_EQ(cudaSetDevice(99), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaLaunchKernel(store_kernel, dim3(1), dim3(32), args), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    // A grid that stops is reported as by any launch: not by the launch, which succeeds, but
    // by every synchronising call after it.
    int* hits = out;
    void* stop_args[] = {&hits};
    orvtest::capture_stdout([&] {
        EXPECT_EQ(cudaLaunchKernel(missing_lane_kernel, dim3(1), dim3(16), stop_args), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    });
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    orvtest::clear_stopped_grid();
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}
