// CPU executor: the table of kernels compiled into region loops, and each worker's memory for
// a block's per-thread state.
#include <orvcu_platform.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <cstdint>

namespace orvcuda {
namespace cpurt {
namespace detail {

namespace {

// Filled by static initialisers (one per compiled kernel) and read by every launch: entries
// are published by the count, never moved or removed.
constexpr int max_region_kernels = 4096;
struct region_kernel {
    std::atomic<const void*> kernel;
    std::atomic<region_entry> entry;
    std::atomic<unsigned> needs;
};
region_kernel table[max_region_kernels];
std::atomic<int> table_size{0};
std::atomic<int> table_claimed{0};

bool fibers_forced() {
    const char* s = std::getenv("ROZIZADE3_CPU_FIBERS");
    return s != nullptr && std::strcmp(s, "1") == 0;
}
std::atomic<bool>& enabled() {
    static std::atomic<bool> on{!fibers_forced()};
    return on;
}

region_entry lookup(const void* kernel, unsigned* needs = nullptr) {
    const int n = table_size.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (table[i].kernel.load(std::memory_order_relaxed) == kernel) {
            if (needs != nullptr) *needs = table[i].needs.load(std::memory_order_relaxed);
            return table[i].entry.load(std::memory_order_relaxed);
        }
    return nullptr;
}

}  // namespace

bool register_region_kernel_erased(const void* kernel, region_entry entry, unsigned needs) {
    const int i = table_claimed.fetch_add(1, std::memory_order_relaxed);
    if (i >= max_region_kernels) return false;
    table[i].kernel.store(kernel, std::memory_order_relaxed);
    table[i].entry.store(entry, std::memory_order_relaxed);
    table[i].needs.store(needs, std::memory_order_relaxed);
    // Entries claimed by racing registrations are published in claim order.
    int expected = i;
    while (!table_size.compare_exchange_weak(expected, i + 1, std::memory_order_release,
                                             std::memory_order_relaxed))
        expected = i;
    return true;
}

bool is_region_kernel(const void* kernel) { return lookup(kernel) != nullptr; }

bool region_kernels_enabled() { return enabled().load(std::memory_order_relaxed); }
void set_region_kernels_enabled(bool on) { enabled().store(on, std::memory_order_relaxed); }

bool region_shape_fits(unsigned needs, uint3 block) {
    // Warps are 32 threads of the linear index: rows of x when the block is flat, its x whole
    // warps, or all of x in one warp.
    if ((needs & region_needs_warp_rows) != 0 && block.y * block.z != 1 && block.x % 32 != 0 &&
        block.x > 32)
        return false;
    return true;
}

region_entry find_region_kernel(const void* kernel) {
    if (!region_kernels_enabled()) return nullptr;
    // Most launches repeat the last kernel of their worker; a registration since then looks
    // again.
    thread_local const void* last_kernel = nullptr;
    thread_local region_entry last_entry = nullptr;
    thread_local unsigned last_needs = region_needs_any;
    thread_local int last_size = -1;
    const int size = table_size.load(std::memory_order_acquire);
    if (kernel != last_kernel || size != last_size) {
        last_needs = region_needs_any;
        last_entry = lookup(kernel, &last_needs);
        last_kernel = kernel;
        last_size = size;
    }
    // The launch has set the worker's blockDim.
    if (last_needs != region_needs_any && !region_shape_fits(last_needs, blockDim)) return nullptr;
    return last_entry;
}

namespace {
// The buffer whose head holds the thread indices of a block of these dimensions.
thread_local const void* indexed_base = nullptr;
thread_local uint3 indexed_dims = {0, 0, 0};
}  // namespace

void* region_scratch(std::size_t bytes) {
    struct buffer {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t size = 0;
        unsigned char* aligned = nullptr;
    };
    thread_local buffer b;
    if (bytes > b.size) {
        const std::size_t size = bytes < 4096 ? 4096 : bytes + bytes / 2;
        b.bytes.reset(new unsigned char[size + 64]);
        b.size = size;
        indexed_base = nullptr;
        b.aligned = reinterpret_cast<unsigned char*>(
            (reinterpret_cast<std::uintptr_t>(b.bytes.get()) + 63) & ~std::uintptr_t(63));
    }
    return b.aligned;
}

bool region_indices_kept(const void* base, uint3 dims) {
    if (base == indexed_base && dims.x == indexed_dims.x && dims.y == indexed_dims.y &&
        dims.z == indexed_dims.z)
        return true;
    indexed_base = base;
    indexed_dims = dims;
    return false;
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
