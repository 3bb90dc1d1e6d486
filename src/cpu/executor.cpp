// CPU executor: runs a grid on the OpenMP team, one contiguous range of GPU threads per worker.
// The split follows the worker count, but no result does: every GPU thread's work and every
// partial it stores are fixed by the grid, never by how many workers there are.
#include <orvcu_platform.hpp>

#if defined(_OPENMP)
#include <omp.h>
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

void parallel_ranges(std::int64_t total, range_fn fn, void* ctx) {
    if (total <= 0) return;
#if !defined(_OPENMP)
    fn(ctx, 0, total);  // built without OpenMP: the calling thread runs the grid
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
