// CPU stand-in for the part of the CUDA runtime that rozizade3 and its callers use.
//
// Same names, codes and meanings as the CUDA runtime: device memory is host memory that the
// runtime tracks, errors are pending per host thread, each host thread has a current device,
// and a kernel launch runs the whole grid on an OpenMP team before it returns. This header is
// reached only through orvcu_platform.hpp on the cpu backend.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> instead of orvcu_cpu_runtime.hpp"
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
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorLaunchFailure = 719,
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

// -- Launch geometry and the built-in index variables --
struct uint3 {
    unsigned int x, y, z;
};

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
        : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
};

// Set by the executor for the GPU thread that the calling worker is running.
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

// -- Runtime calls --
// A failing call returns its code and makes it the calling thread's pending error.

// Tracked allocation on the current device; beyond its capacity: cudaErrorMemoryAllocation and
// *devPtr null. Size 0 gives null and success.
cudaError_t cudaMalloc(void** devPtr, std::size_t size);
// Null is a no-op; an address that is not a live allocation fails (cudaErrorInvalidValue).
cudaError_t cudaFree(void* devPtr);
// Blocking copy. The device side must lie inside one live allocation, or nothing is copied
// (cudaErrorInvalidValue); an unknown kind gives cudaErrorInvalidMemcpyDirection.
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, std::size_t count);
// Launches finish before the launch helper returns, so this always succeeds at once.
cudaError_t cudaDeviceSynchronize();
// The calling thread's pending error; GetLastError also resets it to cudaSuccess.
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);
// Each host thread has its own current device (0 at first); an ordinal out of range fails
// with cudaErrorInvalidDevice and changes nothing.
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);

template <class T>
inline cudaError_t cudaMalloc(T** devPtr, std::size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}

namespace orvcuda {
namespace cpurt {

// -- Settings --
// Device count and per-device capacity come from ROZIZADE3_CPU_DEVICES and
// ROZIZADE3_CPU_MEMORY when the runtime is first used; these are the defaults.
constexpr int default_device_count = 1;
constexpr std::uint64_t default_device_memory = 8ull << 30;  // 8 GiB per simulated device

int device_count();
std::uint64_t device_capacity();
// Re-reads both variables (tests use it after changing the environment). A malformed value
// prints one line on standard output and the default is used. Live allocations stay valid.
void configure_from_environment();

// -- Bookkeeping of simulated device memory --
std::size_t live_allocations();
std::uint64_t live_bytes();
std::uint64_t live_bytes(int device);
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
// Runs fn(ctx, begin, end) over contiguous ranges of [0, total) on the OpenMP team (or on the
// calling thread inside a caller's parallel region). Results must not depend on the split.
using range_fn = void (*)(void* ctx, std::int64_t begin, std::int64_t end);
void parallel_ranges(std::int64_t total, range_fn fn, void* ctx);
// Validates a launch; an invalid one sets cudaErrorInvalidConfiguration and returns false.
bool begin_launch(long long blocks, long long threads);
}  // namespace detail

}  // namespace cpurt
}  // namespace orvcuda
