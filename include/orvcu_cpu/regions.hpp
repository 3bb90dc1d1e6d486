// cpu backend: kernels the block compiler turned into region loops (see docs/blocks.md).
//
// For a kernel whose barriers all stand in control flow that is the same for every thread of
// a block, the compiler driver emits, beside the kernel, a function that runs one whole block:
// the code between two barriers becomes a loop over the block's threads, in linear order, and
// the locals that live across a barrier become per-thread arrays. It registers that function
// under the kernel's address; a launch that finds it runs each block as one call on the fiber
// scheduler (so faults, asserts and stops behave as they do for any GPU thread), and never
// switches. Threads run each region in the order the fiber path runs them between barriers, so
// results are the same bit for bit. ROZIZADE3_CPU_FIBERS=1 sends every kernel to the fibers.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>

// Set while the calling worker runs a region that leaves threadIdx alone: a memory fault there
// cannot name its thread, and the block runs again on the fiber path to find it.
extern __thread int orvcu_quiet_region;

namespace orvcuda {
namespace cpurt {
namespace detail {

// Runs the block blockIdx of a launch, given its argument tuple.
using region_entry = void (*)(const void* args);

// What a block function needs of the launch's shape beyond any block (region_needs_*).
constexpr unsigned region_needs_any = 0,
                   // Its warps are rows of x (1-D blocks, x a multiple of 32, or x of at most
                   // 32): a branch on threadIdx.x / 32 then takes whole warps.
    region_needs_warp_rows = 1;

// Called by the generated registration, before main; false (and nothing kept) when the table
// is full, which leaves the kernel on the fiber path.
bool register_region_kernel_erased(const void* kernel, region_entry entry,
                                   unsigned needs = region_needs_any);
// The kernel's block function for blocks of the calling worker's blockDim, or null: not
// compiled into regions, a shape it does not take, or the fiber path forced.
region_entry find_region_kernel(const void* kernel);
// Whether blocks of `block` give a block function what `needs` asks for.
bool region_shape_fits(unsigned needs, uint3 block);
// Whether launches use block functions (false under ROZIZADE3_CPU_FIBERS=1); settable so that
// one process can compare the two paths.
bool region_kernels_enabled();
void set_region_kernels_enabled(bool on);
// Whether the kernel was compiled into regions (whatever the switch says).
bool is_region_kernel(const void* kernel);

template <auto Body, class... P>
void region_entry_of(const void* args) {
    std::apply(Body, *static_cast<const std::tuple<std::decay_t<P>...>*>(args));
}

template <auto Body, class... P>
bool register_region_kernel(void (*kernel)(P...), unsigned needs = region_needs_any) {
    static_assert(std::is_same<decltype(Body), void (*)(P...)>::value,
                  "a block function has its kernel's parameters");
    return register_region_kernel_erased(reinterpret_cast<const void*>(kernel),
                                         &region_entry_of<Body, P...>, needs);
}

// Memory of the calling worker for one block's per-thread state; the same buffer comes back
// for every block that fits in it.
void* region_scratch(std::size_t bytes);
// Whether `base` (from region_scratch) already holds the indices of a block of `dims`; if not,
// the caller writes them now and the next call says so.
bool region_indices_kept(const void* base, uint3 dims);

// One block of a region kernel: its threads' indices, which have returned, and the arrays of
// the locals that live across barriers.
struct region_block {
    unsigned n;     // threads in the block
    unsigned live;  // not yet returned
    uint3* idx;
    unsigned char* done;
    char* next;

    // `bytes_per_thread`: the sum of the sizes of the replicated locals; `arrays`: how many.
    region_block(std::size_t bytes_per_thread, std::size_t arrays) {
        n = blockDim.x * blockDim.y * blockDim.z;
        live = n;
        const std::size_t head = align(n * sizeof(uint3) + n);
        char* base =
            static_cast<char*>(region_scratch(head + n * bytes_per_thread + arrays * max_align));
        idx = reinterpret_cast<uint3*>(base);
        done = reinterpret_cast<unsigned char*>(base + n * sizeof(uint3));
        next = base + head;
        // The indices stay from the worker's last block of the same shape.
        if (!region_indices_kept(base, blockDim)) {
            unsigned t = 0;
            for (unsigned z = 0; z < blockDim.z; ++z)
                for (unsigned y = 0; y < blockDim.y; ++y)
                    for (unsigned x = 0; x < blockDim.x; ++x, ++t) idx[t] = uint3{x, y, z};
        }
        for (unsigned t = 0; t < n; ++t) done[t] = 0;
    }
    region_block(const region_block&) = delete;
    region_block& operator=(const region_block&) = delete;

    template <class T>
    T* take() {
        static_assert(alignof(T) <= max_align, "a replicated local's alignment is at most 64");
        static_assert(std::is_trivially_destructible<T>::value, "replicated locals are plain");
        T* p = reinterpret_cast<T*>(next);
        next += align(n * sizeof(T));
        return p;
    }
    // A thread starts a region: threadIdx is its index, for the functions it calls and the
    // reports of a fault. Only x changes from one thread to the next of a row (one store, which
    // costs the loop less than three).
    static void enter_row(unsigned y, unsigned z) {
        threadIdx.y = y;
        threadIdx.z = z;
    }
    static uint3 enter(unsigned x, unsigned y, unsigned z) {
        threadIdx.x = x;
        return uint3{x, y, z};
    }
    // Around a region that does not store threadIdx: one store each, outside its loops. The
    // compiler must neither drop the store (nothing it sees reads it) nor move the region's
    // loads and stores across it, or a fault there would read as one elsewhere.
    static void quiet(bool on) {
        __asm__ volatile("" ::: "memory");
        orvcu_quiet_region = on ? 1 : 0;
        __asm__ volatile("" ::: "memory");
    }
    void returned(unsigned t) {
        done[t] = 1;
        --live;
    }

  private:
    static constexpr std::size_t max_align = 64;
    static std::size_t align(std::size_t b) { return (b + max_align - 1) & ~(max_align - 1); }
};

// A grid-stride walk's start after k steps of `step`, wrapping as the repeated `i += step` of
// the walk does (as its unsigned counterpart; the walk's own overflow is undefined anyway).
template <class T, class S>
T stride_after(T start, unsigned long long k, S step) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(start) + static_cast<U>(k) * static_cast<U>(step));
}
// Whether base + x stays in range for every x of a row of `bx` threads.
template <class T>
bool row_fits(T base, int bx) {
    return base <= std::numeric_limits<T>::max() - static_cast<T>(bx - 1);
}

// The x of each row that a region `if (threadIdx.x == c)` (or `threadIdx.x % k == c`) runs
// for: first, first + step, ... below the row's width. Every x whose condition can hold is
// among them (the region tests it as written); an operand of another kind runs every x.
struct region_pin {
    int first, step;
};
template <class T>
bool pin_value(T v, long long bound, long long* out) {
    if constexpr (std::is_integral<T>::value && !std::is_same<T, bool>::value) {
        if constexpr (std::is_signed<T>::value) {
            if (v < 0) return false;
        }
        if ((unsigned long long)v >= (unsigned long long)bound) {
            *out = bound;
            return true;
        }
        *out = (long long)v;
        return true;
    } else {
        (void)v, (void)bound, (void)out;
        return false;
    }
}
template <class C, class K>
region_pin pinned_threads(C c, K k, bool modulo, int bx) {
    long long first = 0, step = 0;
    if (!modulo) {
        // x == c: that x, or none when c is past the row; a negative c runs every x.
        if (!pin_value(c, bx, &first)) return {0, 1};
        return {(int)first, bx > 0 ? bx : 1};
    }
    // x % k == c for k > 0 and 0 <= c < k: c, c + k, ...
    if (!pin_value(k, bx, &step) || step == 0 || !pin_value(c, bx, &first)) return {0, 1};
    if (first >= step) return {bx, 1};
    return {(int)first, (int)step};
}

// A fault in a region that leaves threadIdx alone stops the grid and drops its block without a
// line; the block of the calling worker's last range that did so, or -1.
std::int64_t quiet_fault_block();
// Around that block's run again on the fiber path: device output is muted, since the first
// run printed it; a run that does not fault again prints the fault's line without a thread.
void begin_quiet_replay();
void end_quiet_replay(bool faulted_again);

// -- The launch's side --
template <class Args>
struct region_call {
    region_entry entry;
    const Args* args;
    void operator()() const { entry(args); }
};
template <class Args>
struct region_job {
    region_call<Args> kernel;
    std::tuple<> args;
};

template <class Kernel, class Args>
struct region_launchable : std::false_type {};
template <class... P>
struct region_launchable<void (*)(P...), std::tuple<std::decay_t<P>...>> : std::true_type {};

// A launch of a kernel with a block function: each block is one call, run as the only thread
// of a one-thread block on the fiber scheduler (blockDim keeps the launch's shape). False when
// the kernel has none.
template <class Job>
bool run_region_blocks(const Job& job, std::int64_t begin, std::int64_t end) {
    using args_t = std::decay_t<decltype(job.args)>;
    if constexpr (region_launchable<std::decay_t<decltype(job.kernel)>, args_t>::value) {
        const region_entry entry = find_region_kernel(kernel_address(job.kernel));
        if (entry == nullptr) return false;
        const region_job<args_t> rj{{entry, &job.args}, {}};
        run_cooperative(&rj, &schedule<region_job<args_t>>, job.grid, uint3{1, 1, 1},
                        job.shared_bytes, &job.abort, begin, end);
        const std::int64_t b = quiet_fault_block();
        if (b >= 0) {
            // The grid has stopped already (job.abort): the block runs again, as it would on
            // the fiber path and under a stop of its own, to fault at its thread and say so.
            std::atomic<int> again{0};
            begin_quiet_replay();
            run_cooperative(&job, &schedule<Job>, job.grid, job.block, job.shared_bytes, &again, b,
                            b + 1);
            end_quiet_replay(again.load(std::memory_order_relaxed) != 0);
        }
        return true;
    } else {
        (void)job, (void)begin, (void)end;
        return false;
    }
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
