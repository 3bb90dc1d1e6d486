// CPU executor, cooperating blocks: the user-space context switch, the per-worker pool of
// guarded fiber stacks, and the slow paths of the block scheduler (waiting, resuming, barriers,
// warp primitives, deadlock detection).
//
// The switch is our own: seven instructions each way on x86-64 (the callee-saved registers and
// the stack pointer), with no system call. The threads of a launch share one floating-point
// environment, so, unlike Boost.Context, it does not save the x87 control word and MXCSR: those
// two were 85 % of the switch's time. A library would also add a dependency and unwind abandoned
// fibers with exceptions, where a stopped block simply drops its stacks.
#include "state.hpp"

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xmmintrin.h>

#include "memory_fault.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ORVCU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVCU_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ORVCU_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVCU_TSAN 1
#endif
#endif
#if defined(ORVCU_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(ORVCU_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

// Valgrind hears of every fiber stack, or it takes each switch for a wild stack pointer.
#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define ORVCU_VALGRIND 1
#endif
#endif

#if !defined(__x86_64__)
#error "the cpu backend's fiber switch is written for x86-64"
#endif

// device_fault.cpp defines __assert_fail, so that a kernel's assert stops its grid: referring
// to it here links that object into every program that runs blocks, whatever its link order.
// (Declared here: <assert.h> leaves it out under NDEBUG.)
extern "C" [[noreturn]] void __assert_fail(const char*, const char*, unsigned int,
                                           const char*) noexcept;
[[gnu::used]] static const auto orvcu_keep_device_assert = &__assert_fail;

// orvcu_switch(save, to): saves the caller's context at *save and continues the one at `to`.
// orvcu_fiber_start: a fresh context's first frame; calls r12(r13) and never returns. Its
// unwind info says it is the outermost frame, so that debuggers end a GPU thread's backtrace
// there instead of walking into garbage.
extern "C" void orvcu_switch(void** save, void* to);
extern "C" void orvcu_fiber_start();
asm(R"(
    .text
    .globl orvcu_switch
    .type orvcu_switch, @function
orvcu_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size orvcu_switch, .-orvcu_switch

    .globl orvcu_fiber_start
    .type orvcu_fiber_start, @function
orvcu_fiber_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r13, %rdi
    callq *%r12
    ud2
    .cfi_endproc
    .size orvcu_fiber_start, .-orvcu_fiber_start
    .section .note.GNU-stack,"",@progbits
    .text
)");

__thread unsigned orvcu_poll_ticks = 0;
__thread int orvcu_grid_launch_mode = 0;
__thread int orvcu_quiet_region = 0;

namespace orvcuda {
namespace cpurt {
namespace detail {

// -- Blocks resident together --
//
// A worker runs its range one block at a time. When a block cannot go on by itself (every
// thread polls memory, or the block waits at a grid barrier), the worker starts its next block
// beside it on a helper thread: `__shared__` variables are thread_local, so blocks interleaved
// on one OS thread would share them, while a helper gives each resident block its own. Helpers
// take blocks from the same range, at most as many resident as a multiprocessor holds.
// A fault in a region that leaves threadIdx alone: the block to run again to name the thread.
struct quiet_fault {
    std::int64_t block;
    uint3 idx;
    char what[240];
};

struct block_range {
    std::atomic<std::int64_t> next{0};  // the range's next block not yet begun
    std::atomic<bool> shared{false};    // a helper may take blocks too (set before it starts)
    std::int64_t end = 0;
    const void* job = nullptr;
    void (*entry)(fiber_worker*) = nullptr;
    uint3 grid{}, block{};
    std::size_t shared_bytes = 0;
    std::atomic<int>* abort = nullptr;
    grid_barrier* coop = nullptr;
    int depth = 0, device = 0;
    std::int64_t cap = 1;  // blocks resident at once, the worker's own included
    std::mutex mutex;      // guards what follows
    std::condition_variable helpers_done;
    std::int64_t helpers = 0;  // started and still running the range
    bool no_more = false;      // a helper could not be started
    unsigned mxcsr = 0;        // the floating-point modes helpers start from
    unsigned short x87 = 0;
    const char* kernel_name = nullptr;       // for the lines that name a stopped kernel
    std::atomic<bool> quiet_claimed{false};  // the first quiet fault of the range is kept
    quiet_fault quiet{};
};

struct grid_barrier {
    std::mutex mutex;
    std::condition_variable cv;
    std::int64_t blocks = 0, arrived = 0, done = 0;
    std::uint64_t generation = 0;
    bool broken = false;  // some block returned while others wait: the sync cannot complete
};

// -- Stacks: address space reserved lazily (no page is committed until a frame touches it),
// with a guard region below that faults --
//
// The guard is 64 KiB, and the library's compile options (carried to callers' compiles) add
// -fstack-clash-protection, which probes every page of a large frame: so a frame of any size
// faults in the guard instead of jumping it into the next mapping, and a frame under 64 KiB does
// even in code compiled without the probes.
//
// A stack's own record lies in its top line, above the frames: getting and putting a stack
// touches the line its first frames are about to use, not a line of its own elsewhere.
struct alignas(64) fiber_stack {
    char* base;          // lowest usable byte (the guard is below it)
    std::size_t size;    // usable bytes
    std::size_t colour;  // bytes left unused at the top, above this record
    fiber_stack* next;   // in the pool
#if defined(ORVCU_VALGRIND)
    unsigned valgrind_id;
#endif
};

namespace {

constexpr std::size_t guard_bytes = 64 * 1024;
// Room above the requested size for the colour and the scheduler's own frames, so that a GPU
// thread, waiting or not, has at least the requested size.
constexpr std::size_t top_room = 8 * 1024;

std::size_t page_bytes() {
    static const std::size_t p = (std::size_t)sysconf(_SC_PAGESIZE);
    return p;
}

// Two mappings per stack (the guard and the rest, split by mprotect). The process keeps at most
// half of vm.max_map_count in them, so that the rest of the program keeps its share.
std::atomic<long> stacks_mapped{0};
long stack_cap() {
    static const long cap = [] {
        long max_maps = 65530;
        const int fd = open("/proc/sys/vm/max_map_count", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char text[32] = {};
            const ssize_t n = read(fd, text, sizeof text - 1);
            close(fd);
            if (n > 0) {
                const long v = std::strtol(text, nullptr, 10);
                if (v > 0) max_maps = v;
            }
        }
        return max_maps / 4 > 64 ? max_maps / 4 : 64;
    }();
    return cap;
}

[[gnu::noinline]] void unmap_stack(fiber_stack* s) {
#if defined(ORVCU_VALGRIND)
    VALGRIND_STACK_DEREGISTER(s->valgrind_id);
#endif
    char* const mapping = s->base - guard_bytes;
    const std::size_t bytes = s->size + guard_bytes;
    s->~fiber_stack();
    munmap(mapping, bytes);
    stacks_mapped.fetch_sub(1, std::memory_order_relaxed);
}

// Why the last get() of the calling thread gave no stack.
thread_local char no_stack_why[160];

void keep_pool_until_exit();

// Trivially destructible, so that the hot paths reach it without a thread_local guard; the
// first stack mapped arranges for the pool's stacks to go at the thread's exit.
struct stack_pool {
    fiber_stack* free;
    std::size_t size;    // of the stacks in the pool
    std::size_t usable;  // their usable bytes (worked out once: a put must not divide)
    std::size_t colours;
    std::size_t usable_bytes() const { return usable; }
    void drop() {
        while (free != nullptr) {
            fiber_stack* s = free;
            free = s->next;
            unmap_stack(s);
        }
    }
    // A pooled stack, or null, without reading the setting: the grid's first get() dropped
    // stacks of an earlier size (one set while a grid runs reaches it through get(), or the
    // next grid).
    fiber_stack* ready() {
        if (free == nullptr) return nullptr;
        fiber_stack* s = free;
        free = s->next;
        return s;
    }
    // A stack of the current size, or null (with no_stack_why set) when none can be had.
    fiber_stack* get() {
        const std::size_t want = internal::reg().stack_bytes;
        if (want != size) {  // the setting changed: drop stacks of the old size
            drop();
            size = want;
            usable = (size + top_room + page_bytes() - 1) / page_bytes() * page_bytes();
        }
        if (free != nullptr) {
            fiber_stack* s = free;
            free = s->next;
            return s;
        }
        if (stacks_mapped.fetch_add(1, std::memory_order_relaxed) >= stack_cap()) {
            stacks_mapped.fetch_sub(1, std::memory_order_relaxed);
            std::snprintf(no_stack_why, sizeof no_stack_why,
                          "no stack for a GPU thread: the process has %ld fiber stacks mapped, "
                          "the most it keeps",
                          stack_cap());
            return nullptr;
        }
        keep_pool_until_exit();
        void* p = mmap(nullptr, usable + guard_bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
        int failure = p == MAP_FAILED ? errno : 0;
        if (p != MAP_FAILED && mprotect(p, guard_bytes, PROT_NONE) != 0) {
            failure = errno;
            munmap(p, usable + guard_bytes);
            p = MAP_FAILED;
        }
        if (p == MAP_FAILED) {
            stacks_mapped.fetch_sub(1, std::memory_order_relaxed);
            std::snprintf(no_stack_why, sizeof no_stack_why,
                          "no stack for a GPU thread: cannot map a %zu-byte fiber stack (%s)",
                          usable, std::strerror(failure));
            return nullptr;
        }
        colours = (colours + 1) % 31;
#if defined(ORVCU_TSAN)
        const std::size_t colour = 0;  // every page touched costs ThreadSanitizer its shadow too
#else
        const std::size_t colour = colours * 64 * 3;
#endif
        char* const top = static_cast<char*>(p) + guard_bytes + usable - colour;
        auto* s = new (top - sizeof(fiber_stack)) fiber_stack{};
        s->base = static_cast<char*>(p) + guard_bytes;
        s->size = usable;
        s->colour = colour;
#if defined(ORVCU_VALGRIND)
        s->valgrind_id = VALGRIND_STACK_REGISTER(s->base, s->base + s->size);
#endif
        return s;
    }
    void put(fiber_stack* s) {
        if (s == nullptr) return;
#if defined(ORVCU_ASAN)
        // Frames left on it (a dropped or finished fiber) must not leave their redzones behind.
        __asan_unpoison_memory_region(s->base, s->size);
#endif
        if (s->size != usable_bytes()) {
            unmap_stack(s);
            return;
        }
        s->next = free;
        free = s;
    }
};

thread_local stack_pool pool;

struct pool_reaper {
    ~pool_reaper() { pool.drop(); }
};
void keep_pool_until_exit() {
    static thread_local pool_reaper reaper;
    (void)reaper;
}

// The calling OS thread's scheduler state. Reached through *worker or worker->, it is up to date
// for the running GPU thread: while the plain loop runs (see run_undisturbed) the running
// thread, the next to start and the live count follow from threadIdx.
struct worker_slot {
    fiber_worker* p;
    fiber_worker& operator*() const {
        if (p->plain) {
            const uint3 i = threadIdx;
            p->current = i.x + p->dims.x * (i.y + p->dims.y * i.z);
            p->next_start = p->current + 1;
            p->live = p->n - p->current;  // those before it have returned, none has waited
        }
        return *p;
    }
    fiber_worker* operator->() const { return &**this; }
    explicit operator bool() const { return p != nullptr; }
    bool operator==(std::nullptr_t) const { return p == nullptr; }
    bool operator!=(std::nullptr_t) const { return p != nullptr; }
    worker_slot& operator=(fiber_worker* q) {
        p = q;
        return *this;
    }
};
thread_local worker_slot worker = {nullptr};

// Between blocks every thread's status is done and none has moved (see run_undisturbed).
void clear_threads(fiber_worker& w, unsigned n) {
    for (unsigned t = 0; t < n; ++t) {
        w.threads[t].status = thread_status::done;
        w.threads[t].moved = false;
    }
}
thread_local std::vector<unsigned char> shared_bytes_buffer;
thread_local void* shared_bytes_aligned = nullptr;

// A fresh context on s that runs w->entry(w) (see orvcu_fiber_start), through fiber_entry
// where AddressSanitizer must hear that the switch to it is done.
#if defined(ORVCU_ASAN)
void fiber_entry(fiber_worker* w);
#endif
void* make_context(fiber_stack* s, fiber_worker* w) {
    // The tops of the stacks are staggered by a colour, so that the hot frames of many waiting
    // threads do not all fall into the same cache sets; the stack's record sits right above.
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(s);
    auto* top = reinterpret_cast<std::uint64_t*>(end & ~std::uintptr_t(15));
    top[-1] = reinterpret_cast<std::uint64_t>(&orvcu_fiber_start);
    top[-2] = 0;  // rbp
    top[-3] = 0;  // rbx
#if defined(ORVCU_ASAN)
    top[-4] = reinterpret_cast<std::uint64_t>(&fiber_entry);  // r12
#else
    top[-4] = reinterpret_cast<std::uint64_t>(w->entry);
#endif
    top[-5] = reinterpret_cast<std::uint64_t>(w);  // r13
    top[-6] = 0;                                   // r14
    top[-7] = 0;                                   // r15
    return top - 7;
}

#if defined(ORVCU_TSAN)
// ThreadSanitizer hears of two contexts per worker: the worker's own, and one fiber that every
// GPU thread it runs shares. A fiber each cost about a millisecond and 800 KiB to make, so a
// 1024-thread block that waits took a second and most of a gigabyte; sharing one loses nothing
// a fiber each found, since every switch between them synchronised anyway. What it takes is
// care with the fiber's shadow call stack: this file is compiled without function entry and
// exit events (see CMakeLists.txt), so a context left for good leaves one frame there, the
// scheduler's, popped when it leaves; a context left with more (a thread stopped inside its
// kernel, a block that failed) marks the fiber, which is made anew before the next grid.
extern "C" void __tsan_func_exit();
struct tsan_contexts {
    void* home = nullptr;
    void* gpu = nullptr;
    void* current = nullptr;
    unsigned leaves = 0;  // contexts left since the fiber was made
    bool stale = false;   // frames of a left context may be on it
    ~tsan_contexts() {
        if (gpu != nullptr && current != gpu) __tsan_destroy_fiber(gpu);
    }
};
thread_local tsan_contexts tsan;

// A forked child's only thread: ThreadSanitizer took the parent's fibers for other threads'
// and ended them with those threads, so it makes its own.
void tsan_forget_after_fork() { tsan = tsan_contexts{}; }

// Before a grid's first switch, from the worker's own context.
void tsan_prepare_grid() {
    static const bool watched = pthread_atfork(nullptr, nullptr, &tsan_forget_after_fork) == 0;
    (void)watched;
    if (tsan.home == nullptr) tsan.home = tsan.current = __tsan_get_current_fiber();
    if (tsan.gpu != nullptr && (tsan.stale || tsan.leaves >= 16384)) {
        __tsan_destroy_fiber(tsan.gpu);
        tsan.gpu = nullptr;
    }
    if (tsan.gpu == nullptr) {
        tsan.gpu = __tsan_create_fiber(0);
        tsan.leaves = 0;
        tsan.stale = false;
    }
}

void tsan_switch(bool to_gpu, bool leaving) {
    if (leaving && tsan.current == tsan.gpu) {
        __tsan_func_exit();  // the scheduler's frame of the context left
        ++tsan.leaves;
    }
    void* const to = to_gpu ? tsan.gpu : tsan.home;
    if (to != tsan.current) {
        __tsan_switch_to_fiber(to, 0);
        tsan.current = to;
    }
}

void tsan_mark_stale() { tsan.stale = true; }
#else
void tsan_prepare_grid() {}
void tsan_mark_stale() {}
#endif

// Every switch goes through here, so that the sanitizers hear of it. `leaving` is true when
// the context switched from is never resumed.
void jump(void** save, void* to, [[maybe_unused]] fiber_stack* to_stack, bool leaving = false) {
#if defined(ORVCU_ASAN)
    void* fake = nullptr;
    thread_local void* home_bottom = nullptr;
    thread_local std::size_t home_size = 0;
    if (to_stack == nullptr && home_bottom == nullptr) {  // the worker's own stack
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &home_bottom, &home_size);
            pthread_attr_destroy(&attr);
        }
    }
    if (to_stack != nullptr)
        __sanitizer_start_switch_fiber(leaving ? nullptr : &fake, to_stack->base, to_stack->size);
    else
        __sanitizer_start_switch_fiber(leaving ? nullptr : &fake, home_bottom, home_size);
#else
    (void)leaving;
#endif
#if defined(ORVCU_TSAN)
    tsan_switch(to_stack != nullptr, leaving);
#endif
    orvcu_switch(save, to);
#if defined(ORVCU_ASAN)
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
}

#if defined(ORVCU_ASAN)
// The first frame of every fresh context: finishes the switch that started it, then runs the
// launch's scheduler.
void fiber_entry(fiber_worker* w) {
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
    w->entry(w);
}
#endif

// The running block stops with `code`; `why`, when given, is printed. The grid's first code is
// the one its launch reports.
void fail_block(fiber_worker& w, cudaError_t code, const char* why) {
    w.failed = true;
    w.disturbed = true;
    w.plain = false;
    int none = 0;
    w.abort->compare_exchange_strong(none, (int)code, std::memory_order_relaxed);
    if (why == nullptr) return;
    std::fprintf(stdout, "rozizade3: kernel stopped in block (%u,%u,%u): %s\n", blockIdx.x,
                 blockIdx.y, blockIdx.z, why);
    std::fflush(stdout);
}

// No stack for the block to go on: the grid stops with cudaErrorLaunchOutOfResources, said once
// (every worker may run out at the same moment).
void fail_no_stack(fiber_worker& w) {
    w.failed = true;
    w.disturbed = true;
    w.plain = false;
    int none = 0;
    if (!w.abort->compare_exchange_strong(none, (int)cudaErrorLaunchOutOfResources,
                                          std::memory_order_relaxed))
        return;
    std::fprintf(stdout, "rozizade3: kernel stopped in block (%u,%u,%u): %s\n", blockIdx.x,
                 blockIdx.y, blockIdx.z, no_stack_why);
    std::fflush(stdout);
}

void make_runnable(fiber_worker& w, unsigned t, std::uint64_t result) {
    w.threads[t].status = thread_status::runnable;
    w.threads[t].result = result;
    w.queue[(w.queue_head + w.queue_size++) % max_block_threads] = t;
}

// Every live thread has arrived at the block barrier: all go on, the caller (if waiting) too.
std::uint64_t release_block(fiber_worker& w, unsigned self) {
    const std::uint64_t result = (std::uint64_t)(std::int64_t)w.block_reduction;
    for (unsigned k = 0; k < w.block_waiting; ++k)
        if (w.waiting_list[k] != self) make_runnable(w, w.waiting_list[k], result);
    w.block_waiting = 0;
    w.block_reduction = 0;
    return result;
}

}  // namespace

void* dynamic_shared_bytes() { return shared_bytes_aligned; }

void coop_block_done(fiber_worker& w);
void run_children(fiber_worker& w);

bool begin_block(fiber_worker& w) {
    if (w.in_block) {  // the block before is done: its grid barrier and its children hear of it
        w.in_block = false;
        if (w.coop != nullptr) coop_block_done(w);
        if (w.children != nullptr) run_children(w);
    }
    if (w.failed || w.abort->load(std::memory_order_relaxed) != 0) return false;
    // Taken from the range the worker shares with its helpers (see start_helper). Until it has
    // one nobody else takes from it, and a read and a write do without a locked operation.
    block_range& r = *w.range;
    std::int64_t b;
    if (r.shared.load(std::memory_order_relaxed)) {
        b = r.next.fetch_add(1, std::memory_order_relaxed);
    } else {
        b = r.next.load(std::memory_order_relaxed);
        r.next.store(b + 1, std::memory_order_relaxed);
    }
    if (b >= r.end) return false;
    const bool follows = w.indexed && b == w.block;  // the block after the last one begun
    w.block = b + 1;
    w.in_block = true;
    w.idle_yields = 0;
    if (w.any_launch_error) {
        std::memset(w.launch_error, 0, sizeof w.launch_error);
        w.any_launch_error = false;
    }
    const std::int64_t gx = w.grid.x, gy = w.grid.y;
    if (w.grid.y == 1 && w.grid.z == 1) {  // no division for a 1-D grid
        blockIdx = {(unsigned)b, 0, 0};
    } else if (follows) {  // nor for the next block of a 2-D or 3-D one
        uint3 i = w.block_idx;
        if (++i.x == w.grid.x) {
            i.x = 0;
            if (++i.y == w.grid.y) i.y = 0, ++i.z;
        }
        blockIdx = w.block_idx = i;
    } else {
        blockIdx =
            w.block_idx = {(unsigned)(b % gx), (unsigned)(b / gx % gy), (unsigned)(b / (gx * gy))};
        w.indexed = true;
    }
    w.next_start = 0;
    w.disturbed = false;
    w.live = w.n;
    w.block_waiting = 0;
    w.block_reduction = 0;
    w.queue_head = w.queue_size = 0;
    w.yielded_size = 0;
    return true;
}

void release_after_return(fiber_worker& w) { release_block(w, max_block_threads); }

namespace {
// A finished thread's stack, left for whoever runs next, goes back to the pool (most often
// there is none).
inline void put_recycled(fiber_worker& w) {
    if (w.recycle == nullptr) return;
    pool.put(w.recycle);
    w.recycle = nullptr;
}
}  // namespace

// A thread that waited has returned: the same bookkeeping as the scheduler's fast path.
inline void moved_thread_returned(fiber_worker& w, unsigned t) {
    w.threads[t].status = thread_status::done;
    w.threads[t].moved = false;  // read no more: its stale frame has left for finish_moved
    --w.live;
    w.idle_yields = 0;
    // The threads still waiting at the barrier may be all that is left.
    if (w.block_waiting != 0 && w.block_waiting == w.live) release_block(w, max_block_threads);
}

namespace {
bool settle_warps(fiber_worker& w, unsigned self, std::uint64_t* mine);
bool describe_warp_stall(fiber_worker& w, char* why, std::size_t size);
}  // namespace

bool pick_runnable(fiber_worker& w) {
    if (w.queue_size == 0 && w.warps_converging != 0) {  // lanes may have returned meanwhile
        std::uint64_t none = 0;
        settle_warps(w, max_block_threads, &none);
    }
    if (w.queue_size == 0 && w.yielded_size != 0) {  // every thread has started: pollers go on
        for (unsigned i = 0; i < w.yielded_size; ++i)
            w.queue[(w.queue_head + w.queue_size++) % max_block_threads] = w.yielded[i];
        w.yielded_size = 0;
    }
    if (w.queue_size != 0) {
        w.current = w.queue[w.queue_head];
        w.queue_head = (w.queue_head + 1) % max_block_threads;
        --w.queue_size;
        return true;
    }
    if (w.live != 0) {  // every live thread waits for one that cannot come
        unsigned at_barrier = w.block_waiting, at_warp = 0;
        for (unsigned t = 0; t < w.n; ++t)
            at_warp += w.threads[t].status == thread_status::warp_wait ? 1 : 0;
        char why[384];
        if (!describe_warp_stall(w, why, sizeof why))
            std::snprintf(why, sizeof why,
                          "no thread can go on (%u at the block barrier, %u at a warp primitive, "
                          "%u live): a barrier or warp mask waits for threads that never arrive",
                          at_barrier, at_warp, w.live);
        fail_block(w, cudaErrorLaunchFailure, why);
    }
    return false;
}

void resume(fiber_worker& w, unsigned t) {
    block_thread& th = w.threads[t];
    th.status = thread_status::running;
    w.current = t;
    threadIdx = th.idx;
    jump(&w.live_sp, th.sp, th.stack);
    put_recycled(w);
}

namespace {
// A thread that waited stops running: the next runnable thread goes on directly, without a
// round trip through the scheduler (one switch instead of two); with none, the scheduler.
void hand_over(fiber_worker& w, void** save, bool leaving) {
    if (w.queue_size != 0 && !w.failed) {
        const unsigned next = w.queue[w.queue_head];
        w.queue_head = (w.queue_head + 1) % max_block_threads;
        --w.queue_size;
        block_thread& nb = w.threads[next];
        nb.status = thread_status::running;
        w.current = next;
        threadIdx = nb.idx;
        jump(save, nb.sp, nb.stack, leaving);
    } else {
        jump(save, w.live_sp, w.live_stack, leaving);
    }
}
}  // namespace

void finish_moved(fiber_worker& w, unsigned t) {
    moved_thread_returned(w, t);
    w.recycle = w.threads[t].stack;
    void* dead = nullptr;
    hand_over(w, &dead, true);
    std::abort();  // never resumed
}

void go_home(fiber_worker& w) {
    void* dead = nullptr;
    jump(&dead, w.home_sp, w.home_stack, true);
    std::abort();
}

[[gnu::noinline]] void suspend(fiber_worker& w) {
    w.disturbed = true;  // the scheduler's plain loop must hear that this thread may move
    w.plain = false;
    block_thread& th = w.threads[w.current];
    th.idx = threadIdx;  // for its resumption
    if (!th.moved) {
        // This thread runs on the scheduler's stack: it keeps that stack, and the scheduler
        // goes on from a fresh one.
        fiber_stack* fresh_stack = pool.get();
        if (fresh_stack == nullptr) {  // the block cannot go on: dropped with this stack
            tsan_mark_stale();
            fail_no_stack(w);
            th.status = thread_status::stopped;
            go_home(w);
        }
        th.moved = true;
        th.stack = w.live_stack;
        w.live_stack = fresh_stack;
        void* fresh = make_context(w.live_stack, &w);
        jump(&th.sp, fresh, w.live_stack);
    } else {
        hand_over(w, &th.sp, false);
    }
    // Resumed, by the scheduler or by a thread that handed over: a finished thread's stack
    // may be waiting to go back to the pool.
    put_recycled(w);
}

grid_barrier* make_grid_barrier(std::int64_t blocks) {
    auto* b = new (std::nothrow) grid_barrier;
    if (b != nullptr) b->blocks = blocks;
    return b;
}
void free_grid_barrier(grid_barrier* b) { delete b; }

void mark_inside_grid();  // executor.cpp: a launch from this thread runs on it

namespace {

// Blocks of `threads` threads a multiprocessor keeps resident (the occupancy calls' rule).
std::int64_t resident_blocks(unsigned threads) {
    const unsigned warps = (threads + 31) / 32 * 32;
    const unsigned n = 2048 / warps;
    return n > 32 ? 32 : n < 1 ? 1 : n;
}

struct saved_shared {  // a nested grid gets dynamic shared memory of its own
    bool nested;
    std::vector<unsigned char> bytes;
    void* aligned;
    explicit saved_shared(bool n) : nested(n), aligned(shared_bytes_aligned) {
        if (nested) bytes.swap(shared_bytes_buffer), shared_bytes_aligned = nullptr;
    }
    ~saved_shared() {
        if (nested) bytes.swap(shared_bytes_buffer), shared_bytes_aligned = aligned;
    }
};

// Runs blocks of `r` on the calling thread until the range is taken; false when the grid stopped.
bool run_range(block_range& r) {
    // The worker's scheduler state lives as long as the worker; a launch from inside a running
    // grid gets one of its own.
    thread_local std::unique_ptr<fiber_worker> own([] {
        auto* w = new fiber_worker;
        clear_threads(*w, max_block_threads);
        return w;
    }());
    fiber_worker* outer = worker != nullptr ? &*worker : nullptr;
    std::unique_ptr<fiber_worker> nested(outer != nullptr ? new fiber_worker : nullptr);
    if (nested) clear_threads(*nested, max_block_threads);
    fiber_worker& w = outer != nullptr ? *nested : *own;
    worker = &w;
    const int mode = orvcu_grid_launch_mode;
    orvcu_grid_launch_mode = 1;
    saved_shared keep(outer != nullptr);
    const std::size_t shared_bytes = r.shared_bytes;
    if (shared_bytes != 0 && shared_bytes_buffer.size() < shared_bytes + 256) {
        shared_bytes_buffer.resize(shared_bytes + 256);
        shared_bytes_aligned = reinterpret_cast<void*>(
            (reinterpret_cast<std::uintptr_t>(shared_bytes_buffer.data()) + 255) &
            ~std::uintptr_t(255));
    }
    w.entry = r.entry;
    w.job = r.job;
    w.grid = r.grid;
    w.dims = r.block;
    w.n = r.block.x * r.block.y * r.block.z;
    w.block = 0;
    w.indexed = false;
    w.block_end = r.end;
    w.failed = false;
    w.plain = false;
    w.abort = r.abort;
    w.recycle = nullptr;
    w.warps_converging = 0;
    for (warp_slot& s : w.warps) s.stamp = -1;
    w.home_stack = nullptr;
    w.range = &r;
    w.coop = r.coop;
    w.children = nullptr;
    w.children_tail = &w.children;
    w.depth = r.depth;
    w.idle_yields = 0;
    w.in_block = false;
    w.running_children = false;
    w.any_launch_error = false;
    std::memset(w.launch_error, 0, sizeof w.launch_error);
    if (outer != nullptr) {  // launched from the scheduler of a block that is done
        w.home_stack = outer->live_stack;
    }
    auto leave = [&] {
        worker = outer;
        orvcu_grid_launch_mode = mode;
    };
    if (!begin_block(w)) {
        leave();
        return true;
    }
    prepare_fault_handling();
    w.live_stack = pool.get();
    if (w.live_stack == nullptr) {
        fail_no_stack(w);
        leave();
        return false;
    }
    if (outer == nullptr) tsan_prepare_grid();
    void* start = make_context(w.live_stack, &w);
    jump(&w.home_sp, start, w.live_stack);
    // Back on the worker's own stack: every stack of the range goes back to the pool; a stopped
    // block's waiting threads are dropped with theirs.
    pool.put(w.live_stack);
    pool.put(w.recycle);
    if (w.failed) {  // only the threads this block started: the others' fields are stale
        for (unsigned t = 0; t < w.next_start; ++t)
            if (w.threads[t].moved && w.threads[t].status != thread_status::done) {
                pool.put(w.threads[t].stack);
                w.threads[t].moved = false;
            }
        clear_threads(w, w.n);
    }
    if (w.failed) tsan_mark_stale();  // its waiting threads were left where they waited
    // A stopped block's children never run.
    while (w.children != nullptr) {
        child_grid* c = w.children;
        w.children = c->next;
        c->drop(c);
    }
    const bool ok = !w.failed;
    leave();
    return ok;
}

// A helper thread, kept after its range for the next one (with its pool of stacks) while
// grids come often, and ended after a while without one.
struct helper {
    std::mutex mutex;
    std::condition_variable wake;
    block_range* work = nullptr;
};
struct idle_helpers {
    std::mutex mutex;
    std::vector<helper*> list;
};
idle_helpers* idle_list = nullptr;
// A forked child has none of the parent's helpers, and perhaps the list's lock held by one.
void idle_after_fork_child() {
    new (&idle_list->mutex) std::mutex;
    idle_list->list.clear();
}
idle_helpers& idle() {
    static idle_helpers* h = [] {
        idle_list = new idle_helpers;  // never destroyed: helpers may outlive exit
        pthread_atfork(nullptr, nullptr, &idle_after_fork_child);
        return idle_list;
    }();
    return *h;
}
constexpr auto helper_linger = std::chrono::milliseconds(200);

void serve_range(block_range& r) {
    internal::current_device() = r.device;
    unsigned mxcsr;
    unsigned short x87;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        mxcsr = r.mxcsr, x87 = r.x87;
    }
    _mm_setcsr(mxcsr);
    __asm__ volatile("fldcw %0" : : "m"(x87));
    gridDim = r.grid;
    blockDim = r.block;
    leave_kernel(r.kernel_name);  // this thread runs the range's kernel now
    run_range(r);
    leave_kernel(nullptr);
    std::lock_guard<std::mutex> lock(r.mutex);  // held while notifying: r dies once it sees 0
    if (--r.helpers == 0) r.helpers_done.notify_all();
}

void* helper_main(void* p) {
    helper& h = *static_cast<helper*>(p);
    mark_inside_grid();
    for (;;) {
        block_range* r;
        {
            std::unique_lock<std::mutex> lock(h.mutex);
            r = h.work;
        }
        serve_range(*r);
        {
            idle_helpers& all = idle();
            std::lock_guard<std::mutex> lock(all.mutex);
            std::lock_guard<std::mutex> mine(h.mutex);
            h.work = nullptr;
            all.list.push_back(&h);
        }
        std::unique_lock<std::mutex> lock(h.mutex);
        if (!h.wake.wait_for(lock, helper_linger, [&] { return h.work != nullptr; })) {
            lock.unlock();
            // No grid came: leave the idle list, unless a starter just took this helper.
            bool leave = false;
            {
                idle_helpers& all = idle();
                std::lock_guard<std::mutex> list_lock(all.mutex);
                std::lock_guard<std::mutex> again(h.mutex);
                if (h.work == nullptr) {
                    for (std::size_t k = 0; k < all.list.size(); ++k)
                        if (all.list[k] == &h) {
                            all.list[k] = all.list.back();
                            all.list.pop_back();
                            break;
                        }
                    leave = true;
                }
            }
            if (leave) {
                delete &h;  // off the list: nobody else can reach it
                return nullptr;
            }
        }
    }
}

// The running block cannot go on by itself: the next block of the range starts beside it, on a
// helper. False when there is none to start (the range is taken, or enough blocks are resident).
bool start_helper(fiber_worker& w) {
    block_range& r = *w.range;
    if (r.next.load(std::memory_order_relaxed) >= r.end) return false;
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.no_more || r.helpers + 1 >= r.cap) return false;
    r.shared.store(true, std::memory_order_relaxed);  // from now on blocks are taken atomically
    r.mxcsr = _mm_getcsr() & ~0x3Fu;
    __asm__ volatile("fnstcw %0" : "=m"(r.x87));
    helper* h = nullptr;
    {
        idle_helpers& all = idle();
        std::lock_guard<std::mutex> list_lock(all.mutex);
        if (!all.list.empty()) {
            h = all.list.back();
            all.list.pop_back();
            std::lock_guard<std::mutex> mine(h->mutex);
            h->work = &r;
            h->wake.notify_one();
            ++r.helpers;
            return true;
        }
    }
    h = new (std::nothrow) helper;
    if (h == nullptr) {
        r.no_more = true;
        return false;
    }
    h->work = &r;
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int e = pthread_create(&t, &attr, &helper_main, h);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        delete h;
        r.no_more = true;
        return false;
    }
    ++r.helpers;
    return true;
}

}  // namespace

namespace {
// The quiet fault of the calling thread's last range, until its block has run again.
thread_local quiet_fault pending_quiet;
thread_local bool quiet_pending = false;
}  // namespace

bool run_cooperative_grid(const void* job, void (*entry)(fiber_worker*), uint3 grid, uint3 block,
                          std::size_t shared_bytes, std::atomic<int>* abort, std::int64_t begin,
                          std::int64_t end, grid_barrier* barrier) {
    block_range r;
    r.next.store(begin, std::memory_order_relaxed);
    r.end = end;
    r.job = job;
    r.entry = entry;
    r.grid = grid;
    r.block = block;
    r.shared_bytes = shared_bytes;
    r.abort = abort;
    r.coop = barrier;
    r.depth = worker != nullptr ? worker->depth + 1 : 0;
    r.device = internal::current_device();
    r.kernel_name = running_kernel_name();
    r.cap = resident_blocks(block.x * block.y * block.z);
    if (barrier != nullptr && end - begin > r.cap) r.cap = end - begin;  // checked at launch
    const bool ok = run_range(r);
    // Helpers may start helpers until the range is taken; the grid is done when all are.
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        r.helpers_done.wait(lock, [&] { return r.helpers == 0; });
    }
    if (r.quiet_claimed.load(std::memory_order_relaxed)) {
        pending_quiet = r.quiet;
        quiet_pending = true;
    }
    return ok && abort->load(std::memory_order_relaxed) == 0;
}

std::int64_t quiet_fault_block() { return quiet_pending ? pending_quiet.block : -1; }

void begin_quiet_replay() { mute_device_output(true); }

void end_quiet_replay(bool faulted_again) {
    mute_device_output(false);
    if (!quiet_pending) return;
    quiet_pending = false;
    // The block ran through without the fault (what it wrote before decided it): the grid
    // still stops with the first fault's code, and the line cannot name a thread.
    if (!faulted_again) print_unplaced_fault_line(pending_quiet.what, pending_quiet.idx);
}

bool run_cooperative(const void* job, void (*entry)(fiber_worker*), uint3 grid, uint3 block,
                     std::size_t shared_bytes, std::atomic<int>* abort, std::int64_t begin,
                     std::int64_t end) {
    return run_cooperative_grid(job, entry, grid, block, shared_bytes, abort, begin, end, nullptr);
}

namespace {
// A block of a cooperative grid is done: a sync that waits for it can never complete.
void coop_block_done_impl(fiber_worker& w) {
    grid_barrier& g = *w.coop;
    std::lock_guard<std::mutex> lock(g.mutex);
    ++g.done;
    if (g.arrived > 0 && g.arrived + g.done == g.blocks) {
        g.broken = true;
        g.cv.notify_all();
    }
}

// The block's last thread at this_grid().sync(): waits for every other block, letting the
// range's blocks not yet begun start beside this one.
void grid_arrive(fiber_worker& w) {
    grid_barrier& g = *w.coop;
    std::unique_lock<std::mutex> lock(g.mutex);
    if (g.done != 0) g.broken = true;
    const std::uint64_t generation = g.generation;
    if (!g.broken && ++g.arrived == g.blocks) {
        g.arrived = 0;
        ++g.generation;
        g.cv.notify_all();
        return;
    }
    for (;;) {
        if (g.generation != generation) return;
        if (const int code = w.abort->load(std::memory_order_relaxed)) {
            lock.unlock();
            stop_gpu_thread(static_cast<cudaError_t>(code));
        }
        if (g.broken) {
            lock.unlock();
            stop_block_with_reason(
                "this_grid().sync() waits for blocks that have returned: no block may return "
                "before the last sync every other block reaches");
        }
        lock.unlock();
        const bool started = start_helper(w);
        lock.lock();
        // Short waits: a block that stops elsewhere does not wake this one.
        if (!started && g.generation == generation && !g.broken)
            g.cv.wait_for(lock, std::chrono::milliseconds(1));
    }
}
}  // namespace

void coop_block_done(fiber_worker& w) { coop_block_done_impl(w); }

void run_children(fiber_worker& w) {
    w.running_children = true;
    const int mode = orvcu_grid_launch_mode;
    orvcu_grid_launch_mode = 0;  // the children's own launches are host-side again
    while (w.children != nullptr) {
        child_grid* c = w.children;
        w.children = c->next;
        if (w.children == nullptr) w.children_tail = &w.children;
        if (w.failed || w.abort->load(std::memory_order_relaxed) != 0) {
            c->drop(c);
            continue;
        }
        const cudaError_t before = exchange_pending(cudaSuccess);
        c->run(c);
        // A child that stopped stops its parent's grid: the parent is complete only with it.
        const cudaError_t e = exchange_pending(before);
        int none = 0;
        if (e != cudaSuccess)
            w.abort->compare_exchange_strong(none, (int)e, std::memory_order_relaxed);
    }
    orvcu_grid_launch_mode = mode;
    w.running_children = false;
}

// -- Launches from device code --

bool queue_child_grid(const launch_config& c, child_grid* g) {
    fiber_worker& w = *worker;
    const cudaError_t before = exchange_pending(cudaSuccess);
    bool ok = begin_launch(c);
    if (ok) end_launch();
    cudaError_t e = exchange_pending(before);
    if (ok && w.depth + 1 > max_grid_depth) ok = false, e = cudaErrorLaunchMaxDepthExceeded;
    if (ok && g == nullptr) ok = false, e = cudaErrorLaunchOutOfResources;
    if (!ok) {
        fail(e);  // the calling GPU thread's error
        if (g != nullptr) g->drop(g);
        return false;
    }
    g->next = nullptr;
    *w.children_tail = g;
    w.children_tail = &g->next;
    return true;
}

int* gpu_thread_error() {
    fiber_worker* w = worker != nullptr ? &*worker : nullptr;
    if (w == nullptr || w->running_children) return nullptr;
    w->any_launch_error = true;
    return &w->launch_error[w->current];
}

// -- Polling threads --

void poll_yield() {
    orvcu_poll_ticks = 0;
    fiber_worker* wp = worker != nullptr ? &*worker : nullptr;
    if (wp == nullptr || wp->running_children || wp->failed) return;
    fiber_worker& w = *wp;
    const bool others = w.queue_size != 0 || w.next_start < w.n;
    // Every thread has begun and the block still only polls: what it waits for may be another
    // block of the range.
    if (w.next_start >= w.n && ++w.idle_yields >= 2 * w.live + 2) {
        w.idle_yields = 0;
        if (!start_helper(w) && !others) sched_yield();
    }
    if (!others) return;
    const unsigned t = w.current;
    w.threads[t].status = thread_status::runnable;
    if (w.next_start < w.n)
        w.yielded[w.yielded_size++] = t;
    else
        w.queue[(w.queue_head + w.queue_size++) % max_block_threads] = t;
    suspend(w);
}

bool in_cooperative_grid() { return worker != nullptr && worker->coop != nullptr; }

void grid_sync() {
    fiber_worker* wp = worker != nullptr ? &*worker : nullptr;
    if (wp == nullptr) return;  // host code has no grid to wait for
    if (wp->coop == nullptr) {
        grid_sync_without_cooperative_launch();
        return;
    }
    fiber_worker& w = *wp;
    // The block's last thread waits for the grid while the others wait at the block barrier.
    if (w.block_waiting + 1 == w.live) grid_arrive(w);
    block_barrier(0, 0);
}

// -- Barriers --

namespace {
// The calling thread waits (its status set) until it is resumed: suspend, with the common
// cases inlined where no sanitizer needs to hear of the switch.
inline void wait_here(fiber_worker& w, block_thread& th) {
#if !defined(ORVCU_ASAN) && !defined(ORVCU_TSAN)
    // One switch for both cases, so that a thread resumed after its first wait returns through
    // the same call site as one resumed after a later wait, and the return is predicted.
    void* to = nullptr;
    if (th.moved) {
        // A thread on a stack of its own hands over to the next runnable thread.
        if (w.queue_size != 0 && !w.failed) {
            const unsigned next = w.queue[w.queue_head];
            w.queue_head = (w.queue_head + 1) % max_block_threads;
            --w.queue_size;
            block_thread& nb = w.threads[next];
            nb.status = thread_status::running;
            w.current = next;
            threadIdx = nb.idx;
            to = nb.sp;
        }
    } else if (fiber_stack* fresh = pool.ready()) {
        // A first wait: the thread keeps the scheduler's stack, the scheduler goes on from a
        // fresh one; the waiting thread's frames above the switch are its caller's alone.
        w.disturbed = true;
        w.plain = false;
        th.idx = threadIdx;
        th.moved = true;
        th.stack = w.live_stack;
        w.live_stack = fresh;
        to = make_context(fresh, &w);
    }
    if (to != nullptr) {
        orvcu_switch(&th.sp, to);
        put_recycled(w);
        return;
    }
#endif
    suspend(w);
}
}  // namespace

int block_barrier(int kind, int predicate) {
    fiber_worker& w = *worker;
    const unsigned t = w.current;
    block_thread& th = w.threads[t];
    w.idle_yields = 0;
    if (w.block_waiting == 0) w.block_reduction = kind == 2 ? 1 : 0;
    const int p = predicate != 0 ? 1 : 0;
    if (kind == 1) w.block_reduction += p;
    if (kind == 2) w.block_reduction &= p;
    if (kind == 3) w.block_reduction |= p;
    th.status = thread_status::block_wait;
    w.waiting_list[w.block_waiting++] = t;
    if (w.block_waiting == w.live) {
        th.status = thread_status::running;
        return (int)release_block(w, t);
    }
    wait_here(w, th);
    return (int)th.result;
}

// -- Warp primitives --
//
// An exchange is one per warp: each lane of the mask deposits its operands in its block_thread
// and waits; the warp's slot keeps which lanes wait, so that an arriving lane knows in a few
// operations whether it is the last, and the last computes every lane's result at once.

namespace {

std::uint32_t present_lanes(const fiber_worker& w, unsigned base) {
    const unsigned k = w.n - base;
    return k >= 32 ? 0xffffffffu : (1u << k) - 1u;
}
std::uint32_t started_lanes(const fiber_worker& w, unsigned base) {
    if (w.next_start >= base + 32) return 0xffffffffu;
    return w.next_start <= base ? 0u : (1u << (w.next_start - base)) - 1u;
}
unsigned lowest(std::uint32_t m) { return (unsigned)__builtin_ctz(m); }

warp_slot& slot_of(fiber_worker& w, unsigned wi) {
    warp_slot& s = w.warps[wi];
    if (s.stamp != w.block) {  // left by an earlier block of the range
        s = warp_slot{w.block, 0, 0, 0, 0};
        w.warps_converging &= ~(1u << wi);
    }
    return s;
}

}  // namespace

lane_list describe_lanes(std::uint32_t lanes) {
    lane_list out{};
    out.one = lanes != 0 && (lanes & (lanes - 1)) == 0;
    std::size_t pos =
        (std::size_t)std::snprintf(out.text, sizeof out.text, out.one ? "lane " : "lanes ");
    bool first = true;
    for (unsigned l = 0; l < 32 && pos < sizeof out.text; ++l) {
        if (((lanes >> l) & 1u) == 0) continue;
        unsigned e = l;
        while (e + 1 < 32 && ((lanes >> (e + 1)) & 1u)) ++e;
        const char* sep = first ? "" : ", ";
        if (e == l)
            pos +=
                (std::size_t)std::snprintf(out.text + pos, sizeof out.text - pos, "%s%u", sep, l);
        else if (e == l + 1)
            pos += (std::size_t)std::snprintf(out.text + pos, sizeof out.text - pos, "%s%u, %u",
                                              sep, l, e);
        else
            pos += (std::size_t)std::snprintf(out.text + pos, sizeof out.text - pos, "%s%u-%u", sep,
                                              l, e);
        first = false;
        l = e;
    }
    return out;
}

const char* warp_op_name(warp_op op) {
    switch (op) {
        case warp_op::sync:
            return "__syncwarp";
        case warp_op::shfl:
            return "__shfl_sync";
        case warp_op::shfl_up:
            return "__shfl_up_sync";
        case warp_op::shfl_down:
            return "__shfl_down_sync";
        case warp_op::shfl_xor:
            return "__shfl_xor_sync";
        case warp_op::ballot:
            return "__ballot_sync";
        case warp_op::any:
            return "__any_sync";
        case warp_op::all:
            return "__all_sync";
        case warp_op::match_any:
            return "__match_any_sync";
        case warp_op::match_all:
            return "__match_all_sync";
        case warp_op::reduce_add:
            return "__reduce_add_sync";
        case warp_op::reduce_min:
        case warp_op::reduce_umin:
            return "__reduce_min_sync";
        case warp_op::reduce_max:
        case warp_op::reduce_umax:
            return "__reduce_max_sync";
        case warp_op::reduce_and:
            return "__reduce_and_sync";
        case warp_op::reduce_or:
            return "__reduce_or_sync";
        case warp_op::reduce_xor:
            return "__reduce_xor_sync";
        case warp_op::sync_live:
            return "__syncwarp()";
        case warp_op::converge:
            return "__activemask()";
    }
    return "a warp primitive";
}

namespace {

// The block stops with a line that starts with the warp; the calling lane is parked for good.
[[gnu::format(printf, 3, 4), gnu::cold, gnu::noinline]] void refuse_warp(fiber_worker& w,
                                                                         unsigned wi,
                                                                         const char* fmt, ...) {
    char why[384];
    int pos = std::snprintf(why, sizeof why, "warp %u of block (%u,%u,%u): ", wi, blockIdx.x,
                            blockIdx.y, blockIdx.z);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why + pos, sizeof why - (std::size_t)pos, fmt, ap);
    va_end(ap);
    fail_block(w, cudaErrorLaunchFailure, why);
    w.threads[w.current].status = thread_status::warp_wait;
    suspend(w);  // never resumed: the block is over
}

// "mask M names lanes L, which <verb> ...": lanes that do not exist or have returned.
[[gnu::cold, gnu::noinline]] void refuse_lanes(fiber_worker& w, unsigned wi, warp_op op,
                                               std::uint32_t mask, std::uint32_t lanes,
                                               const char* verb_one, const char* verb_many) {
    const lane_list who = describe_lanes(lanes);
    refuse_warp(w, wi, "mask 0x%08x names %s, which %s (undefined on a GPU; lane %u at %s)", mask,
                who.text, who.one ? verb_one : verb_many, w.current % 32, warp_op_name(op));
}

// Every lane of `mask` waits at this exchange: each gets its result, by its own operation (lanes
// of one exchange normally share it); the caller's is returned and the others go on in lane order.
// Out of line: its frame stays off the stacks of the lanes that only wait.
// A shuffle every lane of the mask makes alike: one loop, no dispatch per lane.
template <warp_op Op>
std::uint64_t shuffle_all(fiber_worker& w, warp_slot& slot, unsigned base, std::uint32_t mask,
                          unsigned self, const std::uint64_t* v) {
    std::uint64_t mine = 0;
    for (std::uint32_t m = mask; m != 0; m &= m - 1) {
        const unsigned l = lowest(m);
        const block_thread& o = w.threads[base + l];
        const unsigned width = (unsigned)o.width, seg = l & ~(width - 1), in = l - seg;
        const unsigned arg = (unsigned)o.arg;
        std::uint64_t src;
        if (Op == warp_op::shfl)
            src = seg + arg % width;
        else if (Op == warp_op::shfl_up)
            src = in < arg ? l : (std::uint64_t)l - arg;
        else if (Op == warp_op::shfl_down)
            src = (std::uint64_t)in + arg >= width ? l : (std::uint64_t)l + arg;
        else
            src = ((l ^ (arg & 31u)) & ~(width - 1)) > seg ? l : l ^ (arg & 31u);
        const std::uint64_t r = src < 32 && ((mask >> src) & 1u) != 0 ? v[src] : v[l];
        if (l == self)
            mine = r;
        else
            make_runnable(w, base + l, r);
    }
    slot.waiting &= ~mask;
    slot.seen |= mask;
    w.threads[base + self].status = thread_status::running;
    return mine;
}

std::uint64_t complete_all(fiber_worker& w, warp_slot& slot, unsigned base, std::uint32_t mask,
                           unsigned self, const std::uint64_t* v, warp_op op, bool alike);

// Every lane of the mask waits at a warp primitive: false when one of them waits at another
// of its own lanes (disjoint partitions of one warp: it comes here later) or at a converged
// wait; lanes that name the caller with another mask stop the block.
[[gnu::noinline]] bool complete_exchange(fiber_worker& w, warp_slot& slot, unsigned base,
                                         std::uint32_t mask, unsigned self, std::uint64_t* out) {
    std::uint64_t v[32];
    const warp_op op = w.threads[base + self].op;
    bool alike = true;
    for (std::uint32_t m = mask; m != 0; m &= m - 1) {
        const block_thread& o = w.threads[base + lowest(m)];
        if (o.mask != mask || o.op == warp_op::converge || o.op == warp_op::sync_live) {
            if (o.op == warp_op::converge || o.op == warp_op::sync_live ||
                (o.mask >> self & 1u) == 0)
                return false;
            refuse_warp(w, base / 32,
                        "lanes of one %s give different masks: lane %u 0x%08x, lane %u 0x%08x "
                        "(undefined on a GPU)",
                        warp_op_name(op), lowest(m), o.mask, self, mask);
            *out = 0;
            return true;
        }
        v[lowest(m)] = o.value;
        alike = alike && o.op == op;
    }
    *out = complete_all(w, slot, base, mask, self, v, op, alike);
    return true;
}

std::uint64_t complete_all(fiber_worker& w, warp_slot& slot, unsigned base, std::uint32_t mask,
                           unsigned self, const std::uint64_t* v, warp_op op, bool alike) {
    if (alike) {
        if (op == warp_op::shfl) return shuffle_all<warp_op::shfl>(w, slot, base, mask, self, v);
        if (op == warp_op::shfl_up)
            return shuffle_all<warp_op::shfl_up>(w, slot, base, mask, self, v);
        if (op == warp_op::shfl_down)
            return shuffle_all<warp_op::shfl_down>(w, slot, base, mask, self, v);
        if (op == warp_op::shfl_xor)
            return shuffle_all<warp_op::shfl_xor>(w, slot, base, mask, self, v);
    }
    std::uint32_t votes = 0;
    for (std::uint32_t m = mask; m != 0; m &= m - 1)
        if (v[lowest(m)] != 0) votes |= 1u << lowest(m);
    bool reduced = false;
    warp_op reduced_op = warp_op::sync;
    std::uint32_t reduction = 0;
    std::uint64_t mine = 0;
    for (std::uint32_t m = mask; m != 0; m &= m - 1) {
        const unsigned l = lowest(m);
        const block_thread& o = w.threads[base + l];
        const unsigned width = (unsigned)o.width, seg = l & ~(width - 1), in = l - seg;
        const unsigned arg = (unsigned)o.arg;
        auto from = [&](std::uint64_t src) {
            return src < 32 && ((mask >> src) & 1u) != 0 ? v[src] : v[l];
        };
        std::uint64_t r = 0;
        switch (o.op) {
            case warp_op::shfl:
                r = from(seg + arg % width);
                break;
            case warp_op::shfl_up:
                r = in < arg ? v[l] : from(l - arg);
                break;
            case warp_op::shfl_down:
                r = (std::uint64_t)in + arg >= width ? v[l] : from((std::uint64_t)l + arg);
                break;
            case warp_op::shfl_xor: {
                const unsigned src = l ^ (arg & 31u);
                r = (src & ~(width - 1)) > seg ? v[l] : from(src);
                break;
            }
            case warp_op::ballot:
                r = votes;
                break;
            case warp_op::any:
                r = votes != 0;
                break;
            case warp_op::all:
                r = votes == mask;
                break;
            case warp_op::match_any:
                for (std::uint32_t k = mask; k != 0; k &= k - 1)
                    if (v[lowest(k)] == v[l]) r |= 1u << lowest(k);
                break;
            case warp_op::match_all:
                r = mask;
                for (std::uint32_t k = mask; k != 0; k &= k - 1)
                    if (v[lowest(k)] != v[l]) r = 0;
                break;
            case warp_op::reduce_add:
            case warp_op::reduce_min:
            case warp_op::reduce_max:
            case warp_op::reduce_umin:
            case warp_op::reduce_umax:
            case warp_op::reduce_and:
            case warp_op::reduce_or:
            case warp_op::reduce_xor:
                if (!reduced || reduced_op != o.op) {
                    // In 32-bit arithmetic, as a GPU does it.
                    reduced = true;
                    reduced_op = o.op;
                    reduction = (std::uint32_t)v[lowest(mask)];
                    for (std::uint32_t k = mask & (mask - 1); k != 0; k &= k - 1) {
                        const std::uint32_t a = reduction, b = (std::uint32_t)v[lowest(k)];
                        switch (o.op) {
                            case warp_op::reduce_add:
                                reduction = a + b;
                                break;
                            case warp_op::reduce_min:
                                reduction = (std::int32_t)b < (std::int32_t)a ? b : a;
                                break;
                            case warp_op::reduce_max:
                                reduction = (std::int32_t)b > (std::int32_t)a ? b : a;
                                break;
                            case warp_op::reduce_umin:
                                reduction = b < a ? b : a;
                                break;
                            case warp_op::reduce_umax:
                                reduction = b > a ? b : a;
                                break;
                            case warp_op::reduce_and:
                                reduction = a & b;
                                break;
                            case warp_op::reduce_or:
                                reduction = a | b;
                                break;
                            default:
                                reduction = a ^ b;
                                break;
                        }
                    }
                }
                r = reduction;
                break;
            default:  // sync
                break;
        }
        if (l == self)
            mine = r;
        else
            make_runnable(w, base + l, r);
    }
    slot.waiting &= ~mask;
    slot.seen |= mask;
    w.threads[base + self].status = thread_status::running;
    return mine;
}

// Whether every live lane of the warp at `base` waits (anywhere) or has returned, so that its
// converged waits can be decided. Lanes found returned are remembered (a block's lanes do not
// come back). Only the calling lane, if any, runs, and its status is set already.
bool warp_settled(fiber_worker& w, warp_slot& slot, unsigned base) {
    const std::uint32_t present = present_lanes(w, base);
    if ((started_lanes(w, base) & present) != present) return false;  // a later lane is to run
    for (std::uint32_t m = present & ~(slot.waiting | slot.done); m != 0; m &= m - 1) {
        const thread_status s = w.threads[base + lowest(m)].status;
        if (s == thread_status::done)
            slot.done |= 1u << lowest(m);
        else if (s != thread_status::block_wait && s != thread_status::stopped)
            return false;
    }
    return true;
}

// Decides warp wi's converged waits once every live lane waits or has returned: the lanes at
// one point of __activemask() go on with that set; lanes at __syncwarp() go on once every live
// lane is at one (or at a __syncwarp whose mask is exactly the live lanes). True when lane
// `self` (32: none) was released, with its result in *mine.
[[gnu::noinline]] bool settle_warp(fiber_worker& w, unsigned wi, unsigned self,
                                   std::uint64_t* mine) {
    warp_slot& slot = slot_of(w, wi);
    const unsigned base = wi * 32;
    if (slot.converging == 0 || !warp_settled(w, slot, base)) return false;
    bool released_self = false;
    auto release = [&](unsigned l, std::uint64_t r) {
        const std::uint32_t b = 1u << l;
        slot.waiting &= ~b;
        slot.converging &= ~b;
        slot.seen |= b;
        if (l == self) {
            *mine = r;
            w.threads[base + l].status = thread_status::running;
            released_self = true;
        } else {
            make_runnable(w, base + l, r);
        }
    };
    // One pass sorts the lanes; usually they are all at one point, which is then their group.
    std::uint32_t points = 0, syncs = 0, first_group = 0;
    std::uint64_t first_at = 0;
    for (std::uint32_t m = slot.converging; m != 0; m &= m - 1) {
        const block_thread& o = w.threads[base + lowest(m)];
        if (o.op != warp_op::converge) {
            syncs |= 1u << lowest(m);
            continue;
        }
        if (points == 0) first_at = o.value;
        points |= 1u << lowest(m);
        if (o.value == first_at) first_group |= 1u << lowest(m);
    }
    for (std::uint32_t group = first_group; points != 0;) {
        points &= ~group;
        for (std::uint32_t m = group; m != 0; m &= m - 1) release(lowest(m), group);
        if (points == 0) break;
        const std::uint64_t at = w.threads[base + lowest(points)].value;
        group = 0;
        for (std::uint32_t m = points; m != 0; m &= m - 1)
            if (w.threads[base + lowest(m)].value == at) group |= 1u << lowest(m);
    }
    if (syncs != 0) {
        const std::uint32_t live = present_lanes(w, base) & ~slot.done;
        bool all = (slot.waiting & live) == live;
        for (std::uint32_t m = live & ~syncs; all && m != 0; m &= m - 1) {
            const block_thread& o = w.threads[base + lowest(m)];
            all = o.op == warp_op::sync && o.mask == live;
        }
        if (all)
            for (std::uint32_t m = live; m != 0; m &= m - 1) release(lowest(m), 0);
    }
    if (slot.converging == 0) w.warps_converging &= ~(1u << wi);
    return released_self;
}

// Every warp with converged waits: block thread `self` (max_block_threads: none) may be released.
bool settle_warps(fiber_worker& w, unsigned self, std::uint64_t* mine) {
    bool released = false;
    for (std::uint32_t m = w.warps_converging; m != 0; m &= m - 1) {
        const unsigned wi = lowest(m);
        if (settle_warp(w, wi, self / 32 == wi ? self % 32 : 32, mine)) released = true;
    }
    return released;
}

std::uint64_t converged_wait(warp_op op, std::uint64_t point) {
    fiber_worker& w = *worker;
    const unsigned t = w.current, lane = t % 32, wi = t / 32;
    block_thread& th = w.threads[t];
    warp_slot& slot = slot_of(w, wi);
    th.op = op;
    th.value = point;
    th.mask = 0;
    th.arg = 0;
    th.width = 32;
    th.status = thread_status::warp_wait;
    slot.waiting |= 1u << lane;
    slot.converging |= 1u << lane;
    slot.seen |= 1u << lane;
    w.warps_converging |= 1u << wi;
    // Only this warp can have become decidable; others' lanes that returned meanwhile are
    // seen once the runnable threads run out (pick_runnable).
    std::uint64_t mine = 0;
    if (settle_warp(w, wi, lane, &mine)) return mine;
    wait_here(w, th);
    return th.result;
}

// Why a block whose live threads all wait cannot go on, when a warp's wait is the cause.
[[gnu::cold]] bool describe_warp_stall(fiber_worker& w, char* why, std::size_t size) {
    for (unsigned base = 0; base < w.n; base += 32) {
        const unsigned wi = base / 32;
        const std::uint32_t present = present_lanes(w, base);
        std::uint32_t returned = 0, at_barrier = 0, at_warp = 0;
        for (std::uint32_t m = present; m != 0; m &= m - 1) {
            const thread_status s = w.threads[base + lowest(m)].status;
            if (s == thread_status::done) returned |= 1u << lowest(m);
            if (s == thread_status::block_wait) at_barrier |= 1u << lowest(m);
            if (s == thread_status::warp_wait) at_warp |= 1u << lowest(m);
        }
        for (std::uint32_t m = at_warp; m != 0; m &= m - 1) {
            const unsigned l = lowest(m);
            const block_thread& o = w.threads[base + l];
            if (o.op == warp_op::converge) continue;
            const bool live_sync = o.op == warp_op::sync_live;
            const std::uint32_t need = live_sync ? present & ~returned : o.mask;
            std::uint32_t elsewhere = 0;
            for (std::uint32_t k = need & at_warp & ~(1u << l); k != 0; k &= k - 1) {
                const block_thread& p = w.threads[base + lowest(k)];
                if (live_sync ? p.op != warp_op::sync_live
                              : p.op == warp_op::sync_live || p.op == warp_op::converge ||
                                    p.mask != o.mask)
                    elsewhere |= 1u << lowest(k);
            }
            const std::uint32_t gone = need & returned, barrier = need & at_barrier;
            const std::uint32_t lanes = gone != 0 ? gone : barrier != 0 ? barrier : elsewhere;
            if (lanes == 0) continue;
            const lane_list who = describe_lanes(lanes);
            const char* what = gone != 0 ? (who.one ? "has returned" : "have returned")
                               : barrier != 0
                                   ? (who.one ? "waits at __syncthreads" : "wait at __syncthreads")
                                   : (who.one ? "waits at another warp primitive"
                                              : "wait at another warp primitive");
            const int pos = std::snprintf(why, size, "warp %u of block (%u,%u,%u): ", wi,
                                          blockIdx.x, blockIdx.y, blockIdx.z);
            if (live_sync)
                std::snprintf(why + pos, size - (std::size_t)pos,
                              "__syncwarp() waits for %s, which %s (undefined on a GPU; lane %u "
                              "at __syncwarp())",
                              who.text, what, l);
            else
                std::snprintf(why + pos, size - (std::size_t)pos,
                              "mask 0x%08x names %s, which %s (undefined on a GPU; lane %u at %s)",
                              o.mask, who.text, what, l, warp_op_name(o.op));
            return true;
        }
    }
    return false;
}

}  // namespace

namespace {
// An arriving lane's rare cases, out of line so that the common one keeps a small frame (its
// lines are what a waiting lane brings back on resuming): a refusal (the calling lane never
// goes on), or lanes of its mask not yet seen alive, of which one that has returned can never
// come.
[[gnu::noinline]] void check_lanes(fiber_worker& w, warp_slot& slot, unsigned base, unsigned lane,
                                   warp_op op, std::uint32_t mask, int width) {
    const unsigned wi = base / 32;
    const std::uint32_t bit = 1u << lane;
    if ((mask & bit) == 0)
        refuse_warp(w, wi, "mask 0x%08x leaves out the calling lane %u (undefined on a GPU; at %s)",
                    mask, lane, warp_op_name(op));
    if (width <= 0 || width > 32 || (width & (width - 1)) != 0)
        refuse_warp(w, wi,
                    "lane %u gives %s the width %d, which is not a power of two from 1 to 32", lane,
                    warp_op_name(op), width);
    if (const std::uint32_t missing = mask & ~present_lanes(w, base))
        refuse_lanes(w, wi, op, mask, missing, "does not exist", "do not exist");
    for (std::uint32_t m = mask & ~bit & ~slot.waiting & ~slot.seen & started_lanes(w, base);
         m != 0; m &= m - 1) {
        if (w.threads[base + lowest(m)].status == thread_status::done)
            slot.done |= 1u << lowest(m);
        else
            slot.seen |= 1u << lowest(m);
    }
    if (const std::uint32_t gone = mask & slot.done)
        refuse_lanes(w, wi, op, mask, gone, "has returned", "have returned");
}
}  // namespace

std::uint64_t warp_exchange(warp_op op, std::uint32_t mask, std::uint64_t value, int arg,
                            int width) {
    fiber_worker& w = *worker;
    const unsigned t = w.current, lane = t % 32, base = t - lane, wi = t / 32;
    const std::uint32_t bit = 1u << lane;
    block_thread& th = w.threads[t];
    warp_slot& slot = slot_of(w, wi);
    // One test for what each lane checks every time: its own bit in the mask, a power-of-two
    // width up to 32, lanes that exist, lanes seen alive and not returned.
    const std::uint32_t unknown = mask & ~bit & ~slot.waiting & ~slot.seen & started_lanes(w, base);
    if ((mask & bit) == 0 || (unsigned)(width - 1) >= 32u || (width & (width - 1)) != 0 ||
        (mask & ~present_lanes(w, base)) != 0 || unknown != 0 || (mask & slot.done) != 0)
        check_lanes(w, slot, base, lane, op, mask, width);
    th.op = op;
    th.mask = mask;
    th.value = value;
    th.arg = arg;
    th.width = width;
    th.status = thread_status::warp_wait;
    slot.waiting |= bit;
    slot.seen |= bit;
    std::uint64_t mine = 0;
    if ((slot.waiting & mask) == mask && complete_exchange(w, slot, base, mask, lane, &mine))
        return mine;
    if (slot.converging != 0 && settle_warp(w, wi, lane, &mine)) return mine;
    wait_here(w, th);
    return th.result;
}

void grid_sync_without_cooperative_launch() {
    fiber_worker& w = *worker;
    fail_block(w, cudaErrorLaunchFailure,
               "this_grid().sync() outside a cooperative launch: only a grid launched with "
               "cudaLaunchCooperativeKernel has every block resident to wait for");
    w.threads[w.current].status = thread_status::warp_wait;
    suspend(w);  // never resumed: the grid stops
}

bool in_gpu_thread() { return worker != nullptr; }

void stop_block(cudaError_t code) { fail_block(*worker, code, nullptr); }

void stop_gpu_thread(cudaError_t code) {
    fiber_worker& w = *worker;
    tsan_mark_stale();
    fail_block(w, code, nullptr);
    // Parked for good: the scheduler sees the block failed and goes home, and the block's end
    // in run_cooperative hands this thread's stack back to the pool.
    w.threads[w.current].status = thread_status::stopped;
    suspend(w);
    std::abort();  // never resumed
}

// A refusal a GPU leaves undefined (a bad tile size): the block stops with its reason.
void stop_block_with_reason(const char* why) {
    fiber_worker& w = *worker;
    tsan_mark_stale();
    fail_block(w, cudaErrorLaunchFailure, why);
    w.threads[w.current].status = thread_status::stopped;
    suspend(w);
    std::abort();  // never resumed
}

void drop_gpu_thread(cudaError_t code) {
    fiber_worker& w = *worker;
    tsan_mark_stale();
    fail_block(w, code, nullptr);
    // As stop_gpu_thread leaves a thread, but without a stack from the pool: the scheduler's
    // end in run_cooperative hands back whichever stack the thread was on.
    w.threads[w.current].status = thread_status::stopped;
    go_home(w);
}

void drop_quiet_region(cudaError_t code, const char* what) {
    fiber_worker& w = *worker;
    block_range& r = *w.range;
    if (!r.quiet_claimed.exchange(true, std::memory_order_relaxed)) {
        quiet_fault& q = r.quiet;
        q.block = w.block - 1;  // begin_block counts the running block taken
        q.idx = blockIdx;
        std::size_t k = 0;
        for (; k + 1 < sizeof q.what && what[k] != '\0'; ++k) q.what[k] = what[k];
        q.what[k] = '\0';
    }
    drop_gpu_thread(code);
}

bool gpu_thread_stack(thread_stack* out) {
    if (worker == nullptr) return false;
    const fiber_worker& w = *worker;
    const block_thread& th = w.threads[w.current];
    const fiber_stack* s = th.moved ? th.stack : w.live_stack;
    if (s == nullptr) return false;
    out->base = reinterpret_cast<std::uintptr_t>(s->base);
    out->guard = out->base - guard_bytes;
    out->top = out->base + s->size;
    out->size = s->size - top_room;
    return true;
}

[[gnu::noinline]] std::uint32_t active_mask(std::uint64_t site) {
    // The return address tells apart calls on one source line (site has the line).
    const auto at = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    return (std::uint32_t)converged_wait(warp_op::converge, site ^ ((std::uint64_t)at << 7));
}

void sync_live_lanes() { converged_wait(warp_op::sync_live, 0); }

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
