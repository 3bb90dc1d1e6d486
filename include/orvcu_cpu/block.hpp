// cpu backend: blocks whose threads cooperate — __shared__ memory, barriers, and the fiber
// scheduler that runs a block on one worker.
//
// A worker runs one block at a time. Each GPU thread is called as a plain function on the
// scheduler's stack; only when it waits (a barrier, a warp primitive) does the scheduler move to
// a fresh stack from the worker's pool, leaving the waiting thread's frames where they are. So a
// thread that never waits costs one call, a barrier-free block needs one stack, and only
// threads that really wait pay for a switch. Waiting threads go on, in linear order, once every
// live thread has arrived; a thread that has returned no longer takes part. Where a GPU would
// hang (no thread can go on), the block stops, nothing more of the grid runs, and the launch
// leaves cudaErrorLaunchFailure pending; a thread that stops its block (a failed assert,
// __trap(), an exception) leaves its own code the same way.
//
// Every stack, the scheduler's included, has cudaLimitStackSize (ROZIZADE3_CPU_STACK, 512 KiB by
// default) for the GPU thread, whether it waits or not: reserved address space, committed only
// where frames touch it, pooled per worker and capped per process. A 64 KiB guard lies below
// each, and the library's compile options make large frames probe their pages, so an overflow
// stops the grid with cudaErrorLaunchOutOfResources; other memory faults in a GPU thread stop it
// with cudaErrorIllegalAddress. A launch that cannot get its stacks fails with
// cudaErrorLaunchOutOfResources.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>

// One instance per worker, and a worker runs one block at a time: one instance per running
// block. Plain thread_local, not static thread_local: at block scope it is static already, and
// so `static __shared__` and `volatile __shared__` read as CUDA means them. (extern __shared__
// arrays are orvcuda::dynamic_shared<T>() on both backends.)
#define __shared__ thread_local

namespace orvcuda {
namespace cpurt {
namespace detail {

struct fiber_stack;
struct block_range;
struct grid_barrier;
struct child_grid;

// stopped: it stopped its block (an assert, a trap) and is never resumed.
enum class thread_status : std::uint8_t { running, block_wait, warp_wait, runnable, done, stopped };
enum class warp_op : std::uint8_t {
    sync,
    shfl,
    shfl_up,
    shfl_down,
    shfl_xor,
    ballot,
    any,
    all,
    match_any,
    match_all,
    reduce_add,
    reduce_min,
    reduce_max,
    reduce_umin,
    reduce_umax,
    reduce_and,
    reduce_or,
    reduce_xor,
    sync_live,  // __syncwarp() without a mask: the lanes of the warp that have not returned
    converge    // __activemask(), coalesced_threads(): the lanes at the same point
};
// The primitive's name, as refusals print it.
const char* warp_op_name(warp_op op);
// "lane 3", "lanes 16-31", "lanes 0, 4-5": the subject of a refusal, with its verb's number.
struct lane_list {
    char text[128];
    bool one;
};
lane_list describe_lanes(std::uint32_t lanes);

struct block_thread {
    void* sp;            // saved context while suspended
    fiber_stack* stack;  // the stack it lives on once it has waited (it was the scheduler's)
    thread_status status;
    bool moved;  // has waited at least once: it no longer runs on the scheduler's stack
    warp_op op;
    int width;
    std::uint32_t mask;
    std::int32_t arg;
    std::uint64_t value;   // what it brings to a warp primitive (a converged wait: its point)
    std::uint64_t result;  // what the primitive or a counting barrier gives it
    uint3 idx;             // its threadIdx
};

constexpr unsigned max_block_threads = 1024;

// The lanes of one warp at its waits, so that an arriving lane learns in a few operations
// whether it completes an exchange. Valid for the block whose w.block equals `stamp`.
struct warp_slot {
    std::int64_t stamp;
    std::uint32_t waiting;     // lanes waiting at a warp primitive or a converged wait
    std::uint32_t converging;  // of those, the lanes at a converged wait (sync_live, converge)
    std::uint32_t seen;        // lanes seen not to have returned (rechecked only when stuck)
    std::uint32_t done;        // lanes seen to have returned
};

// The scheduler state of one worker; the same object serves every launch on that worker.
struct fiber_worker {
    // -- Contexts --
    void* home_sp;                 // the worker's own stack, waiting for the range to finish
    fiber_stack* home_stack;       // the stack home_sp is on: null but for a grid launched in one
    void* live_sp;                 // the scheduler, while it has resumed a waiting thread
    fiber_stack* live_stack;       // the stack the scheduler runs on
    fiber_stack* recycle;          // a stack to return to the pool once off it
    void (*entry)(fiber_worker*);  // the scheduler of this launch's kernel
    const void* job;

    // -- The range of blocks and the running block --
    std::int64_t block, block_end;
    uint3 grid, dims;
    uint3 block_idx;  // of block w.block - 1 of a 2-D or 3-D grid, once `indexed`
    bool indexed;
    unsigned n;               // threads in a block
    unsigned next_start;      // next thread to start
    unsigned live;            // started or not, not yet returned
    unsigned block_waiting;   // live threads waiting at the block barrier
    int block_reduction;      // what __syncthreads_count/and/or gather
    bool failed;              // the block stopped: the grid stops
    bool disturbed;           // a thread of the block waited or the block failed (see schedule)
    bool plain;               // the plain loop runs: current and next_start follow threadIdx
    std::atomic<int>* abort;  // the launch's stop reason, a cudaError_t (0: none yet)
    unsigned current;
    unsigned queue_head, queue_size;  // runnable threads, in the order they may go
    unsigned queue[max_block_threads];
    unsigned waiting_list[max_block_threads];  // threads at the block barrier
    // Polling threads that yielded while some threads had not started: they go on once those
    // have (the scheduler starts new threads only while nothing is runnable).
    unsigned yielded_size;
    unsigned yielded[max_block_threads];
    block_thread threads[max_block_threads];
    std::uint32_t warps_converging;  // warps with lanes at a converged wait, a bit each
    warp_slot warps[max_block_threads / 32];

    // -- Blocks resident together, grid barriers, grids launched from device code --
    block_range* range;    // the blocks this worker shares with the helpers it started
    grid_barrier* coop;    // a cooperative launch's grid barrier, else null
    child_grid* children;  // grids the running block launched: they run once it is done
    child_grid** children_tail;
    int depth;                            // nesting of the running grid (0: launched by the host)
    unsigned idle_yields;                 // polls that yielded since the block last got anywhere
    bool in_block;                        // a block was begun and is not yet accounted as done
    bool running_children;                // between blocks, running the children of the last one
    bool any_launch_error;                // some launch_error is set
    int launch_error[max_block_threads];  // per thread: its last failed launch from device code
};

// -- Out of line: the slow paths of the scheduler --
// Sets up block w.block and counts it taken (false at the end of the range, after a failure,
// or once another worker's block stopped the grid).
bool begin_block(fiber_worker& w);
// What the scheduler does when no thread can be started on the fast path: resume a runnable
// thread (true, with w.current set), or nothing (false: the block is over or failed).
bool pick_runnable(fiber_worker& w);
void resume(fiber_worker& w, unsigned t);  // switches to t; back when t waits or returns
// A thread that waited has returned into its old scheduler frame: hand its stack back and go
// to the live scheduler. Never returns.
[[noreturn]] void finish_moved(fiber_worker& w, unsigned t);
// A thread that never waited has returned (its status and the live count already updated) and
// left only threads waiting at the block barrier: they go on.
void release_after_return(fiber_worker& w);
[[noreturn]] void go_home(fiber_worker& w);
// The calling GPU thread waits (its status already set) until the scheduler resumes it.
void suspend(fiber_worker& w);
// Runs scheduler `entry` over blocks [begin, end) of a launch on a pool stack; false when the
// grid had to stop.
// `abort` is the launch's stop reason: set by the first block that fails (to its code), it
// stops every other worker at its next block.
bool run_cooperative(const void* job, void (*entry)(fiber_worker*), uint3 grid, uint3 block,
                     std::size_t shared_bytes, std::atomic<int>* abort, std::int64_t begin,
                     std::int64_t end);

// -- Threads that stop their block (see device_fault.hpp) --
// True while the calling OS thread runs a GPU thread of a block.
bool in_gpu_thread();
// The running block stops with `code` (the first code of a grid is the one reported); the
// calling GPU thread goes on to its end.
void stop_block(cudaError_t code);
// The same, and the calling GPU thread never returns: its stack is abandoned and recycled.
[[noreturn]] void stop_gpu_thread(cudaError_t code);
// Called from the catch of an exception that escaped a GPU thread: reports it and stops the
// block with a launch failure.
void gpu_thread_threw();

// -- Barriers and warp primitives, called from device code --
int block_barrier(int kind, int predicate);  // 0 sync, 1 count, 2 and, 3 or
std::uint64_t warp_exchange(warp_op op, std::uint32_t mask, std::uint64_t value, int arg,
                            int width);
// The calling lane waits until every other live lane of its warp waits too (anywhere) or has
// returned; gives the lanes then at the same point `site` (and the same call of this function).
std::uint32_t active_mask(std::uint64_t site);
// __syncwarp() without a mask: waits for every lane of the warp that has not returned.
void sync_live_lanes();
// cooperative_groups::this_grid().sync() outside a cooperative launch: the grid stops.
void grid_sync_without_cooperative_launch();
// A request the cpu backend cannot carry out as a GPU would: the block stops with a launch
// failure, `why` is printed, and the calling GPU thread never goes on.
void stop_block_with_reason(const char* why);
void* dynamic_shared_bytes();

// threadIdx of thread t, the next to start: its predecessor's, one further on, where there is
// one (a scheduler taking over after a wait starts here; a division costs more than the rest).
inline uint3 next_index(const fiber_worker& w, unsigned t) {
    if (t == 0 || t >= w.n) return uint3{0, 0, 0};
    uint3 i = w.threads[t - 1].idx;
    if (w.threads[t - 1].moved) {  // it waited: its index is the one it saved
        if (++i.x == w.dims.x) {
            i.x = 0;
            if (++i.y == w.dims.y) i.y = 0, ++i.z;
        }
        return i;
    }
    return uint3{t % w.dims.x, t / w.dims.x % w.dims.y, t / (w.dims.x * w.dims.y)};
}

// Thread t has returned into the scheduler's loop: a thread that waited on the way finds this
// frame stale and leaves through finish_moved.
inline void thread_returned(fiber_worker& w, unsigned t) {
    block_thread& th = w.threads[t];
    if (th.moved) finish_moved(w, t);
    th.status = thread_status::done;
    if (--w.live == w.block_waiting && w.block_waiting != 0) release_after_return(w);
}

// A block's threads while none has waited: a plain loop over the thread index. With the kernel
// known at compile time (a functor, as a <<< >>> launch and launch<k> give), it is inlined into
// the loop and the built-ins and counters stay in registers. The loop writes nothing per thread
// but threadIdx (kept in memory, for a fault's report): whatever reads the scheduler's state
// is an opaque call, which first works out w.current, w.next_start and w.live from threadIdx
// (see `plain`). Between blocks every thread's status is done and none has moved, so the
// threads the loop ran read as returned. The first thread to wait or stop sets w.disturbed; the
// loop settles it, as the careful loop settles a thread, when it returns, and the rest of the
// block runs on the careful loop.
template <class Job>
void run_undisturbed(fiber_worker& w, const Job& job) {
    const auto kernel = job.kernel;
    const auto args = job.args;
    const unsigned nx = w.dims.x, ny = w.dims.y, nz = w.dims.z;
    // A 1-D block counts the global index blockIdx.x * blockDim.x + threadIdx.x, as a kernel of
    // one element per thread computes it: the compiler then reads the kernel's `if (i < n)` as
    // a test of the loop's own counter and splits the loop there, where it does not for a
    // counter it must first offset (while the index fits in an int, as that test needs).
    const unsigned base = blockIdx.x * blockDim.x;
    const bool linear = ny == 1 && nz == 1 && (std::uint64_t)base + nx <= 0x7fffffffu;
    int g = (int)base;
    unsigned t = 0;
    w.plain = true;
#if defined(__cpp_exceptions)
    try {
#endif
        if (linear) {
            threadIdx.z = 0;
            threadIdx.y = 0;
            for (const int end = (int)(base + nx); g < end; ++g) {
                threadIdx.x = (unsigned)g - base;
                __asm__ volatile("" : : "m"(threadIdx));
                std::apply(kernel, args);
                if (w.disturbed) {
                    thread_returned(w, (unsigned)g - base);
                    return;
                }
            }
            t = nx;
        } else {
            for (unsigned z = 0; z < nz; ++z) {
                threadIdx.z = z;
                for (unsigned y = 0; y < ny; ++y) {
                    threadIdx.y = y;
                    for (unsigned x = 0; x < nx; ++x, ++t) {
                        threadIdx.x = x;
                        __asm__ volatile("" : : "m"(threadIdx));
                        std::apply(kernel, args);
                        if (w.disturbed) {
                            thread_returned(w, t);
                            return;
                        }
                    }
                }
            }
        }
#if defined(__cpp_exceptions)
    } catch (...) {
        if (linear) t = (unsigned)g - base;
        gpu_thread_threw();  // the block stops: disturbed
        thread_returned(w, t);
        return;
    }
#endif
    w.plain = false;
    w.next_start = t;
    w.live = 0;
}
// -- Grids whose blocks wait for each other (fiber.cpp) --
// A polling thread (an atomic, a fence, __nanosleep) lets the other threads of its block run;
// a block whose threads only poll lets the worker start its next block beside it.
void poll_yield();
// cooperative_groups::this_grid().sync(): every block of a cooperative launch arrives first.
void grid_sync();
bool in_cooperative_grid();
// As run_cooperative, for a cooperative launch: every block of the range stays resident.
bool run_cooperative_grid(const void* job, void (*entry)(fiber_worker*), uint3 grid, uint3 block,
                          std::size_t shared_bytes, std::atomic<int>* abort, std::int64_t begin,
                          std::int64_t end, grid_barrier* barrier);
grid_barrier* make_grid_barrier(std::int64_t blocks);
void free_grid_barrier(grid_barrier* b);

// The scheduler of one kernel: threads that never wait run back to back, as plain calls. A
// scheduler that takes over on a fresh stack (its predecessor's thread waited) enters here too
// and goes on with the same block.
template <class Job>
void schedule(fiber_worker* wp) {
    fiber_worker& w = *wp;
    const Job& job = *static_cast<const Job*>(w.job);
    for (;;) {
        if (w.next_start == 0 && !w.disturbed && !w.failed) {
            run_undisturbed(w, job);
            // Every thread returned without waiting: nothing can be runnable, the next block.
            if (!w.disturbed) {
                if (begin_block(w)) continue;
                break;
            }
        }
        // Fast path: start the next threads on this very stack. The index of the next thread is
        // kept here (a successor scheduler works it out again from next_start).
        unsigned t = w.next_start;
        uint3 idx = next_index(w, t);
        // Runnable threads go first: the lanes a warp primitive released finish with their
        // warp before the next warp starts, so few stacks are live (and warm) at a time.
        while (t < w.n && !w.failed && w.queue_size == 0) {
            w.next_start = t + 1;
            w.current = t;
            block_thread& th = w.threads[t];
            th.moved = false;
            threadIdx = idx;
#if defined(__cpp_exceptions)
            // An exception must not unwind into the scheduler: it stops the grid instead.
            try {
                std::apply(job.kernel, job.args);
            } catch (...) {
                gpu_thread_threw();
            }
#else
            std::apply(job.kernel, job.args);
#endif
            thread_returned(w, t);
            t = w.next_start;
            if (++idx.x == w.dims.x) {
                idx.x = 0;
                if (++idx.y == w.dims.y) idx.y = 0, ++idx.z;
            }
        }
        if (!w.failed && pick_runnable(w)) {
            resume(w, w.current);
            continue;
        }
        if (w.failed || !begin_block(w)) break;  // this block is over: the next one
    }
    go_home(w);
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

// -- Block barriers --
inline void __syncthreads() { orvcuda::cpurt::detail::block_barrier(0, 0); }
inline int __syncthreads_count(int predicate) {
    return orvcuda::cpurt::detail::block_barrier(1, predicate);
}
inline int __syncthreads_and(int predicate) {
    return orvcuda::cpurt::detail::block_barrier(2, predicate);
}
inline int __syncthreads_or(int predicate) {
    return orvcuda::cpurt::detail::block_barrier(3, predicate);
}
