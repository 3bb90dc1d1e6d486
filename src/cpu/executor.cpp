// CPU executor: checks a launch, counts it as running on its device, and runs it on the
// worker team, one contiguous range of blocks (or of GPU threads, for the stride-by-stride
// walk) per worker. The split follows the worker count, but no result does: every GPU thread's
// work and every partial it stores are fixed by the grid, never by how many workers there are.
#include "state.hpp"

#include <condition_variable>
#include <cstring>
#include <emmintrin.h>
#include <cstdlib>
#include <thread>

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

namespace detail {

bool begin_launch(const launch_config& c) {
    const dim3 g = c.grid, b = c.block;
    const unsigned long long threads = (unsigned long long)b.x * b.y * b.z;
    const bool valid = g.x >= 1 && g.y >= 1 && g.z >= 1 && g.x <= 2147483647u && g.y <= 65535u &&
                       g.z <= 65535u && b.x >= 1 && b.y >= 1 && b.z >= 1 && b.x <= 1024u &&
                       b.y <= 1024u && b.z <= 64u && threads <= 1024u &&
                       (c.shared_bytes == 0 ||
                        c.shared_bytes <= internal::dynamic_shared_limit(c.func));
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
            for (auto* q = reinterpret_cast<std::uint32_t*>(at); q < reinterpret_cast<std::uint32_t*>(end); ++q) *q = v;
        } else {
            for (auto* q = reinterpret_cast<std::uint64_t*>(at); q < reinterpret_cast<std::uint64_t*>(end); ++q) *q = value;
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
        fn(ctx, 0, total);
        return;
    }
    const std::int64_t nw = total < max_workers ? total : max_workers;
#if defined(_OPENMP)
#pragma omp parallel num_threads((int)nw)
    {
        inside_grid_scope scope;
        const std::int64_t w = omp_get_thread_num(), n = omp_get_num_threads();
        const std::int64_t begin = total * w / n, end = total * (w + 1) / n;
        if (begin < end) fn(ctx, begin, end);
    }
#else
    // Built without OpenMP (the ThreadSanitizer build: libgomp is not instrumented), grids run
    // on std::thread workers, which the sanitizers understand.
    std::vector<std::thread> pool;
    for (std::int64_t w = 1; w < nw; ++w)
        pool.emplace_back([=] {
            inside_grid_scope scope;
            fn(ctx, total * w / nw, total * (w + 1) / nw);
        });
    {
        inside_grid_scope scope;
        fn(ctx, 0, total / nw);
    }
    for (std::thread& t : pool) t.join();
#endif  // _OPENMP
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
