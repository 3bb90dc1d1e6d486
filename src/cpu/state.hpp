// What the cpu runtime's sources share: the registry of tracked memory and objects, the
// per-host-thread state, and the device-wide wait. Private to src/cpu.
#pragma once

#include <orvcu_platform.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace orvcuda {
namespace cpurt {
namespace internal {

constexpr int max_devices = 64;
constexpr std::size_t default_stack_bytes = 64 * 1024;

enum class memory_kind { device, managed, host };

struct allocation {
    std::size_t size;
    int device;
    memory_kind kind;
};

struct registry {
    std::mutex mutex;
    std::map<std::uintptr_t, allocation> live;  // keyed by base address
    std::vector<std::uint64_t> used;            // device and managed bytes per device
    std::map<const void*, int> streams;         // live stream -> device
    std::map<const void*, int> events;          // live event -> device
    std::map<const void*, int> dynamic_shared;  // kernel -> cudaFuncSetAttribute's limit
    int devices = default_device_count;
    std::uint64_t capacity = default_device_memory;
    std::size_t stack_bytes = default_stack_bytes;
    cudaError_t grid_error[max_devices] = {};  // a stopped grid's code, for the next sync call
};

registry& reg();
int& current_device();  // the calling host thread's

// The allocation that holds [p, p + n), or live.end(). Caller holds the mutex.
std::map<std::uintptr_t, allocation>::const_iterator find_range(const registry& r, const void* p,
                                                                std::size_t n);
bool is_device_range(const void* p, std::size_t n);  // inside a device or managed allocation

// The dynamic shared memory a launch of `func` may ask for (null: the library's own walks).
std::size_t dynamic_shared_limit(const void* func);

// Frees everything of `device` (cudaDeviceReset): its allocations, then its streams and events.
void release_allocations(int device);
void release_objects(int device);

// Blocks until no grid runs on `device` (returns at once inside a running grid, which would
// otherwise wait for itself).
void wait_for_device(int device);
// The code a stopped grid left on `device` (cudaSuccess if none), cleared: what a synchronising
// call returns.
cudaError_t take_grid_error(int device);

}  // namespace internal
}  // namespace cpurt
}  // namespace orvcuda
