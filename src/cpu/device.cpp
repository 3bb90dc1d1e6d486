// CPU runtime, devices: the pending error per host thread and its texts, device selection,
// properties and attributes, kernel attributes, synchronisation and reset.
#include "state.hpp"

#include <cstdio>
#include <cstring>

namespace orvcuda {
namespace cpurt {
namespace detail {

namespace {
thread_local cudaError_t pending = cudaSuccess;
}

cudaError_t fail(cudaError_t code) {
    pending = code;
    return code;
}

void grid_failed(cudaError_t code) {
    fail(code);
    internal::registry& r = internal::reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    cudaError_t& e = r.grid_error[internal::current_device()];
    if (e == cudaSuccess) e = code;  // the first fault is the one reported
}

cudaError_t func_get_attributes(cudaFuncAttributes* attr, const void* func) {
    if (attr == nullptr) return fail(cudaErrorInvalidValue);
    if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    *attr = cudaFuncAttributes{};
    attr->maxThreadsPerBlock = 1024;
    attr->ptxVersion = attr->binaryVersion = 80;
    attr->maxDynamicSharedSizeBytes = (int)internal::dynamic_shared_limit(func);
    attr->preferredShmemCarveout = -1;
    return cudaSuccess;
}

cudaError_t func_set_attribute(const void* func, cudaFuncAttribute attr, int value) {
    if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    if (attr == cudaFuncAttributePreferredSharedMemoryCarveout)
        return value >= -1 && value <= 100 ? cudaSuccess : fail(cudaErrorInvalidValue);
    if (attr != cudaFuncAttributeMaxDynamicSharedMemorySize || value < 0 ||
        (std::size_t)value > shared_memory_per_block_optin)
        return fail(cudaErrorInvalidValue);
    internal::registry& r = internal::reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.dynamic_shared[func] = value;
    return cudaSuccess;
}

// Any block size runs at the same speed on a CPU; 256 threads, enough blocks for every worker.
cudaError_t occupancy_block_size(int* min_grid, int* block, const void* func,
                                 std::size_t dynamic_smem, int block_limit) {
    if (min_grid == nullptr || block == nullptr) return fail(cudaErrorInvalidValue);
    if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    (void)dynamic_smem;
    const int b = block_limit > 0 && block_limit < 256 ? block_limit : 256;
    *block = b;
    *min_grid = worker_count() * (2048 / b);
    return cudaSuccess;
}

}  // namespace detail

namespace internal {
cudaError_t take_grid_error(int device) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const cudaError_t e = r.grid_error[device];
    r.grid_error[device] = cudaSuccess;
    return e;
}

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

cudaError_t cudaGetLastError() {
    const cudaError_t e = orvcuda::cpurt::detail::pending;
    orvcuda::cpurt::detail::pending = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError() { return orvcuda::cpurt::detail::pending; }

cudaError_t cudaGetDevice(int* device) {
    if (device == nullptr) return fail(cudaErrorInvalidValue);
    *device = current_device();
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    if (device < 0 || device >= reg().devices) return fail(cudaErrorInvalidDevice);
    current_device() = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
    if (count == nullptr) return fail(cudaErrorInvalidValue);
    *count = reg().devices;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    if (prop == nullptr) return fail(cudaErrorInvalidValue);
    if (device < 0 || device >= reg().devices) return fail(cudaErrorInvalidDevice);
    cudaDeviceProp p{};
    std::snprintf(p.name, sizeof p.name, "rozizade3 cpu backend (simulated device %d)", device);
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
    p.multiProcessorCount = worker_count();
    p.concurrentKernels = 1;
    p.memoryBusWidth = 64;
    p.l2CacheSize = 1 << 20;
    p.maxThreadsPerMultiProcessor = 2048;
    p.unifiedAddressing = 1;
    p.managedMemory = 1;
    p.concurrentManagedAccess = 1;
    p.cooperativeLaunch = 1;
    p.sharedMemPerMultiprocessor = shared_memory_per_block_optin + 1024;
    p.regsPerMultiprocessor = 65536;
    p.sharedMemPerBlockOptin = shared_memory_per_block_optin;
    p.integrated = 1;
    p.canMapHostMemory = 1;
    *prop = p;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    cudaDeviceProp p;
    const cudaError_t e = cudaGetDeviceProperties(&p, device);
    if (e != cudaSuccess) return e;
    switch (attr) {
        case cudaDevAttrMaxThreadsPerBlock:
            *value = p.maxThreadsPerBlock;
            break;
        case cudaDevAttrMaxBlockDimX:
            *value = p.maxThreadsDim[0];
            break;
        case cudaDevAttrMaxBlockDimY:
            *value = p.maxThreadsDim[1];
            break;
        case cudaDevAttrMaxBlockDimZ:
            *value = p.maxThreadsDim[2];
            break;
        case cudaDevAttrMaxGridDimX:
            *value = p.maxGridSize[0];
            break;
        case cudaDevAttrMaxGridDimY:
            *value = p.maxGridSize[1];
            break;
        case cudaDevAttrMaxGridDimZ:
            *value = p.maxGridSize[2];
            break;
        case cudaDevAttrMaxSharedMemoryPerBlock:
            *value = (int)p.sharedMemPerBlock;
            break;
        case cudaDevAttrTotalConstantMemory:
            *value = (int)p.totalConstMem;
            break;
        case cudaDevAttrWarpSize:
            *value = p.warpSize;
            break;
        case cudaDevAttrMaxPitch:
            *value = 2147483647;
            break;
        case cudaDevAttrMaxRegistersPerBlock:
            *value = p.regsPerBlock;
            break;
        case cudaDevAttrClockRate:
            *value = p.clockRate;
            break;
        case cudaDevAttrMultiProcessorCount:
            *value = p.multiProcessorCount;
            break;
        case cudaDevAttrConcurrentKernels:
            *value = p.concurrentKernels;
            break;
        case cudaDevAttrGlobalMemoryBusWidth:
            *value = p.memoryBusWidth;
            break;
        case cudaDevAttrL2CacheSize:
            *value = p.l2CacheSize;
            break;
        case cudaDevAttrMaxThreadsPerMultiProcessor:
            *value = p.maxThreadsPerMultiProcessor;
            break;
        case cudaDevAttrUnifiedAddressing:
            *value = p.unifiedAddressing;
            break;
        case cudaDevAttrComputeCapabilityMajor:
            *value = p.major;
            break;
        case cudaDevAttrComputeCapabilityMinor:
            *value = p.minor;
            break;
        case cudaDevAttrMaxSharedMemoryPerMultiprocessor:
            *value = (int)p.sharedMemPerMultiprocessor;
            break;
        case cudaDevAttrManagedMemory:
            *value = p.managedMemory;
            break;
        case cudaDevAttrCooperativeLaunch:
            *value = p.cooperativeLaunch;
            break;
        case cudaDevAttrMaxSharedMemoryPerBlockOptin:
            *value = (int)p.sharedMemPerBlockOptin;
            break;
        default:
            return fail(cudaErrorInvalidValue);
    }
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
    const int device = current_device();
    wait_for_device(device);
    const cudaError_t e = take_grid_error(device);
    return e == cudaSuccess ? e : fail(e);
}

cudaError_t cudaDeviceReset() {
    const int device = current_device();
    wait_for_device(device);
    release_allocations(device);
    release_objects(device);
    {
        registry& r = reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.dynamic_shared.clear();
        r.grid_error[device] = cudaSuccess;
    }
    cudaGetLastError();
    return cudaSuccess;
}

namespace {
struct error_text {
    cudaError_t code;
    const char* name;
    const char* text;
};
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
    ORVCU_ERROR(cudaErrorInvalidMemcpyDirection, "invalid copy direction"),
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
    ORVCU_ERROR(cudaErrorNotSupported, "operation not supported"),
    ORVCU_ERROR(cudaErrorUnknown, "unknown error"),
};
#undef ORVCU_ERROR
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

const char* cudaGetErrorName(cudaError_t error) {
    const error_text* t = lookup(error);
    return t ? t->name : "cudaErrorUnknown";
}
