// CPU executor: runs a grid on the OpenMP team, one contiguous range of GPU threads per worker.
// The split follows the worker count, but no result does: every GPU thread's work and every
// partial it stores are fixed by the grid, never by how many workers there are.
#include <orvcu_platform.hpp>

#if defined(_OPENMP)
#include <omp.h>
#else
#include <cstdlib>
#include <thread>
#include <vector>
#endif

thread_local uint3 threadIdx = {0, 0, 0};
thread_local uint3 blockIdx = {0, 0, 0};
thread_local dim3 blockDim = {1, 1, 1};
thread_local dim3 gridDim = {1, 1, 1};

namespace orvcuda {
namespace cpurt {
namespace detail {

void set_builtins(long long block, long long thread, long long blocks, long long threads) {
    threadIdx.x = (unsigned)thread;
    blockIdx.x = (unsigned)block;
    blockDim.x = (unsigned)threads;
    gridDim.x = (unsigned)blocks;
}

#if !defined(_OPENMP)
namespace {
// Built without OpenMP (the ThreadSanitizer build: libgomp is not instrumented), grids run on
// std::thread workers, which the sanitizers understand. OMP_NUM_THREADS still sets the count.
int worker_count() {
    if (const char* s = std::getenv("OMP_NUM_THREADS")) {
        const int n = std::atoi(s);
        if (n >= 1) return n;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : (int)hw;
}
thread_local bool inside_grid = false;
}  // namespace
#endif

void parallel_ranges(std::int64_t total, range_fn fn, void* ctx) {
    if (total <= 0) return;
#if !defined(_OPENMP)
    static const int workers = worker_count();
    const std::int64_t nw = total < workers ? total : workers;
    if (inside_grid || nw <= 1) {
        fn(ctx, 0, total);
        return;
    }
    std::vector<std::thread> pool;
    for (std::int64_t w = 1; w < nw; ++w)
        pool.emplace_back([=] {
            inside_grid = true;
            fn(ctx, total * w / nw, total * (w + 1) / nw);
        });
    inside_grid = true;
    fn(ctx, 0, total / nw);
    inside_grid = false;
    for (std::thread& t : pool) t.join();
#else
    const int max_workers = omp_get_max_threads();
    // Inside a caller's own parallel region the grid runs on the calling thread: nesting a
    // second team would only oversubscribe the machine.
    if (omp_in_parallel() || max_workers <= 1 || total == 1) {
        fn(ctx, 0, total);
        return;
    }
    const int workers = total < max_workers ? (int)total : max_workers;
#pragma omp parallel num_threads(workers)
    {
        const std::int64_t w = omp_get_thread_num(), nw = omp_get_num_threads();
        const std::int64_t begin = total * w / nw, end = total * (w + 1) / nw;
        if (begin < end) fn(ctx, begin, end);
    }
#endif  // _OPENMP
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
