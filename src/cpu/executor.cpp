// CPU executor: checks a launch, counts it as running on its device, and runs it on the
// worker team, one contiguous range of blocks (or of GPU threads, for the stride-by-stride
// walk) per worker. The split follows the worker count, but no result does: every GPU thread's
// work and every partial it stores are fixed by the grid, never by how many workers there are.
#include "state.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <emmintrin.h>
#include <cstdlib>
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
    static activity* a = new activity;  // never destroyed: grids may end during exit
    return *a;
}
thread_local int launch_device = 0;  // device of the calling thread's running launch

#if !defined(_OPENMP)
int env_workers() {
    if (const char* s = std::getenv("OMP_NUM_THREADS")) {
        const int n = std::atoi(s);
        if (n >= 1) return n;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : (int)hw;
}
#endif
}  // namespace

int worker_count() {
#if defined(_OPENMP)
    return omp_get_max_threads();
#else
    static const int workers = env_workers();
    return workers;
#endif
}

namespace internal {
void wait_for_device(int device) {
    if (inside_grid) return;
    activity& a = act();
    std::unique_lock<std::mutex> lock(a.mutex);
    a.idle.wait(lock, [&] { return a.running[device] == 0; });
}
}  // namespace internal

namespace {

// How long an idle worker spins for the next grid before it sleeps: the caller's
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

// Spins on `done()` for the spin time, then sleeps on cv until it holds.
template <class Done>
void wait_until(std::mutex& m, std::condition_variable& cv, Done done) {
    const auto until = std::chrono::steady_clock::now() + spin_time();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, done);
            return;
        }
        _mm_pause();
    }
}

using detail::range_fn;

// A persistent team of helper threads: worker w of n runs fn(ctx) over the w-th of n ranges.
class team {
  public:
    ~team() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            generation_.fetch_add(1);
        }
        work_.notify_all();
        for (std::thread& t : helpers_) t.join();
    }
    void run(std::int64_t total, range_fn fn, void* ctx, int nw) {
        while ((int)helpers_.size() < nw - 1) {
            const int index = (int)helpers_.size() + 1;
            helpers_.emplace_back([this, index] { serve(index); });
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fn_ = fn;
            ctx_ = ctx;
            total_ = total;
            nw_ = nw;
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
    void serve(int index) {
        inside_grid = true;  // a helper only ever runs grids
        std::uint64_t seen = 0;
        for (;;) {
            wait_until(mutex_, work_, [&] { return generation_.load() != seen; });
            range_fn fn;
            void* ctx;
            std::int64_t total, nw;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
                seen = generation_.load();
                fn = fn_, ctx = ctx_, total = total_, nw = nw_;
            }
            if (index >= nw) continue;
            fn(ctx, total * index / nw, total * (index + 1) / nw);
            if (remaining_.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::vector<std::thread> helpers_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> remaining_{0};
    range_fn fn_ = nullptr;
    void* ctx_ = nullptr;
    std::int64_t total_ = 0, nw_ = 1;
    bool stop_ = false;
};

}  // namespace

namespace detail {

bool begin_launch(const launch_config& c) {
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
    if (!stream_ok(c.stream)) return false;
    launch_device = internal::current_device();
    activity& a = act();
    std::lock_guard<std::mutex> lock(a.mutex);
    ++a.running[launch_device];
    return true;
}

void end_launch() {
    activity& a = act();
    std::lock_guard<std::mutex> lock(a.mutex);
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
    if (nested || max_workers <= 1 || total == 1) {
        inside_grid_scope scope;
        builtins_scope keep;
        fn(ctx, 0, total);
        return;
    }
    const int nw = total < max_workers ? (int)total : max_workers;
    // Each launching host thread has a team of its own, as it would with OpenMP.
    thread_local team own;
    own.run(total, fn, ctx, nw);
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
