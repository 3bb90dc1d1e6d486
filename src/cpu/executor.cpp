// CPU executor: checks a launch, counts it as running on its device, and runs it on the
// worker team, one contiguous range of blocks (or of GPU threads, for the stride-by-stride
// walk) per worker. The split follows the worker count, but no result does: every GPU thread's
// work and every partial it stores are fixed by the grid, never by how many workers there are.
#include "queue.hpp"
#include "state.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <thread>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

__thread uint3 threadIdx = {0, 0, 0};
__thread uint3 blockIdx = {0, 0, 0};
__thread uint3 blockDim = {1, 1, 1};
__thread uint3 gridDim = {1, 1, 1};

namespace orvcuda {
namespace cpurt {

namespace {
// True while the calling thread runs part of a grid: a launch from there runs on it alone, and
// a device-wide wait from there would wait for itself.
thread_local bool inside_grid = false;

struct inside_grid_scope {
    bool saved = inside_grid;
    inside_grid_scope() { inside_grid = true; }
    ~inside_grid_scope() { inside_grid = saved; }
};

// A grid run on the calling thread sets its built-ins; a block that launched it from device code
// must find its own again.
struct builtins_scope {
    uint3 thread = threadIdx, block = blockIdx, dims = blockDim, grid = gridDim;
    ~builtins_scope() { threadIdx = thread, blockIdx = block, blockDim = dims, gridDim = grid; }
};

// Grids running per device, and the wait for them to finish.
struct activity {
    std::mutex mutex;
    std::condition_variable idle;
    int running[internal::max_devices] = {};
};
activity& act() {
    static activity* a = [] {
        internal::watch_fork();
        return new activity;  // never destroyed: grids may end during exit
    }();
    return *a;
}
thread_local int launch_device = 0;  // device of the calling thread's running launch
thread_local int launch_depth = 0;   // launches the calling thread has begun and not ended

// Bumped in a forked child: a team made before the fork has no threads there.
std::atomic<unsigned> fork_epoch{0};

// More workers than this only cost memory and thread starts: a grid never gains from them.
constexpr int worker_cap = 1024;

int capped_workers(int n) {
    if (n <= worker_cap) return n;
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        // The count may also come from the caller's omp_set_num_threads.
        if (const char* s = std::getenv("OMP_NUM_THREADS"))
            std::printf(
                "rozizade3: OMP_NUM_THREADS=\"%s\" is not a worker count from 1 to %d; "
                "using %d\n",
                s, worker_cap, worker_cap);
        else
            std::printf("rozizade3: %d workers is not a worker count from 1 to %d; using %d\n", n,
                        worker_cap, worker_cap);
        std::fflush(stdout);
    }
    return worker_cap;
}

#if !defined(_OPENMP)
int env_workers() {
    if (const char* s = std::getenv("OMP_NUM_THREADS")) {
        // The first number of the list, as OpenMP reads it; an oversized one saturates.
        errno = 0;
        const long long n = std::strtoll(s, nullptr, 10);
        if (n >= 1) return n > worker_cap || errno == ERANGE ? worker_cap + 1 : (int)n;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : (int)hw;
}
#endif

// The floating-point modes a kernel can change: SSE's controls (rounding, flush-to-zero,
// denormals-are-zero, exception masks) and x87's control word. The exception flags are not
// carried: a GPU has none to carry.
struct fp_env {
    unsigned mxcsr;
    unsigned short x87;
};
constexpr unsigned mxcsr_flags = 0x3F;

bool same_modes(const fp_env& a, const fp_env& b) {
    return (a.mxcsr & ~mxcsr_flags) == (b.mxcsr & ~mxcsr_flags) && a.x87 == b.x87;
}

fp_env read_fp_env() {
    fp_env e;
    e.mxcsr = _mm_getcsr();
    __asm__ volatile("fnstcw %0" : "=m"(e.x87));
    return e;
}

void write_fp_env(const fp_env& e) {
    _mm_setcsr(e.mxcsr);
    __asm__ volatile("fldcw %0" : : "m"(e.x87));
}

// A worker starts a grid from the launcher's modes; a write only when they differ, which is
// rare.
void adopt_fp_env(const fp_env& launcher) {
    const fp_env own = read_fp_env();
    if (!same_modes(own, launcher))
        write_fp_env(fp_env{launcher.mxcsr & ~mxcsr_flags, launcher.x87});
}

// The launching thread's modes are as they were before the grid, whatever the kernel did.
struct fp_env_scope {
    fp_env saved = read_fp_env();
    ~fp_env_scope() {
        const fp_env now = read_fp_env();
        if (!same_modes(now, saved))
            write_fp_env(
                fp_env{(saved.mxcsr & ~mxcsr_flags) | (now.mxcsr & mxcsr_flags), saved.x87});
    }
};

thread_local int worker_start_countdown = 0;  // fault injection: the n-th next start fails
}  // namespace

int worker_count() {
#if defined(_OPENMP)
    return capped_workers(omp_get_max_threads());
#else
    static const int workers = capped_workers(env_workers());
    return workers;
#endif
}

void fail_nth_worker_start(int n) { worker_start_countdown = n > 0 ? n : 0; }

namespace internal {
int take_worker_start_faults() {
    const int n = worker_start_countdown;
    worker_start_countdown = 0;
    return n;
}
void set_worker_start_faults(int n) { worker_start_countdown = n; }
}  // namespace internal

namespace internal {
void wait_for_device(int device) {
    if (inside_grid) return;
    drain_device(device);
    wait_for_running_grids(device);
}

void wait_for_running_grids(int device) {
    if (inside_grid) return;
    activity& a = act();
    std::unique_lock<std::mutex> lock(a.mutex);
    a.idle.wait(lock, [&] { return a.running[device] == 0; });
}
}  // namespace internal

namespace {

// How long an idle worker spins for the next grid before it yields (see yield_time): the caller's
// OMP_WAIT_POLICY when given (active: 2 ms, passive: not at all), else 20 us. Spinning long
// (libgomp's default) made each launch cost 16-24 ms on a machine busy with other work, where
// a worker that sleeps at once costs 0.4 ms; 20 us keeps back-to-back launches as fast as
// spinning does on an idle machine.
std::chrono::nanoseconds spin_time() {
    static const std::chrono::nanoseconds t = [] {
        const char* p = std::getenv("OMP_WAIT_POLICY");
        if (p != nullptr && (std::strcmp(p, "active") == 0 || std::strcmp(p, "ACTIVE") == 0))
            return std::chrono::nanoseconds(2000000);
        if (p != nullptr && (std::strcmp(p, "passive") == 0 || std::strcmp(p, "PASSIVE") == 0))
            return std::chrono::nanoseconds(0);
        return std::chrono::nanoseconds(20000);
    }();
    return t;
}

// After the spin, a waiter that is not told otherwise yields its core for this long before it
// sleeps: a grid that comes after a short pause of the caller's (a host step between launches)
// then finds the team awake, without a wake-up from sleep (50-100 us when cores have gone idle),
// while other work that wants the core gets it at once.
std::chrono::nanoseconds yield_time() {
    static const std::chrono::nanoseconds t = [] {
        const char* p = std::getenv("OMP_WAIT_POLICY");
        return p != nullptr ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(1000000);
    }();
    return t;
}

// Spins on `done()` for the spin time, yields for the yield time, then sleeps on cv until it
// holds.
template <class Done>
void wait_until(std::mutex& m, std::condition_variable& cv, Done done) {
    if (internal::spin_then_yield(done)) return;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, done);
}

using detail::range_fn;

}  // namespace

namespace internal {
std::chrono::nanoseconds idle_spin() { return spin_time(); }
std::chrono::nanoseconds idle_yield() { return yield_time(); }

void capture_fp_modes(unsigned* mxcsr, unsigned short* x87) {
    const fp_env e = read_fp_env();
    *mxcsr = e.mxcsr;
    *x87 = e.x87;
}

void apply_fp_modes(unsigned mxcsr, unsigned short x87) { adopt_fp_env(fp_env{mxcsr, x87}); }

bool launch_blocking() {
    static const bool on = [] {
        const char* s = std::getenv("CUDA_LAUNCH_BLOCKING");
        return s != nullptr && std::strcmp(s, "1") == 0;
    }();
    return on;
}
}  // namespace internal

namespace {

// A persistent team of helper threads: worker w of n runs fn(ctx) over the w-th of n ranges.
// A helper that cannot be started leaves the team at the size it has: grids then run on
// fewer workers, with the same results.
class team {
  public:
    ~team() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            generation_.fetch_add(1);
        }
        work_.notify_all();
        for (pthread_t t : helpers_) pthread_join(t, nullptr);
    }
    void run(std::int64_t total, range_fn fn, void* ctx, int nw) {
        while (!full_ && (int)helpers_.size() < nw - 1) {
            if (!start_helper()) full_ = true;
        }
        if (nw > (int)helpers_.size() + 1) nw = (int)helpers_.size() + 1;
        const fp_env_scope keep;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fn_ = fn;
            ctx_ = ctx;
            total_ = total;
            nw_ = nw;
            env_ = keep.saved;
            remaining_.store(nw - 1);
            generation_.fetch_add(1);
        }
        work_.notify_all();
        {
            inside_grid_scope scope;
            fn(ctx, 0, total / nw);
        }
        wait_until(mutex_, done_, [this] { return remaining_.load() == 0; });
    }

  private:
    struct start_arg {
        team* self;
        int index;
    };
    static void* helper_main(void* p) {
        const start_arg a = *static_cast<start_arg*>(p);
        delete static_cast<start_arg*>(p);
        a.self->serve(a.index);
        return nullptr;
    }
    bool start_helper() {
        if (worker_start_countdown > 0 && --worker_start_countdown == 0) return false;
        auto* arg = new (std::nothrow) start_arg{this, (int)helpers_.size() + 1};
        if (arg == nullptr) return false;
        pthread_t t;
        if (pthread_create(&t, nullptr, &team::helper_main, arg) != 0) {
            delete arg;
            return false;
        }
        helpers_.push_back(t);
        return true;
    }

    void serve(int index) {
        inside_grid = true;  // a helper only ever runs grids
        std::uint64_t seen = 0;
        for (;;) {
            wait_until(mutex_, work_, [&] { return generation_.load() != seen; });
            range_fn fn;
            void* ctx;
            std::int64_t total, nw;
            fp_env env;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
                seen = generation_.load();
                fn = fn_, ctx = ctx_, total = total_, nw = nw_, env = env_;
            }
            if (index >= nw) continue;
            adopt_fp_env(env);
            fn(ctx, total * index / nw, total * (index + 1) / nw);
            if (remaining_.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::vector<pthread_t> helpers_;
    bool full_ = false;  // a start failed: no more helpers
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> remaining_{0};
    range_fn fn_ = nullptr;
    void* ctx_ = nullptr;
    std::int64_t total_ = 0, nw_ = 1;
    fp_env env_{};
    bool stop_ = false;
};

// The calling thread's team, made at its first grid. One made before a fork is left alone in
// the child (its threads, and perhaps its locks' owners, stayed in the parent) and a new one
// made.
class own_team {
  public:
    ~own_team() {
        if (t_ != nullptr && epoch_ == fork_epoch.load(std::memory_order_relaxed)) delete t_;
    }
    team* get() {
        const unsigned epoch = fork_epoch.load(std::memory_order_relaxed);
        if (t_ == nullptr || epoch_ != epoch) {
            t_ = new (std::nothrow) team;
            epoch_ = epoch;
        }
        return t_;
    }

  private:
    team* t_ = nullptr;
    unsigned epoch_ = 0;
};

// Around fork: the runtime's locks are held so that the child gets them free and its
// bookkeeping whole; the child counts only the grids its one thread had begun.
void before_fork() {
    internal::reg().mutex.lock();
    act().mutex.lock();
}
void after_fork_parent() {
    act().mutex.unlock();
    internal::reg().mutex.unlock();
}
void after_fork_child() {
    activity& a = act();
    // The parent's waiters are not in the child: a fresh condition, not one they were in.
    new (&a.idle) std::condition_variable;
    for (int& n : a.running) n = 0;
    if (launch_depth > 0) a.running[launch_device] = launch_depth;
    fork_epoch.fetch_add(1);
    a.mutex.unlock();
    internal::reg().mutex.unlock();
}

}  // namespace

namespace internal {
void watch_fork() {
    static const bool once =
        pthread_atfork(&before_fork, &after_fork_parent, &after_fork_child) == 0;
    (void)once;
}
}  // namespace internal

namespace detail {

bool running_grid() { return inside_grid; }

bool launch_runs_here() {
#if defined(_OPENMP)
    return inside_grid || omp_in_parallel();
#else
    return inside_grid;
#endif
}

bool check_launch(const launch_config& c) {
    const dim3 g = c.grid, b = c.block;
    const unsigned long long threads = (unsigned long long)b.x * b.y * b.z;
    constexpr unsigned max_block = (unsigned)max_threads_per_block;
    const bool valid =
        g.x >= 1 && g.y >= 1 && g.z >= 1 && g.x <= 2147483647u && g.y <= 65535u && g.z <= 65535u &&
        b.x >= 1 && b.y >= 1 && b.z >= 1 && b.x <= max_block && b.y <= max_block && b.z <= 64u &&
        threads <= max_block &&
        (c.shared_bytes == 0 || c.shared_bytes <= internal::dynamic_shared_limit(c.func));
    if (!valid) {
        fail(cudaErrorInvalidConfiguration);
        return false;
    }
    return stream_ok(c.stream);
}

bool begin_launch(const launch_config& c) {
    if (!check_launch(c)) return false;
    launch_device = internal::current_device();
    activity& a = act();
    std::lock_guard<std::mutex> lock(a.mutex);
    ++a.running[launch_device];
    ++launch_depth;
    return true;
}

void end_launch() {
    activity& a = act();
    std::lock_guard<std::mutex> lock(a.mutex);
    --launch_depth;
    if (--a.running[launch_device] == 0) a.idle.notify_all();
}

void* worker_scratch(std::size_t bytes) {
    struct buffer {
        void* p = nullptr;
        std::size_t n = 0;
        ~buffer() { std::free(p); }
    };
    thread_local buffer b;
    if (bytes > b.n) {
        std::free(b.p);
        b.n = (bytes + 63) / 64 * 64;
        b.p = std::aligned_alloc(64, b.n);
        if (b.p == nullptr) b.n = 0;
    }
    return b.p;
}

void fill_words(void* p, std::int64_t count, std::uint64_t value, int size, bool streaming) {
    char* at = static_cast<char*>(p);
    char* const end = at + count * size;
    if (!streaming) {
        if (size == 4) {
            const std::uint32_t v = (std::uint32_t)value;
            for (auto* q = reinterpret_cast<std::uint32_t*>(at);
                 q < reinterpret_cast<std::uint32_t*>(end); ++q)
                *q = v;
        } else {
            for (auto* q = reinterpret_cast<std::uint64_t*>(at);
                 q < reinterpret_cast<std::uint64_t*>(end); ++q)
                *q = value;
        }
        return;
    }
    // Up to the first 16-byte boundary word by word, then 16 bytes per non-temporal store.
    const std::uint64_t pattern = size == 4 ? (value & 0xFFFFFFFFull) * 0x100000001ull : value;
    while (at < end && (reinterpret_cast<std::uintptr_t>(at) & 15) != 0) {
        std::memcpy(at, &pattern, (std::size_t)size);
        at += size;
    }
    const __m128i v = _mm_set1_epi64x((long long)pattern);
    for (; at + 16 <= end; at += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(at), v);
    for (; at < end; at += size) std::memcpy(at, &pattern, (std::size_t)size);
    _mm_sfence();  // the stores are visible before the grid counts as finished
}

// A helper that holds a resident block of a worker (fiber.cpp) runs grids only.
void mark_inside_grid() { inside_grid = true; }

void parallel_ranges(std::int64_t total, range_fn fn, void* ctx) {
    if (total <= 0) return;
    const int max_workers = worker_count();
    // Inside a caller's own parallel region, or inside a grid, the grid runs on the calling
    // thread: nesting a second team would only oversubscribe the machine.
#if defined(_OPENMP)
    const bool nested = inside_grid || omp_in_parallel();
#else
    const bool nested = inside_grid;
#endif
    team* t = nullptr;
    if (!nested && max_workers > 1 && total > 1) {
        // Each launching host thread has a team of its own, as it would with OpenMP.
        thread_local own_team own;
        t = own.get();
    }
    if (t == nullptr) {
        inside_grid_scope scope;
        builtins_scope keep;
        const fp_env_scope env;
        fn(ctx, 0, total);
        return;
    }
    const int nw = total < max_workers ? (int)total : max_workers;
    t->run(total, fn, ctx, nw);
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
