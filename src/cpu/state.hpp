// What the cpu runtime's sources share: the registry of tracked memory and objects, the
// per-host-thread state, and the device-wide wait. Private to src/cpu.
#pragma once

#include <orvcu_platform.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A memory pool: what it was asked to remember, and what it hands out now.
struct CUmemPoolHandle_st {
    int device = 0;
    bool is_default = false;
    int reuse_follow_event_dependencies = 1;
    int reuse_allow_opportunistic = 1;
    int reuse_allow_internal_dependencies = 1;
    unsigned long long release_threshold = 0;
    unsigned long long used = 0, used_high = 0;  // reserved is the same: nothing is kept back
};

namespace orvcuda {
namespace cpurt {
namespace internal {

constexpr int max_devices = 64;
constexpr std::size_t default_stack_bytes = 512 * 1024;  // address space only, until touched

enum class memory_kind { device, managed, host };

struct allocation {
    std::size_t size;
    int device;
    memory_kind kind;
    unsigned int flags = 0;              // cudaHostAlloc's or cudaHostRegister's
    CUmemPoolHandle_st* pool = nullptr;  // the pool it came from, while that pool lives
    // A checked allocation (check mode): its own mapping of `mapped` bytes, starting `front`
    // bytes below the base; the bytes around [base, base + size) are its red zones.
    std::size_t front = 0, mapped = 0;
    const void* site = nullptr;  // check mode: where the runtime was asked for it
};

// Check mode: the code that called the runtime for an allocation, for the lines that name it;
// an allocation call made by another (cudaMallocPitch's cudaMalloc) keeps the outer caller.
struct allocation_site_scope {
    bool set = false;
    explicit allocation_site_scope(const void* caller);
    ~allocation_site_scope();
    allocation_site_scope(const allocation_site_scope&) = delete;
    allocation_site_scope& operator=(const allocation_site_scope&) = delete;
};
const void* allocation_site();
// The function around `pc`, demangled ("" when no symbol covers it). Not for a signal handler.
std::string function_around(const void* pc);

constexpr int limit_count = cudaLimitPersistingL2CacheSize + 1;

struct registry {
    std::mutex mutex;
    std::map<std::uintptr_t, allocation> live;  // keyed by base address
    std::vector<std::uint64_t> used;            // device and managed bytes per device
    std::map<const void*, int> streams;         // live stream -> device
    std::map<const void*, int> events;          // live event -> device
    std::map<const void*, int> dynamic_shared;  // kernel -> cudaFuncSetAttribute's limit
    int devices = default_device_count;
    std::uint64_t capacity = default_device_memory;
    std::atomic<std::size_t> stack_bytes{default_stack_bytes};  // read by running grids
    cudaError_t grid_error[max_devices] = {};  // the first stopped grid's code, until reset
    // Host memory the caller registered (cudaHostRegister), keyed by base address.
    std::map<std::uintptr_t, allocation> registered;
    std::map<const void*, detail::erased_launcher> kernels;  // launched before: cudaLaunchKernel
    std::map<const void*, int> func_cache;                   // cudaFuncSetCacheConfig
    std::map<const void*, int> func_bank;                    // cudaFuncSetSharedMemConfig
    std::set<const void*> pools;                             // created pools
    CUmemPoolHandle_st default_pool[max_devices];
    CUmemPoolHandle_st* current_pool[max_devices] = {};
    std::set<std::pair<int, int>> peers;  // (device, peer) with access enabled
    // Per device: what cudaSetDeviceFlags, the cache and bank configurations and
    // cudaDeviceSetLimit (all but the stack) were given.
    unsigned int device_flags[max_devices] = {};
    int cache_config[max_devices] = {};
    int bank_config[max_devices] = {};
    std::size_t limits[max_devices][limit_count] = {};
};

registry& reg();
int& current_device();  // the calling host thread's

// The allocation that holds [p, p + n), or live.end(). Caller holds the mutex.
std::map<std::uintptr_t, allocation>::const_iterator find_range(const registry& r, const void* p,
                                                                std::size_t n);
std::map<std::uintptr_t, allocation>::const_iterator find_in(
    const std::map<std::uintptr_t, allocation>& m, const void* p, std::size_t n);
bool is_device_range(const void* p, std::size_t n);  // inside a device or managed allocation

// The dynamic shared memory a launch of `func` may ask for (null: the library's own walks).
std::size_t dynamic_shared_limit(const void* func);

// For naming a fault in it, or (check mode) a pointer into it and where it was made.
void note_freed(const void* p, std::size_t size, memory_kind kind, const void* site);
const void* freed_site(const void* p);  // of the freed allocation that holds p, or null
// What the address is, for a line: inside, past the end of, or in a freed allocation, or host
// memory. Its end counts as inside a live allocation when `end_inside` (a pointer may point just
// past an array). Without `may_wait` the registry's lock is only tried (the fault handler).
enum class address_kind { null, live, freed, past_end, host };
address_kind describe_address(std::uintptr_t a, char* out, std::size_t n, bool end_inside,
                              bool may_wait);

// The memory of an allocation: checked (red zones around it, its own mapping) in the check mode,
// else plain. free_memory takes back either kind; a checked one stays mapped but inaccessible
// for a while (caller holds the registry's mutex).
void* allocate_memory(std::size_t rounded, allocation* a);
void free_memory(void* p, const allocation& a);
void* allocate_checked(std::size_t rounded, allocation* a);
void free_checked(void* p, const allocation& a);
// Frees everything of `device` (cudaDeviceReset): its allocations, then its streams, events
// and pools.
void release_allocations(int device);
void release_objects(int device);
// The configuration a device starts with (and returns to at cudaDeviceReset). Caller holds the
// mutex.
void reset_device_settings(registry& r, int device);
// Tracked allocation of `size` bytes on `device`, from `pool` when not null.
cudaError_t allocate_on(void** out, std::size_t size, memory_kind kind, int device,
                        CUmemPoolHandle_st* pool, unsigned int flags);
// The live pool, or null with the error set. Caller holds the mutex.
CUmemPoolHandle_st* live_pool(registry& r, cudaMemPool_t pool);
bool pool_alive(const registry& r, const CUmemPoolHandle_st* pool);

// Registers the runtime's fork handlers (once): a child starts with free locks and no team.
void watch_fork();

// Blocks until the work issued on every stream of `device` ran and no grid runs on it (returns
// at once inside a running grid, which would otherwise wait for itself).
void wait_for_device(int device);
// Blocks until no grid that runs on its launching thread (a walk) runs on `device`.
void wait_for_running_grids(int device);
// The code the first stopped grid left on `device` (cudaSuccess if none): what every
// synchronising call returns until cudaDeviceReset, as for a GPU's sticky error.
cudaError_t sticky_error(int device);

}  // namespace internal

namespace detail {
// "rozizade3: <what> in block: [x,y,z], thread: [x,y,z] of kernel <name>", flushed: the line of
// a GPU thread that stops its grid (no allocation: callable from the fault handler).
void print_gpu_thread_line(const char* what);
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
