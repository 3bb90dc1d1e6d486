// CPU runtime, memory: tracked "device" memory, checked copies, symbols, the settings from the
// environment, and fault injection for the library's failure paths.
#include "queue.hpp"
#include "state.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orvcuda {
namespace cpurt {
namespace internal {
namespace {

// Serves the runtime's memory calls from ordinary host memory and keeps a record of each
// allocation in one process-wide registry. Allocations pass through allocate_on, which reserves
// capacity, gets the memory and then records it; frees pass through release, which waits for
// running grids before dropping the record. Copies and sets look their pointers up in that
// registry, wait for earlier work and then move bytes on the calling thread, or queue a job on a
// stream. The registry's mutex guards the maps and counts and is not recursive, so helpers that
// lock it must not be called with it held.
constexpr std::size_t alignment = 256;  // what cudaMalloc guarantees on a GPU

// Parses a whole decimal number in [lo, hi]; anything else (sign, suffix, blank) is malformed.
bool parse_number(const char* text, std::uint64_t lo, std::uint64_t hi, std::uint64_t* out) {
    // strtoull itself would accept leading blanks and a sign, and would turn "-1" into a huge
    // number, so the first character must be a digit.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // errno catches a number too large for 64 bits, and the end pointer catches a suffix such as
    // the "k" in "64k".
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// One setting: the variable's value when it parses, else the default and one line saying so.
template <class T>
T setting(const char* name, std::uint64_t lo, std::uint64_t hi, T fallback, const char* what) {
    const char* s = std::getenv(name);
    std::uint64_t v = 0;
    // An unset variable takes the default silently; only a malformed one, the empty string
    // included, prints the line.
    if (s == nullptr) return fallback;
    if (parse_number(s, lo, hi, &v)) return (T)v;
    std::printf("rozizade3: %s=\"%s\" is not %s; using the default %llu\n", name, s, what,
                (unsigned long long)fallback);
    std::fflush(stdout);
    return fallback;
}

void read_settings(registry& r) {
    r.devices = setting<int>("ROZIZADE3_CPU_DEVICES", 1, max_devices, default_device_count,
                             "a device count from 1 to 64");
    r.capacity = setting<std::uint64_t>("ROZIZADE3_CPU_MEMORY", 1, ~0ull, default_device_memory,
                                        "a positive number of bytes");
    r.stack_bytes =
        setting<std::size_t>("ROZIZADE3_CPU_STACK", 16384, 1ull << 30, default_stack_bytes,
                             "a stack size in bytes from 16384 to 1073741824");
    // Sized for the largest device count rather than the configured one, so an index stays valid
    // when the count changes. On a second reading resize leaves the existing counts as they are.
    r.used.resize(max_devices, 0);
}

// -- Per-host-thread state --
thread_local int alloc_countdown = 0;
// Calls left until the injected failure, 0 when none is armed. Being per thread, a fault hits only
// copies made by the thread that armed it.
thread_local int copy_countdown = 0;
thread_local cudaError_t copy_fault_code = cudaErrorInvalidValue;
thread_local std::uint64_t n_alloc_calls = 0;
thread_local std::uint64_t n_copy_calls = 0;

bool injected_copy_fault(cudaError_t* code) {
    ++n_copy_calls;
    // After fail_nth_copy(3, code) the countdown goes 2, 1, 0: two copies pass, the third fails,
    // and at 0 the fault is spent.
    if (copy_countdown > 0 && --copy_countdown == 0) {
        *code = copy_fault_code;
        return true;
    }
    return false;
}

}  // namespace

// Device and managed memory count against the capacity.
cudaError_t allocate_on(void** out, std::size_t size, memory_kind kind, int dev,
                        CUmemPoolHandle_st* pool, unsigned int flags) {
    // Counted before any check, so refused and empty requests are included.
    ++n_alloc_calls;
    if (out == nullptr) return detail::fail(cudaErrorInvalidValue);
    *out = nullptr;
    // A request for zero bytes also uses up a step of the countdown, since its early return comes
    // after this.
    if (alloc_countdown > 0 && --alloc_countdown == 0)
        return detail::fail(cudaErrorMemoryAllocation);
    if (size == 0) return cudaSuccess;
    // aligned_alloc wants a size that is a multiple of the alignment: 300 bytes become 512. The
    // counts below use the size asked for, not the rounded one.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    // Near the top of the range the sum wraps and the result comes out smaller than the request.
    if (rounded < size) return detail::fail(cudaErrorMemoryAllocation);
    const bool counted = kind != memory_kind::host;
    registry& r = reg();
    if (counted) {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Subtracting first avoids overflow in used + size. If a new setting has put the capacity
        // below what is in use, the subtraction wraps, and the second test refuses the request.
        if (size > r.capacity - r.used[dev] || r.used[dev] > r.capacity)
            return detail::fail(cudaErrorMemoryAllocation);
        r.used[dev] += size;  // reserve before the (slow) allocation
    }
    allocation a{size, dev, kind, flags, pool};
    // Runs without the mutex, so a slow allocation does not hold up other threads. The record goes
    // by pointer and is stored afterwards, so what allocate_memory writes into it is kept.
    void* p = allocate_memory(rounded, &a);
    std::lock_guard<std::mutex> lock(r.mutex);
    if (p == nullptr) {
        // Gives back the reservation made above, as no record exists from which a later free could
        // do it.
        if (counted) r.used[dev] -= size;
        return detail::fail(cudaErrorMemoryAllocation);
    }
    // The mutex was not held during the allocation, so the pool may be gone; it must be found
    // alive before its counters are touched.
    if (pool != nullptr && !pool_alive(r, pool)) pool = nullptr;  // destroyed meanwhile
    a.pool = pool;
    r.live[reinterpret_cast<std::uintptr_t>(p)] = a;
    if (pool != nullptr) {
        pool->used += size;
        if (pool->used > pool->used_high) pool->used_high = pool->used;
    }
    *out = p;
    return cudaSuccess;
}

namespace {

cudaError_t allocate(void** out, std::size_t size, memory_kind kind, unsigned int flags = 0) {
    return allocate_on(out, size, kind, current_device(), nullptr, flags);
}

// An allocation leaves its pool's count (caller holds the mutex).
void leave_pool(const allocation& a) {
    // The pool is dereferenced, so a record must not keep a pointer to a pool that no longer
    // exists.
    if (a.pool != nullptr) a.pool->used -= a.size;
}

// Frees a live allocation whose kind `accept` allows; anything else changes nothing.
// As on a GPU, the memory goes only after the grids still running where it may be read: on its
// device, or on every device for page-locked host memory.
cudaError_t release(void* p, bool (*accept)(memory_kind)) {
    if (p == nullptr) return cudaSuccess;
    registry& r = reg();
    int device = 0, devices = 0;
    {
        // This first look only validates and decides what to wait for, so a wrong pointer fails at
        // once without waiting.
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.live.find(reinterpret_cast<std::uintptr_t>(p));
        if (it == r.live.end() || !accept(it->second.kind))
            return detail::fail(cudaErrorInvalidValue);
        const bool host = it->second.kind == memory_kind::host;
        device = host ? 0 : it->second.device;
        devices = host ? r.devices : 1;
    }
    // The mutex is not held here, so other threads can use the registry during the wait. That is
    // why the entry is looked up afresh below.
    for (int d = device; d < device + devices; ++d) wait_for_device(d);
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.live.find(reinterpret_cast<std::uintptr_t>(p));
        // Another thread's free of the same pointer may have come first.
        if (it == r.live.end() || !accept(it->second.kind))
            return detail::fail(cudaErrorInvalidValue);
        if (it->second.kind != memory_kind::host) r.used[it->second.device] -= it->second.size;
        leave_pool(it->second);
        note_freed(p, it->second.size, it->second.kind, it->second.site);
        // Memory and record go under one lock. Were the address handed out again in between, the
        // new owner's record could be stored first and then erased here.
        free_memory(p, it->second);
        r.live.erase(it);
    }
    return cudaSuccess;
}

// Which sides of a copy must be device memory for `kind`; false for an unknown kind. With
// cudaMemcpyDefault a side that starts inside a device allocation is device memory, so the
// whole range must then lie in it (else the copy would run past the allocation).
bool device_sides(cudaMemcpyKind kind, const void* dst, const void* src, bool* dst_dev,
                  bool* src_dev) {
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return false;
    *dst_dev = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    *src_dev = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    // Default has no stated direction, so each side is judged by its first byte. The check of the
    // full length is left to the caller, as the flags then say which sides need it.
    if (kind == cudaMemcpyDefault) {
        *dst_dev = dst != nullptr && is_device_range(dst, 1);
        *src_dev = src != nullptr && is_device_range(src, 1);
    }
    return true;
}

// Bytes from the first row's start to the last row's end; false when that wraps around.
bool footprint(std::size_t pitch, std::size_t width, std::size_t height, std::size_t* span) {
    // The division keeps the test itself from overflowing. A height of 0 would wrap in height - 1,
    // so callers return before that. With pitch 256, width 100 and height 3 the span is 2 * 256 +
    // 100 = 612.
    if (height - 1 != 0 && pitch > (~std::size_t(0) - width) / (height - 1)) return false;
    *span = pitch * (height - 1) + width;
    return true;
}

}  // namespace

void* allocate_memory(std::size_t rounded, allocation* a) {
    if (detail::check_mode()) return allocate_checked(rounded, a);
    return std::aligned_alloc(alignment, rounded);
}

void free_memory(void* p, const allocation& a) {
    // The record decides, not the current check mode, so memory goes back to the allocator it came
    // from.
    if (a.mapped != 0)
        free_checked(p, a);
    else
        std::free(p);
}

registry& reg() {
    // The initialiser of a local static runs once even if several threads arrive together, so the
    // first caller sets everything up.
    static registry* r = [] {
        watch_fork();
        auto* p = new registry;  // never destroyed: kernels may free memory during exit
        read_settings(*p);
        // Covers all possible devices, not just the configured ones, since the device count can be
        // read again later.
        for (int d = 0; d < max_devices; ++d) reset_device_settings(*p, d);
        return p;
    }();
    return *r;
}

// Returned by reference so that a caller can change it. Each host thread starts on device 0.
int& current_device() {
    thread_local int device = 0;
    return device;
}

// Finds the entry that holds all of [p, p + n), or end(). The range may touch the end: for an
// entry at 1000 of 100 bytes, p 1050 with n 50 is found and n 51 is not, while p 1100 is found
// with n 0. The caller must hold the mutex that guards the map.
std::map<std::uintptr_t, allocation>::const_iterator find_in(
    const std::map<std::uintptr_t, allocation>& m, const void* p, std::size_t n) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    // upper_bound gives the first entry starting after p, so the one before it is the only
    // candidate. If there is none before, p lies below all entries.
    auto it = m.upper_bound(a);
    if (it == m.begin()) return m.end();
    --it;
    // Written with subtractions because p + n could wrap for a huge n.
    if (a - it->first > it->second.size || n > it->second.size - (a - it->first)) return m.end();
    return it;
}

std::map<std::uintptr_t, allocation>::const_iterator find_range(const registry& r, const void* p,
                                                                std::size_t n) {
    return find_in(r.live, p, n);
}

// Takes the mutex itself. Managed memory counts as device memory here, page-locked host memory
// does not, and registered ranges are not searched.
bool is_device_range(const void* p, std::size_t n) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = find_range(r, p, n);
    return it != r.live.end() && it->second.kind != memory_kind::host;
}

void release_allocations(int device) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.live.begin(); it != r.live.end();) {
        if (it->second.device != device) {
            ++it;
            continue;
        }
        // Host memory was not counted when it was allocated, so it must not be subtracted now.
        if (it->second.kind != memory_kind::host) r.used[device] -= it->second.size;
        leave_pool(it->second);
        note_freed(reinterpret_cast<void*>(it->first), it->second.size, it->second.kind,
                   it->second.site);
        free_memory(reinterpret_cast<void*>(it->first), it->second);
        // erase returns the following entry, which is how the loop goes on after its own iterator
        // has become invalid.
        it = r.live.erase(it);
    }
    // Registered memory is the caller's: it is only forgotten.
    for (auto it = r.registered.begin(); it != r.registered.end();)
        it = it->second.device == device ? r.registered.erase(it) : std::next(it);
}

}  // namespace internal

using namespace internal;

int device_count() { return reg().devices; }
std::uint64_t device_capacity() { return reg().capacity; }

// Reads the variables again over the current settings. Live allocations and the bytes counted for
// them stay, so usage may end up above a smaller new capacity.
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

// Sums device and managed memory over all devices, including bytes reserved for an allocation
// still in progress. Page-locked host memory is not in it.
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

// Asks for a range of zero bytes, so an address just past the end of an allocation still belongs
// to it unless another one starts there. Host and unknown pointers give -1.
int device_of(const void* p) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = find_range(r, p, 0);
    return it == r.live.end() || it->second.kind == memory_kind::host ? -1 : it->second.device;
}

// Arms the calling thread only: 1 fails its next allocation, and zero or a negative number
// disarms.
void fail_nth_allocation(int n) { alloc_countdown = n > 0 ? n : 0; }

void fail_nth_copy(int n, cudaError_t code) {
    copy_countdown = n > 0 ? n : 0;
    copy_fault_code = code;
}

// Disarms both faults of the calling thread; the call counters go on from where they were.
void clear_faults() { alloc_countdown = copy_countdown = 0; }
std::uint64_t allocation_calls() { return n_alloc_calls; }
std::uint64_t copy_calls() { return n_copy_calls; }

namespace detail {

cudaError_t symbol_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                        const void* symbol, std::size_t symbol_size, std::size_t offset,
                        bool to_symbol) {
    // Device memory is reached through its pointer, never as a symbol.
    if (symbol == nullptr || is_device_range(symbol, 0)) return fail(cudaErrorInvalidSymbol);
    // Testing the offset first makes the subtraction valid. For a 16-byte symbol at offset 12, 4
    // bytes pass and 5 are refused.
    if (offset > symbol_size || count > symbol_size - offset) return fail(cudaErrorInvalidValue);
    const cudaMemcpyKind plain = to_symbol ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToHost;
    if (kind != plain && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
        return fail(cudaErrorInvalidMemcpyDirection);
    const void* other = to_symbol ? src : dst;
    // Only an explicit device-to-device copy requires the other side to be device memory; for
    // Default, cudaMemcpy works out what that side is.
    if (kind == cudaMemcpyDeviceToDevice && count != 0 && !is_device_range(other, count))
        return fail(cudaErrorInvalidValue);
    char* at = static_cast<char*>(const_cast<void*>(symbol)) + offset;
    // The symbol is no tracked allocation: copy as Default, ordered after running grids.
    wait_for_device(current_device());
    // Going through cudaMemcpy makes this one more counted copy, so an armed copy fault or a
    // stopped grid's error can come back from here.
    return to_symbol ? cudaMemcpy(at, src, count, cudaMemcpyDefault)
                     : cudaMemcpy(dst, at, count, cudaMemcpyDefault);
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

using namespace orvcuda::cpurt;
using namespace orvcuda::cpurt::internal;
using orvcuda::cpurt::detail::fail;

cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
    // The return address has to be taken in the entry point itself; inside a helper it would point
    // back into this runtime rather than at the caller. The scope lasts for the whole call, so the
    // allocation happens within it.
    const allocation_site_scope site(__builtin_return_address(0));
    return allocate(devPtr, size, memory_kind::device);
}

cudaError_t cudaMallocManaged(void** devPtr, std::size_t size, unsigned int flags) {
    const allocation_site_scope site(__builtin_return_address(0));
    if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost) {
        // allocate_on is not reached on this path, so the output is cleared here to match its
        // other failures.
        if (devPtr != nullptr) *devPtr = nullptr;
        return fail(cudaErrorInvalidValue);
    }
    return allocate(devPtr, size, memory_kind::managed);
}

cudaError_t cudaMallocHost(void** ptr, std::size_t size) {
    const allocation_site_scope site(__builtin_return_address(0));
    return allocate(ptr, size, memory_kind::host);
}

cudaError_t cudaHostAlloc(void** ptr, std::size_t size, unsigned int flags) {
    const allocation_site_scope site(__builtin_return_address(0));
    if (flags > (cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined)) {
        if (ptr != nullptr) *ptr = nullptr;
        return fail(cudaErrorInvalidValue);
    }
    // The flags are kept in the record, where cudaHostGetFlags finds them.
    return allocate(ptr, size, memory_kind::host, flags);
}

// Accepts device and managed memory. A host pointer fails and stays allocated, and null succeeds.
cudaError_t cudaFree(void* devPtr) {
    return release(devPtr, [](memory_kind k) { return k != memory_kind::host; });
}

// The counterpart for page-locked memory; memory that was only registered is not in the live map
// and fails here.
cudaError_t cudaFreeHost(void* ptr) {
    return release(ptr, [](memory_kind k) { return k == memory_kind::host; });
}

cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width,
                            std::size_t height) {
    const allocation_site_scope site(__builtin_return_address(0));
    if (pitch == nullptr) return fail(cudaErrorInvalidValue);
    // Rows are padded to a multiple of 256 bytes, so each row starts aligned like the allocation:
    // a width of 300 gives a pitch of 512.
    const std::size_t p = (width + 255) / 256 * 256;
    // The first test catches a wrap in the rounding, the second one in p * height.
    if (p < width || (height != 0 && p > ~std::size_t(0) / height))
        return fail(cudaErrorMemoryAllocation);
    // With a height of 0 the size is 0, so the call succeeds with a null pointer and still reports
    // the pitch.
    const cudaError_t e = cudaMalloc(devPtr, p * height);
    *pitch = e == cudaSuccess ? p : 0;
    return e;
}

cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total) {
    if (free == nullptr || total == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Usage can exceed a capacity that was lowered later; the free amount is then reported as 0
    // instead of a wrapped subtraction.
    const std::uint64_t used = r.used[current_device()];
    *total = (std::size_t)r.capacity;
    *free = (std::size_t)(used < r.capacity ? r.capacity - used : 0);
    return cudaSuccess;
}

namespace {
// A copy's arguments, checked as cudaMemcpy checks them; cudaSuccess for a copy to make.
cudaError_t check_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                       bool* dst_dev, bool* src_dev) {
    cudaError_t injected = cudaSuccess;
    // Comes first, so each checked copy counts, even an empty or invalid one.
    if (injected_copy_fault(&injected)) return fail(injected);
    if (!device_sides(kind, dst, src, dst_dev, src_dev))
        return fail(cudaErrorInvalidMemcpyDirection);
    // An empty copy succeeds before the pointers are looked at, so they may be null. Its direction
    // must still be valid.
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
    // Host sides are not looked up: an untracked pointer is taken as the caller's ordinary memory.
    if (*dst_dev && !is_device_range(dst, count)) return fail(cudaErrorInvalidValue);
    if (*src_dev && !is_device_range(src, count)) return fail(cudaErrorInvalidValue);
    return cudaSuccess;
}

// A GPU orders a blocking call after the work of the legacy stream (which follows the blocking
// streams), and a copy after a stopped grid reports the grid's error, every time.
cudaError_t after_legacy_work() {
    const int device = current_device();
    wait_legacy(device);
    wait_for_running_grids(device);
    // Read after the waits, because a grid that was still running could have set the error in the
    // meantime.
    const cudaError_t e = sticky_error(device);
    return e == cudaSuccess ? e : fail(e);
}

// Waits for what the stream holds, for an asynchronous form that runs on the calling thread.
void after_stream_work(cudaStream_t stream) {
    // A null stream stands for the legacy one. For another stream only its own queue is drained,
    // and work on other streams may still be running.
    if (stream == nullptr || stream == cudaStreamLegacy) {
        wait_legacy(current_device());
        wait_for_running_grids(current_device());
    } else {
        drain(*queue_of(stream));
    }
}

// Page-locked or registered host memory, which an asynchronous copy may read or write later.
bool page_locked(const void* p, std::size_t n) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = find_range(r, p, n);
    // An entry among the live allocations settles the answer, so device or managed memory gives
    // false without a look at the registered ranges.
    if (it != r.live.end()) return it->second.kind == memory_kind::host;
    return find_in(r.registered, p, n) != r.registered.end();
}

// Holds the two addresses, not the bytes, so both buffers must stay valid and the source unchanged
// until the job has run.
struct copy_work final : orvcuda::cpurt::detail::queued_work {
    void* dst;
    const void* src;
    std::size_t count;
    copy_work(void* d, const void* s, std::size_t n) : dst(d), src(s), count(n) {}
    void run() override { std::memmove(dst, src, count); }
};

struct set_work final : orvcuda::cpurt::detail::queued_work {
    void* dst;
    int value;
    std::size_t count;
    set_work(void* d, int v, std::size_t n) : dst(d), value(v), count(n) {}
    void run() override { std::memset(dst, value, count); }
};
}  // namespace

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
    bool dst_dev = false, src_dev = false;
    const cudaError_t checked = check_copy(dst, src, count, kind, &dst_dev, &src_dev);
    if (checked != cudaSuccess || count == 0) return checked;
    // A host-to-host copy does not wait and does not report a stopped grid; the other kinds do,
    // Default included.
    if (kind != cudaMemcpyHostToHost) {
        const cudaError_t e = after_legacy_work();
        if (e != cudaSuccess) return e;
    }
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                         std::size_t width, std::size_t height, cudaMemcpyKind kind) {
    bool dst_dev = false, src_dev = false;
    if (!device_sides(kind, dst, src, &dst_dev, &src_dev))
        return fail(cudaErrorInvalidMemcpyDirection);
    // A row wider than its pitch would run into the next row. This is checked before the empty
    // case, so a bad pitch fails even with a height of 0.
    if (width > dpitch || width > spitch) return fail(cudaErrorInvalidPitchValue);
    if (width == 0 || height == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
    // The whole footprint of each side must be one allocation before anything is copied.
    std::size_t dspan = 0, sspan = 0;
    // height is at least 1 here, as footprint needs. The spans leave out the padding after the
    // last row, so an allocation may end right after its data.
    if (!footprint(dpitch, width, height, &dspan) || !footprint(spitch, width, height, &sspan))
        return fail(cudaErrorInvalidValue);
    if (dst_dev && !is_device_range(dst, dspan)) return fail(cudaErrorInvalidValue);
    if (src_dev && !is_device_range(src, sspan)) return fail(cudaErrorInvalidValue);
    for (std::size_t row = 0; row < height; ++row) {
        // Each row is a full cudaMemcpy, with its own checks, waits and step of the fault
        // countdown. With a fault armed for the second copy, row 0 is moved and row 1 fails,
        // leaving the rest untouched.
        const cudaError_t e = cudaMemcpy(static_cast<char*>(dst) + row * dpitch,
                                         static_cast<const char*>(src) + row * spitch, width, kind);
        if (e != cudaSuccess) return e;
    }
    return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
    // An empty set succeeds without a look at the pointer, so null is accepted with a count of 0.
    if (count == 0) return cudaSuccess;
    if (!is_device_range(devPtr, count)) return fail(cudaErrorInvalidValue);
    // Grids already issued may still use this memory, so the bytes are written only after they are
    // done.
    wait_legacy(current_device());
    wait_for_running_grids(current_device());
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

// A copy between device and page-locked memory is queued on its stream. One with pageable host
// memory returns once the data has moved, as a GPU's does (it stages pageable memory), so the
// caller may reuse the buffer at once; it still follows the stream's earlier work.
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    bool dst_dev = false, src_dev = false;
    const cudaError_t checked = check_copy(dst, src, count, kind, &dst_dev, &src_dev);
    if (checked != cudaSuccess || count == 0) return checked;
    // A queued job touches both buffers after this call has returned, so each side must be device,
    // page-locked or registered memory over its whole length.
    const bool queued =
        (dst_dev || page_locked(dst, count)) && (src_dev || page_locked(src, count));
    // A null q means no job was queued; the copy is then made below, after the stream's earlier
    // work.
    if (queued && issue_job<copy_work>(stream, dst, src, count).q != nullptr) return cudaSuccess;
    after_stream_work(stream);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    if (count == 0) return cudaSuccess;
    if (!is_device_range(devPtr, count)) return fail(cudaErrorInvalidValue);
    // As with copies, the set is done here on the calling thread when no job could be queued.
    if (issue_job<set_work>(stream, devPtr, value, count).q != nullptr) return cudaSuccess;
    after_stream_work(stream);
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t stream) {
    const allocation_site_scope site(__builtin_return_address(0));
    cudaMemPool_t pool = nullptr;
    {
        registry& r = reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        // The lock covers only this read and ends with the block, because cudaMallocFromPoolAsync
        // takes the same mutex.
        pool = r.current_pool[current_device()];
    }
    return cudaMallocFromPoolAsync(devPtr, size, pool, stream);
}

cudaError_t cudaMallocFromPoolAsync(void** ptr, std::size_t size, cudaMemPool_t memPool,
                                    cudaStream_t stream) {
    const allocation_site_scope site(__builtin_return_address(0));
    if (ptr != nullptr) *ptr = nullptr;
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    int device = 0;
    {
        registry& r = reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        // The handle is dereferenced on the next line, so it must first be known as a live pool,
        // under the same lock.
        if (live_pool(r, memPool) == nullptr) return cudaErrorInvalidValue;
        device = memPool->device;
    }
    // A pool destroyed meanwhile leaves the allocation without a pool (see cudaMemPoolDestroy).
    return allocate_on(ptr, size, memory_kind::device, device, memPool, 0);
}

cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    // The free is not queued: release waits for the allocation's device and then frees on the
    // calling thread.
    return cudaFree(devPtr);
}

namespace {
cudaError_t check_managed_range(const void* p, std::size_t count, cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The whole range must lie in a single managed allocation. With a count of 0 a pointer inside
    // one is enough.
    const auto it = find_range(r, p, count);
    if (p == nullptr || it == r.live.end() || it->second.kind != memory_kind::managed)
        return fail(cudaErrorInvalidValue);
    return cudaSuccess;
}
}  // namespace

// Host and device share one address space, so a prefetch has nothing to move: the call checks its
// arguments and succeeds.
cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, cudaMemLocation location,
                                 unsigned int flags, cudaStream_t stream) {
    const bool where_ok = location.type == cudaMemLocationTypeHost ||
                          (location.type == cudaMemLocationTypeDevice && location.id >= 0 &&
                           location.id < reg().devices);
    if (!where_ok || flags != 0) return fail(cudaErrorInvalidValue);
    return check_managed_range(devPtr, count, stream);
}

cudaError_t orvcuda::cpurt::detail::prefetch_to_device(const void* devPtr, std::size_t count,
                                                       int dstDevice, cudaStream_t stream) {
    // The CPU is accepted under its own id, which is tested apart from the range of device
    // numbers.
    if (dstDevice != cudaCpuDeviceId && (dstDevice < 0 || dstDevice >= reg().devices))
        return fail(cudaErrorInvalidDevice);
    return check_managed_range(devPtr, count, stream);
}

cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr, std::size_t length,
                                     unsigned int flags) {
    if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost && flags != cudaMemAttachSingle)
        return fail(cudaErrorInvalidValue);
    return check_managed_range(devPtr, length, stream);
}

cudaError_t cudaMemAdvise(const void* devPtr, std::size_t count, cudaMemoryAdvise advice,
                          cudaMemLocation location) {
    // Compared as integers, since a caller may have cast any number to the enum.
    if ((int)advice < cudaMemAdviseSetReadMostly || (int)advice > cudaMemAdviseUnsetAccessedBy)
        return fail(cudaErrorInvalidValue);
    // Only the advice that names a place checks it.
    if (advice == cudaMemAdviseSetPreferredLocation || advice == cudaMemAdviseSetAccessedBy) {
        const bool where_ok = location.type == cudaMemLocationTypeHost ||
                              (location.type == cudaMemLocationTypeDevice && location.id >= 0 &&
                               location.id < reg().devices);
        if (!where_ok) return fail(cudaErrorInvalidValue);
    }
    // Advice changes nothing beyond these checks. It has no stream, so null is passed for it.
    return check_managed_range(devPtr, count, nullptr);
}

// -- Page-locked and registered host memory --
namespace {
// True when [p, p + n) shares a byte with an entry of m.
bool overlaps(const std::map<std::uintptr_t, allocation>& m, const void* p, std::size_t n) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    auto it = m.lower_bound(a + n);  // the first entry starting at or after the end
    if (it == m.begin()) return false;
    --it;
    // Looking at one entry is enough because entries of a map do not overlap: the last one
    // starting before the end also reaches furthest. An entry at 1000 of 100 bytes does not clash
    // with a range from 1100, as 1100 > 1100 is false. The caller must make sure that p + n does
    // not wrap.
    return it->first + it->second.size > a;
}

// The page-locked allocation or registered range that holds p (caller holds the mutex).
const allocation* host_memory(const registry& r, const void* p) {
    // The pointer returned leads into the map, so it is good only while the mutex stays held.
    const auto it = find_range(r, p, 0);
    if (it != r.live.end() && it->second.kind == memory_kind::host && p != nullptr)
        return &it->second;
    const auto jt = find_in(r.registered, p, 0);
    return jt != r.registered.end() && p != nullptr ? &jt->second : nullptr;
}
}  // namespace

cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags) {
    constexpr unsigned int all = cudaHostRegisterPortable | cudaHostRegisterMapped |
                                 cudaHostRegisterIoMemory | cudaHostRegisterReadOnly;
    if (ptr == nullptr || size == 0 || (flags & ~all) != 0) return fail(cudaErrorInvalidValue);
    const auto a = reinterpret_cast<std::uintptr_t>(ptr);
    // overlaps computes the same sum, so a range that wraps has to be refused before it is called.
    if (a + size < a) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Live allocations are tested too, so memory from this runtime cannot be registered a second
    // time, not even in part.
    if (overlaps(r.registered, ptr, size) || overlaps(r.live, ptr, size))
        return fail(cudaErrorHostMemoryAlreadyRegistered);
    // The current device is recorded so that release_allocations for that device also forgets this
    // range. No bytes are counted against the capacity.
    r.registered[a] = allocation{size, current_device(), memory_kind::host, flags, nullptr};
    return cudaSuccess;
}

cudaError_t cudaHostUnregister(void* ptr) {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The key is the start address, so only the exact pointer that was registered works, not one
    // inside the range.
    if (r.registered.erase(reinterpret_cast<std::uintptr_t>(ptr)) == 0)
        return fail(cudaErrorHostMemoryNotRegistered);
    return cudaSuccess;
}

cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags) {
    if (pDevice == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
    *pDevice = nullptr;
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Any address within page-locked or registered memory will do, not just its start.
    if (host_memory(r, pHost) == nullptr) return fail(cudaErrorInvalidValue);
    *pDevice = pHost;  // one address space
    return cudaSuccess;
}

cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost) {
    if (pFlags == nullptr) return fail(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const allocation* a = host_memory(r, pHost);
    // Memory from cudaMallocHost is found with flags of 0; device and managed pointers fail here.
    if (a == nullptr) return fail(cudaErrorInvalidValue);
    *pFlags = a->flags;
    return cudaSuccess;
}

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
    if (attributes == nullptr) return fail(cudaErrorInvalidValue);
    // An unknown or null pointer is no error: these initial values are what the caller then gets,
    // with success.
    cudaPointerAttributes out{cudaMemoryTypeUnregistered, cudaInvalidDeviceId, nullptr, nullptr};
    void* p = const_cast<void*>(ptr);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = find_range(r, ptr, 0);
    if (ptr != nullptr && it != r.live.end()) {
        out.device = it->second.device;
        out.devicePointer = p;
        if (it->second.kind == memory_kind::device) out.type = cudaMemoryTypeDevice;
        if (it->second.kind == memory_kind::managed) out.type = cudaMemoryTypeManaged;
        if (it->second.kind == memory_kind::host) out.type = cudaMemoryTypeHost;
        // Managed and page-locked memory can be reached from the host, at the same address; for
        // device memory hostPointer stays null.
        if (it->second.kind != memory_kind::device) out.hostPointer = p;
    } else if (const allocation* a = host_memory(r, ptr)) {
        // A registered range is not among the live allocations, so it is found through host_memory
        // and reported as host memory.
        out = cudaPointerAttributes{cudaMemoryTypeHost, a->device, p, p};
    }
    *attributes = out;
    return cudaSuccess;
}

// -- Two-dimensional and peer forms --
cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width,
                         std::size_t height) {
    if (width > pitch) return fail(cudaErrorInvalidValue);
    if (width == 0 || height == 0) return cudaSuccess;
    // The division is valid because width is at least 1 and no larger than pitch, so pitch is not
    // 0. It keeps the footprint computed next from wrapping.
    if (height - 1 > (~std::size_t(0) - width) / pitch) return fail(cudaErrorInvalidValue);
    // The whole footprint must be one allocation before anything is written.
    if (!is_device_range(devPtr, pitch * (height - 1) + width)) return fail(cudaErrorInvalidValue);
    wait_legacy(current_device());
    wait_for_running_grids(current_device());
    // Only width bytes of each row are written; the padding up to the pitch keeps its contents.
    for (std::size_t row = 0; row < height; ++row)
        std::memset(static_cast<char*>(devPtr) + row * pitch, value, width);
    return cudaSuccess;
}

cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                              std::size_t width, std::size_t height, cudaMemcpyKind kind,
                              cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    after_stream_work(stream);  // then the copy, on the calling thread
    // The arguments are checked only now, so a bad copy is reported after the wait for the stream.
    return cudaMemcpy2D(dst, dpitch, src, spitch, width, height, kind);
}

cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width,
                              std::size_t height, cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    // The stream is drained first because cudaMemset2D waits for legacy work and running grids of
    // the current device, not for this stream's queue.
    after_stream_work(stream);
    return cudaMemset2D(devPtr, pitch, value, width, height);
}

cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice,
                           std::size_t count) {
    const int n = reg().devices;
    if (dstDevice < 0 || dstDevice >= n || srcDevice < 0 || srcDevice >= n)
        return fail(cudaErrorInvalidDevice);
    if (count == 0) return cudaSuccess;
    // Each side in an allocation of its own device.
    if (device_of(dst) != dstDevice || device_of(src) != srcDevice)
        return fail(cudaErrorInvalidValue);
    // Both devices are waited for by number, since cudaMemcpy waits only on the calling thread's
    // current device, which may be neither of them.
    wait_for_device(srcDevice);
    wait_for_device(dstDevice);
    // device_of looked at the first address alone; the check that count bytes fit on each side is
    // made in cudaMemcpy.
    return cudaMemcpy(dst, src, count, cudaMemcpyDeviceToDevice);
}

cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice,
                                std::size_t count, cudaStream_t stream) {
    if (!orvcuda::cpurt::detail::stream_ok(stream)) return cudaErrorInvalidResourceHandle;
    // Waits on the given stream, then makes the peer copy on the calling thread, so the data has
    // moved when the call returns.
    after_stream_work(stream);
    return cudaMemcpyPeer(dst, dstDevice, src, srcDevice, count);
}
