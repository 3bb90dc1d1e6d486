// CPU runtime: tracked "device" memory, checked copies, per-thread errors and devices,
// settings from the environment, and fault injection for the library's failure paths.
#include <orvcu_platform.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace orvcuda {
namespace cpurt {
namespace {

constexpr std::size_t alignment = 256;  // what cudaMalloc guarantees on a GPU
constexpr int max_devices = 64;

struct allocation {
    std::size_t size;
    int device;
};

struct registry {
    std::mutex mutex;
    std::map<std::uintptr_t, allocation> live;  // keyed by base address
    std::vector<std::uint64_t> used;            // bytes in use per device
    int devices = default_device_count;
    std::uint64_t capacity = default_device_memory;
};

// -- Per-host-thread state --
thread_local cudaError_t pending = cudaSuccess;
thread_local int current_device = 0;
thread_local int alloc_countdown = 0;
thread_local int copy_countdown = 0;
thread_local cudaError_t copy_fault_code = cudaErrorInvalidValue;
thread_local std::uint64_t n_alloc_calls = 0;
thread_local std::uint64_t n_copy_calls = 0;

cudaError_t fail(cudaError_t code) {
    pending = code;
    return code;
}

// Parses a whole decimal number in [lo, hi]; anything else (sign, suffix, blank) is malformed.
bool parse_number(const char* text, std::uint64_t lo, std::uint64_t hi, std::uint64_t* out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

void read_settings(registry& r) {
    std::uint64_t v = 0;
    r.devices = default_device_count;
    r.capacity = default_device_memory;
    if (const char* s = std::getenv("ROZIZADE3_CPU_DEVICES")) {
        if (parse_number(s, 1, max_devices, &v)) {
            r.devices = (int)v;
        } else {
            std::printf(
                "rozizade3: ROZIZADE3_CPU_DEVICES=\"%s\" is not a device count from 1 to %d;"
                " using the default %d\n",
                s, max_devices, default_device_count);
            std::fflush(stdout);
        }
    }
    if (const char* s = std::getenv("ROZIZADE3_CPU_MEMORY")) {
        if (parse_number(s, 1, ~0ull, &v)) {
            r.capacity = v;
        } else {
            std::printf(
                "rozizade3: ROZIZADE3_CPU_MEMORY=\"%s\" is not a positive number of bytes;"
                " using the default %llu\n",
                s, (unsigned long long)default_device_memory);
            std::fflush(stdout);
        }
    }
    r.used.resize(max_devices, 0);
}

registry& reg() {
    static registry* r = [] {
        auto* p = new registry;  // never destroyed: kernels may free memory during exit
        read_settings(*p);
        return p;
    }();
    return *r;
}

// The allocation that holds [p, p + n), or live.end(). Caller holds the mutex.
std::map<std::uintptr_t, allocation>::const_iterator find_range(const registry& r, const void* p,
                                                                std::size_t n) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    auto it = r.live.upper_bound(a);
    if (it == r.live.begin()) return r.live.end();
    --it;
    if (a - it->first > it->second.size || n > it->second.size - (a - it->first))
        return r.live.end();
    return it;
}

bool is_device_range(const void* p, std::size_t n) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return find_range(r, p, n) != r.live.end();
}

}  // namespace

int device_count() { return reg().devices; }
std::uint64_t device_capacity() { return reg().capacity; }

void configure_from_environment() {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    read_settings(r);
}

std::size_t live_allocations() {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.size();
}

std::uint64_t live_bytes() {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::uint64_t sum = 0;
    for (std::uint64_t u : r.used) sum += u;
    return sum;
}

std::uint64_t live_bytes(int device) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return device >= 0 && device < max_devices ? r.used[device] : 0;
}

int device_of(const void* p) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = find_range(r, p, 0);
    return it == r.live.end() ? -1 : it->second.device;
}

void fail_nth_allocation(int n) { alloc_countdown = n > 0 ? n : 0; }

void fail_nth_copy(int n, cudaError_t code) {
    copy_countdown = n > 0 ? n : 0;
    copy_fault_code = code;
}

void clear_faults() { alloc_countdown = copy_countdown = 0; }
std::uint64_t allocation_calls() { return n_alloc_calls; }
std::uint64_t copy_calls() { return n_copy_calls; }

namespace detail {
bool begin_launch(long long blocks, long long threads) {
    if (launch_config_valid(blocks, threads)) return true;
    fail(cudaErrorInvalidConfiguration);
    return false;
}
}  // namespace detail

}  // namespace cpurt
}  // namespace orvcuda

using namespace orvcuda::cpurt;

cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
    ++n_alloc_calls;
    if (devPtr == nullptr) return fail(cudaErrorInvalidValue);
    *devPtr = nullptr;
    if (alloc_countdown > 0 && --alloc_countdown == 0) return fail(cudaErrorMemoryAllocation);
    if (size == 0) return cudaSuccess;
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (rounded < size) return fail(cudaErrorMemoryAllocation);
    registry& r = reg();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (size > r.capacity - r.used[current_device] || r.used[current_device] > r.capacity)
            return fail(cudaErrorMemoryAllocation);
        r.used[current_device] += size;  // reserve before the (slow) allocation
    }
    void* p = std::aligned_alloc(alignment, rounded);
    std::lock_guard<std::mutex> lock(r.mutex);
    if (p == nullptr) {
        r.used[current_device] -= size;
        return fail(cudaErrorMemoryAllocation);
    }
    r.live[reinterpret_cast<std::uintptr_t>(p)] = allocation{size, current_device};
    *devPtr = p;
    return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr) {
    if (devPtr == nullptr) return cudaSuccess;
    registry& r = reg();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.live.find(reinterpret_cast<std::uintptr_t>(devPtr));
        if (it == r.live.end()) return fail(cudaErrorInvalidValue);
        r.used[it->second.device] -= it->second.size;
        r.live.erase(it);
    }
    std::free(devPtr);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
    ++n_copy_calls;
    if (copy_countdown > 0 && --copy_countdown == 0) return fail(copy_fault_code);
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault)
        return fail(cudaErrorInvalidMemcpyDirection);
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
    bool dst_dev = false, src_dev = false;
    switch (kind) {
        case cudaMemcpyHostToDevice:
            dst_dev = true;
            break;
        case cudaMemcpyDeviceToHost:
            src_dev = true;
            break;
        case cudaMemcpyDeviceToDevice:
            dst_dev = src_dev = true;
            break;
        default:
            break;
    }
    if (kind == cudaMemcpyDefault) {
        // Each side counts as device memory when it lies wholly inside an allocation.
    } else {
        if (dst_dev && !is_device_range(dst, count)) return fail(cudaErrorInvalidValue);
        if (src_dev && !is_device_range(src, count)) return fail(cudaErrorInvalidValue);
    }
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
    if (count == 0) return cudaSuccess;
    if (!is_device_range(devPtr, count)) return fail(cudaErrorInvalidValue);
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

// Every launch has finished when the launch helper returns, so there is nothing to wait for.
cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }

cudaError_t cudaGetLastError() {
    const cudaError_t e = pending;
    pending = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError() { return pending; }

cudaError_t cudaGetDevice(int* device) {
    if (device == nullptr) return fail(cudaErrorInvalidValue);
    *device = current_device;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    if (device < 0 || device >= reg().devices) return fail(cudaErrorInvalidDevice);
    current_device = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
    if (count == nullptr) return fail(cudaErrorInvalidValue);
    *count = reg().devices;
    return cudaSuccess;
}

namespace {
struct error_text {
    cudaError_t code;
    const char* name;
    const char* text;
};
constexpr error_text error_texts[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration",
     "invalid configuration argument"},
    {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no device is available"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "kernel launch failed"},
    {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
};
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
