// cpu backend: how a grid runs.
//
// A launch is checked as a GPU checks it when it is issued, then queued on its stream with its
// arguments copied, and returns; the stream's executor thread runs the grid on a worker team of
// its own. A launch from inside a running grid runs there and then. Workers take contiguous
// ranges of whole blocks: a block never spans workers, and a worker runs one block at a time,
// its threads in linear order.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace orvcuda {
namespace cpurt {
namespace detail {

// Runs fn(ctx, begin, end) over contiguous ranges of [0, total) on the worker team (or on the
// calling thread inside a caller's parallel region or a running grid). Results must not depend
// on the split.
using range_fn = void (*)(void* ctx, std::int64_t begin, std::int64_t end);
void parallel_ranges(std::int64_t total, range_fn fn, void* ctx);

struct launch_config {
    dim3 grid, block;
    std::size_t shared_bytes;
    cudaStream_t stream;
    const void* func;  // the kernel, for its attributes; null for the library's own walks
};

// Checks a launch: a zero dimension; a block over 1024 threads or over 1024 x 1024 x 64; a grid
// over (2^31 - 1) x 65535 x 65535; dynamic shared memory over the kernel's limit; a stream that
// is not live. A refused launch sets its error (cudaErrorInvalidConfiguration, or
// cudaErrorInvalidResourceHandle for the stream) and returns false; an accepted one counts as
// running on the current device until end_launch.
bool begin_launch(const launch_config& c);
void end_launch();
// The checks of begin_launch alone, for a launch that is queued.
bool check_launch(const launch_config& c);
// True while the calling thread runs part of a grid.
bool running_grid();
// True where a launch runs on the calling thread before it returns: inside a running grid, or
// inside the caller's own parallel region (whose threads each expect their own grids done).
bool launch_runs_here();
// Blocks until the work issued on the stream so far has run.
void wait_for_stream(cudaStream_t stream);

// Work queued on a stream: run once by the stream's executor, in issue order, then destroyed.
struct queued_work {
    queued_work* next = nullptr;
    bool pooled = false;  // its storage is a recycled node of the queue
    unsigned mxcsr = 0;   // the issuing thread's floating-point modes
    unsigned short x87 = 0;
    int start_faults = 0;  // fault injection of the issuing thread, carried to the executor
    virtual void run() = 0;
    virtual ~queued_work() = default;
};
// Storage for a job of `bytes` bytes (64-byte aligned) on the stream's queue; storage is null
// when there is no memory for it.
struct work_slot {
    void* queue;
    void* storage;
    bool pooled;
};
work_slot reserve_work(cudaStream_t stream, std::size_t bytes);
// Issues the job built in the slot's storage and returns its ticket; under CUDA_LAUNCH_BLOCKING a
// launch waits for it.
std::uint64_t issue_work(const work_slot& slot, queued_work* w, bool is_launch);

// A launch for as long as it runs: checked and counted on entry, uncounted on exit.
struct grid_scope {
    bool ok;
    explicit grid_scope(const launch_config& c) : ok(begin_launch(c)) {}
    ~grid_scope() {
        if (ok) end_launch();
    }
    grid_scope(const grid_scope&) = delete;
    grid_scope& operator=(const grid_scope&) = delete;
};

// -- Ordinary kernels: blocks of cooperating threads (see block.hpp) --
template <class Kernel, class Args>
struct block_job {
    Kernel kernel;
    Args args;
    uint3 grid, block;
    std::size_t shared_bytes;
    mutable std::atomic<int> abort{0};  // a block stopped, with this cudaError_t: the grid stops
};

// A kernel named as a template argument: a call the block's thread loop can inline.
template <auto Kernel>
struct constant_kernel {
    template <class... X>
    void operator()(X&&... x) const {
        Kernel(static_cast<X&&>(x)...);
    }
    decltype(Kernel) address() const { return Kernel; }
};
// Region loops find it by its function, as they find a kernel passed by pointer.
template <auto Kernel, class Args>
struct region_launchable<constant_kernel<Kernel>, Args>
    : region_launchable<decltype(Kernel), Args> {};

template <class Job>
void run_blocks(void* ctx, std::int64_t begin, std::int64_t end) {
    const Job& job = *static_cast<const Job*>(ctx);
    gridDim = job.grid;
    blockDim = job.block;
    const running_kernel_scope named(kernel_address(job.kernel));
    if constexpr (region_launchable<decltype(job.kernel), decltype(job.args)>::value)
        if (run_region_blocks(job, begin, end)) return;  // compiled into region loops
    run_cooperative(&job, &schedule<Job>, job.grid, job.block, job.shared_bytes, &job.abort, begin,
                    end);
}

template <class Kernel, class Args>
void run_grid(const launch_config& c, Kernel kernel, Args&& args);

// A grid's end: its code if a block stopped it, and the check mode's look at the memory.
template <class Job>
void grid_ended(const Job& job, const void* func) {
    if (const int code = job.abort.load()) grid_failed(static_cast<cudaError_t>(code));
    after_grid_checks(func);
}

// Runs every block of a grid on the worker team.
template <class Job>
void run_job(Job& job, const void* func) {
    const uint3 g = job.grid;
    parallel_ranges((std::int64_t)g.x * g.y * g.z, &run_blocks<Job>, &job);
    grid_ended(job, func);
}
template <class Kernel, class Args>
void run_special_grid(const launch_config& c, Kernel kernel, Args&& args);

// A launch on its stream's queue. The grid's stop is the device's error for the synchronising
// calls, as a GPU reports a fault of an asynchronous grid.
template <class Kernel, class Args>
struct grid_work final : queued_work {
    using job_t = block_job<Kernel, Args>;
    job_t job;
    const void* func;
    template <class A>
    grid_work(const launch_config& c, Kernel k, A&& a, const void* f)
        : job{k, static_cast<A&&>(a), c.grid, c.block, c.shared_bytes}, func(f) {}
    void run() override { run_job(job, func); }
};

// -- cudaLaunchKernel: the arguments from an array of pointers to them --
template <class Tuple, std::size_t... I>
Tuple args_from_pointers(void** args, std::index_sequence<I...>) {
    return Tuple(*static_cast<std::tuple_element_t<I, Tuple>*>(args[I])...);
}

template <class... P>
cudaError_t launch_with_args(void (*kernel)(P...), dim3 grid, dim3 block, void** args,
                             std::size_t shared_bytes, cudaStream_t stream) {
    if (kernel == nullptr) return fail(cudaErrorInvalidDeviceFunction);
    if (args == nullptr && sizeof...(P) != 0) return fail(cudaErrorInvalidValue);
    using args_t = std::tuple<std::decay_t<P>...>;
    // The launch's own error, not one pending from before (which stays pending if it succeeds).
    const cudaError_t before = exchange_pending(cudaSuccess);
    run_grid(
        launch_config{grid, block, shared_bytes, stream, reinterpret_cast<const void*>(kernel)},
        kernel, args_from_pointers<args_t>(args, std::index_sequence_for<P...>{}));
    const cudaError_t e = exchange_pending(before);
    return e == cudaSuccess ? e : fail(e);
}

template <class Kernel>
cudaError_t launch_erased(const void* func, dim3 grid, dim3 block, void** args,
                          std::size_t shared_bytes, cudaStream_t stream) {
    return launch_with_args(reinterpret_cast<Kernel>(func), grid, block, args, shared_bytes,
                            stream);
}

// Once per kernel and launching thread, cheaply: the last kernel of this type it remembered.
template <class Kernel>
void remember_launched(Kernel kernel) {
    thread_local Kernel last = nullptr;
    if (kernel == last) return;
    last = kernel;
    remember_kernel(reinterpret_cast<const void*>(kernel), &launch_erased<Kernel>);
}

template <class Kernel, class Args>
void run_grid(const launch_config& c, Kernel kernel, Args&& args) {
    // A launch from device code, or a cooperative one (grid.hpp).
    if (__builtin_expect(orvcu_grid_launch_mode != 0, 0))
        return run_special_grid(c, kernel, static_cast<Args&&>(args));
    if constexpr (std::is_function<std::remove_pointer_t<Kernel>>::value) remember_launched(kernel);
    const void* const func = c.func != nullptr ? c.func : kernel_address(kernel);
    if (!launch_runs_here()) {
        if (!check_launch(c) || !launch_arguments_ok(func, args)) return;
        using work_t = grid_work<Kernel, std::decay_t<Args>>;
        static_assert(alignof(work_t) <= 64, "kernel arguments aligned to at most 64 bytes");
        const work_slot slot = reserve_work(c.stream, sizeof(work_t));
        if (slot.storage == nullptr) {
            fail(cudaErrorLaunchOutOfResources);
            return;
        }
        issue_work(slot, new (slot.storage) work_t(c, kernel, static_cast<Args&&>(args), func),
                   true);
        return;
    }
    if (!running_grid() && stream_ok(c.stream)) wait_for_stream(c.stream);
    grid_scope scope(c);
    if (!scope.ok) return;
    if (!launch_arguments_ok(func, args)) return;
    using job_t = block_job<Kernel, std::decay_t<Args>>;
    job_t job{kernel, static_cast<Args&&>(args), c.grid, c.block, c.shared_bytes};
    run_job(job, func);
}

// -- Grid-stride bodies, walked stride by stride --

// A buffer of at least `bytes` bytes (64-byte aligned) that belongs to the calling thread and
// lives as long as it; the same buffer comes back on every call that fits in it.
void* worker_scratch(std::size_t bytes);

template <class Body>
struct stride_job {
    const Body* body;
    std::int64_t stride;
};

// Rows of the grid one pass walks: each thread's state stays in a register for that many steps,
// and a worker reads that many runs at once (one stream per row, where a core reads about
// twice as fast from four streams as from one). 8 while a worker's run of threads is at most
// 4096 (the reductions' short rows), 4 up to 16384, 2 beyond (the fills' long rows, whose states
// no longer stay in the first-level cache).
inline int rows_per_pass(std::int64_t run) { return run <= 4096 ? 8 : run <= 16384 ? 4 : 2; }

// R rows of threads [c0, c1) at once, from `row` on, as long as all R rows are complete.
template <int R, class Body, class State>
std::int64_t walk_rows(const Body& body, State* st, std::int64_t row, std::int64_t n,
                       std::int64_t stride, std::int64_t c0, std::int64_t c1) {
    for (; row + (R - 1) * stride + c1 <= n; row += R * stride)
        for (std::int64_t t = c0; t < c1; ++t) {
            State s = st[t - c0];
            for (int r = 0; r < R; ++r) body.step(s, row + r * stride + t);
            st[t - c0] = s;
        }
    return row;
}

// Walks GPU threads [begin, end) stride by stride: the first elements of every thread in the
// chunk, then the next ones, a few rows per pass. Each thread still sees its elements in its
// own order with its own state, so the stored values equal those of the per-thread run.
template <class Body>
void run_stride(void* ctx, std::int64_t begin, std::int64_t end) {
    const auto& job = *static_cast<stride_job<Body>*>(ctx);
    const Body& body = *job.body;
    const std::int64_t n = body.count(), stride = job.stride;
    using state_t = decltype(body.start(0));
    static_assert(std::is_trivially_copyable<state_t>::value, "a body's state is plain data");
    constexpr std::int64_t chunk = 16384;  // GPU threads whose states one pass keeps
    // The worker's own buffer, kept from launch to launch: no allocation per launch.
    state_t* states = static_cast<state_t*>(worker_scratch(sizeof(state_t) * chunk));
    const int rows = rows_per_pass(end - begin < chunk ? end - begin : chunk);
    for (std::int64_t c0 = begin; c0 < end; c0 += chunk) {
        const std::int64_t c1 = end - c0 < chunk ? end : c0 + chunk;
        for (std::int64_t t = c0; t < c1; ++t) states[t - c0] = body.start(t);
        std::int64_t row = 0;
        if (rows == 8) row = walk_rows<8>(body, states, row, n, stride, c0, c1);
        if (rows >= 4) row = walk_rows<4>(body, states, row, n, stride, c0, c1);
        row = walk_rows<2>(body, states, row, n, stride, c0, c1);
        for (; row < n; row += stride) {  // the last rows, which the chunk may not fill
            const std::int64_t lo = row + c0;
            if (lo >= n) break;
            const std::int64_t hi = row + c1 < n ? row + c1 : n;
            for (std::int64_t i = lo; i < hi; ++i) body.step(states[i - lo], i);
        }
        for (std::int64_t t = c0; t < c1; ++t) body.finish(states[t - c0], t);
    }
}

// A body whose elements depend on nothing but their index (a fill) may offer
//   void fill(long long lo, long long hi) const;   elements [lo, hi) at once
// and the walk then hands each worker one contiguous range of elements: every element still
// gets the value the per-thread run gives it, in whatever order.
template <class Body, class = void>
struct has_fill : std::false_type {};
template <class Body>
struct has_fill<Body, decltype(std::declval<const Body&>().fill(0LL, 0LL))> : std::true_type {};

template <class Body>
void run_fill(void* ctx, std::int64_t begin, std::int64_t end) {
    static_cast<const Body*>(ctx)->fill(begin, end);
}

// Orders a walk, which runs on the calling thread, after the work of the legacy stream.
void wait_for_legacy_stream();

template <class Body>
void run_grid_stride(int blocks, int threads, const Body& body) {
    if (!running_grid()) wait_for_legacy_stream();
    grid_scope scope(launch_config{dim3((unsigned)blocks, 1, 1), dim3((unsigned)threads, 1, 1), 0,
                                   nullptr, nullptr});
    if (!scope.ok || blocks < 0 || threads < 0) return;
    if constexpr (has_fill<Body>::value) {
        parallel_ranges(body.count(), &run_fill<Body>, const_cast<Body*>(&body));
    } else {
        stride_job<Body> job{&body, (std::int64_t)blocks * threads};
        parallel_ranges(job.stride, &run_stride<Body>, &job);
    }
}

// -- Fills of large buffers --
// Above this many bytes a fill uses non-temporal stores, which skip reading every line before
// writing it; below it ordinary stores win, since the data stays in cache for what follows.
constexpr std::size_t streaming_fill_bytes = std::size_t(8) << 20;
// count copies of the 4- or 8-byte `value` from p on (non-temporal when `streaming`).
void fill_words(void* p, std::int64_t count, std::uint64_t value, int size, bool streaming);

}  // namespace detail

// Makes a kernel reachable through cudaLaunchKernel's plain-pointer form before it is first
// launched (a launch does the same).
template <class... P>
void register_kernel(void (*kernel)(P...)) {
    detail::remember_launched(kernel);
}

}  // namespace cpurt
}  // namespace orvcuda
