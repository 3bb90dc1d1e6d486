// What tools hear of the GPU threads' stacks: grids whose threads all wait, block after block,
// and grids stopped inside a kernel, run in any number and in any order with correct results.
// Under ThreadSanitizer, whose GPU threads share one fiber per worker, this is what keeps its
// shadow call stack honest: a frame too many per finished thread would overflow it within one
// of these grids, one too few would break it at once.
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <string>
#include <vector>

namespace {

// Every thread waits twice; out[g] = the mirrored thread's index plus `add`.
__global__ void mirror_kernel(int* out, int add) {
    __shared__ int s[1024];
    const unsigned n = blockDim.x;
    s[threadIdx.x] = (int)threadIdx.x;
    __syncthreads();
    const int v = s[n - 1 - threadIdx.x];
    __syncthreads();
    out[blockIdx.x * n + threadIdx.x] = v + add;
}

// Thread `who` of every block stops the grid after the first barrier.
__global__ void stop_after_barrier(unsigned who, int* out) {
    __syncthreads();
    if (threadIdx.x == who) __trap();
    out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

void expect_mirrored(const std::vector<int>& v, unsigned blocks, unsigned threads, int add,
                     const std::string& what) {
    int wrong = 0;
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < threads; ++t)
            wrong += v[b * threads + t] != (int)(threads - 1 - t) + add ? 1 : 0;
    EXPECT_EQ(wrong, 0) << what;
}

TEST(FiberTools, WaitingGridsRunBlockAfterBlockWithStopsBetween) {
    struct row {
        const char* what;
        unsigned blocks, threads;
        int repeats;
        bool stop_first;  // a grid stopped inside its kernel before the others
    };
    const row rows[] = {
        {"64 blocks of 1024 waiting threads", 64, 1024, 1, false},
        {"4 blocks of 1024, again and again", 4, 1024, 12, false},
        {"after a grid stopped in its kernel", 8, 256, 3, true},
        {"small blocks, many grids", 32, 33, 20, true},
    };
    for (const row& c : rows) {
        orvtest::device_vector<int> out(std::vector<int>(c.blocks * c.threads, -1));
        if (c.stop_first) {
            orvtest::capture_stdout([&] {
                orvcuda::launch(stop_after_barrier, c.blocks, c.threads, c.threads / 2, out.get());
                EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.what;
            });
            EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.what;
            orvtest::clear_stopped_grid();
        }
        for (int k = 0; k < c.repeats; ++k) {
            orvcuda::launch(mirror_kernel, c.blocks, c.threads, out.get(), k);
            ASSERT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
            expect_mirrored(out.download(), c.blocks, c.threads, k, c.what);
        }
    }
}

}  // namespace
