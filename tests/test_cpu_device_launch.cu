// Launches from device code: child grids with CUDA's dynamic-parallelism schedule (a child runs
// after the block that launched it, whose built-ins and shared memory it leaves alone; the parent
// grid is complete only with its children), errors per GPU thread through cudaGetLastError in
// device code, and CUDA's nesting limit. On nvcc these need -rdc: cpu backend only.
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// -- The launching block keeps its own built-ins and shared memory, and its child has not run
// while it runs --

struct seen {
    unsigned thread, block, block_dim, grid_dim;
    int static_shared, dynamic_shared, child_ran;
};

__global__ void child_kernel(seen* out, int* child_ran) {
    __shared__ int s[16];
    int* d = orvcuda::dynamic_shared<int>();
    s[threadIdx.x] = -1;
    d[threadIdx.x] = -2;
    __syncthreads();
    out[blockIdx.x * blockDim.x + threadIdx.x] =
        seen{threadIdx.x, blockIdx.x, blockDim.x, gridDim.x, s[threadIdx.x], d[threadIdx.x], 0};
    atomicAdd(child_ran, 1);
}

__global__ void parent_kernel(seen* out, seen* child_out, int* child_ran) {
    __shared__ int s[64];
    int* d = orvcuda::dynamic_shared<int>();
    const int me = (int)(blockIdx.x * 1000 + threadIdx.x);
    s[threadIdx.x] = me;
    d[threadIdx.x] = -me;
    __syncthreads();
    if (threadIdx.x == 0)
        orvcuda::launch(child_kernel, 3, 16, 16 * sizeof(int), 0, child_out + blockIdx.x * 48,
                        child_ran + blockIdx.x);
    __syncthreads();
    out[blockIdx.x * blockDim.x + threadIdx.x] = seen{threadIdx.x,
                                                      blockIdx.x,
                                                      blockDim.x,
                                                      gridDim.x,
                                                      s[threadIdx.x],
                                                      d[threadIdx.x],
                                                      atomicAdd(child_ran + blockIdx.x, 0)};
}

TEST(CpuDeviceLaunch, AChildRunsAfterItsBlockAndLeavesTheParentAsItWas) {
    orvtest::device_vector<seen> out(128), child_out(96);
    orvtest::device_vector<int> child_ran(std::vector<int>{0, 0});  // per launching block
    orvcuda::launch(parent_kernel, 2, 64, 64 * sizeof(int), 0, out.get(), child_out.get(),
                    child_ran.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // The parent grid is complete only with both children.
    EXPECT_EQ(child_ran.download(), (std::vector<int>{48, 48}));
    const std::vector<seen> p = out.download(), c = child_out.download();
    for (unsigned i = 0; i < 128; ++i) {
        const unsigned t = i % 64, b = i / 64;
        const int me = (int)(b * 1000 + t);
        EXPECT_EQ(p[i].thread, t) << i;
        EXPECT_EQ(p[i].block, b) << i;
        EXPECT_EQ(p[i].block_dim, 64u) << i;
        EXPECT_EQ(p[i].grid_dim, 2u) << i;
        EXPECT_EQ(p[i].static_shared, me) << i;
        EXPECT_EQ(p[i].dynamic_shared, -me) << i;
        EXPECT_EQ(p[i].child_ran, 0) << i;  // its block's child had not run
    }
    for (unsigned i = 0; i < 96; ++i) {
        EXPECT_EQ(c[i].thread, i % 16) << i;
        EXPECT_EQ(c[i].block, i % 48 / 16) << i;
        EXPECT_EQ(c[i].block_dim, 16u) << i;
        EXPECT_EQ(c[i].grid_dim, 3u) << i;
        EXPECT_EQ(c[i].static_shared, -1) << i;
        EXPECT_EQ(c[i].dynamic_shared, -2) << i;
    }
}

// -- A quicksort whose halves are child grids, four levels deep, then sorted in place --

__global__ void quicksort_kernel(int* data, int lo, int hi, int depth, int* deepest, int* grids) {
    atomicAdd(grids, 1);
    atomicMax(deepest, depth);
    if (depth == 4 || hi - lo < 2) {
        for (int i = lo + 1; i < hi; ++i)
            for (int j = i; j > lo && data[j - 1] > data[j]; --j) {
                const int t = data[j];
                data[j] = data[j - 1];
                data[j - 1] = t;
            }
        return;
    }
    const int pivot = data[hi - 1];
    int store = lo;
    for (int i = lo; i < hi - 1; ++i)
        if (data[i] < pivot) {
            const int t = data[i];
            data[i] = data[store];
            data[store++] = t;
        }
    data[hi - 1] = data[store];
    data[store] = pivot;
    orvcuda::launch(quicksort_kernel, 1, 1, data, lo, store, depth + 1, deepest, grids);
    orvcuda::launch(quicksort_kernel, 1, 1, data, store + 1, hi, depth + 1, deepest, grids);
    if (cudaGetLastError() != cudaSuccess) atomicAdd(grids, 1000000);
}

TEST(CpuDeviceLaunch, AQuicksortOfChildGridsFourLevelsDeepSorts) {
    std::vector<int> v(2000);
    unsigned x = 12345;
    for (int& e : v) e = (int)((x = x * 1103515245u + 12345u) >> 8) % 10007;
    orvtest::device_vector<int> data(v), deepest(std::vector<int>{-1}), grids(std::vector<int>{0});
    orvcuda::launch(quicksort_kernel, 1, 1, data.get(), 0, (int)v.size(), 0, deepest.get(),
                    grids.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(data.download(), v);
    EXPECT_EQ(deepest.download()[0], 4);
    EXPECT_EQ(grids.download()[0], 1 + 2 + 4 + 8 + 16);
}

// -- Errors of launches from device code: per GPU thread, and the nesting limit --

__global__ void nest_kernel(int depth, int* deepest, int* failed_at, int* code) {
    atomicMax(deepest, depth);
    orvcuda::launch(nest_kernel, 1, 1, depth + 1, deepest, failed_at, code);
    const cudaError_t e = cudaGetLastError();
    if (e != cudaSuccess) {
        *failed_at = depth;
        *code = (int)e;
    }
}

TEST(CpuDeviceLaunch, GridsNestTwentyFourDeepAndTheNextLaunchFails) {
    orvtest::device_vector<int> deepest(std::vector<int>{-1}), failed_at(std::vector<int>{-1}),
        code(std::vector<int>{0});
    orvcuda::launch(nest_kernel, 1, 1, 0, deepest.get(), failed_at.get(), code.get());
    // The refused launch is the launching GPU thread's error, not the host's or the grid's.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(deepest.download()[0], 24);
    EXPECT_EQ(failed_at.download()[0], 24);
    EXPECT_EQ(code.download()[0], (int)cudaErrorLaunchMaxDepthExceeded);
}

__global__ void empty_kernel() {}

// Threads 1 and 2 launch with `block` threads (orvcuda::launch, cudaLaunchKernel); every thread
// reports what the launch returned, cudaPeekAtLastError, cudaGetLastError and a second
// cudaGetLastError give it.
__global__ void launch_error_kernel(unsigned block, int* out) {
    int* mine = out + 4 * threadIdx.x;
    mine[0] = 0;
    if (threadIdx.x == 1) orvcuda::launch(empty_kernel, 1, block);
    if (threadIdx.x == 2)
        mine[0] = (int)cudaLaunchKernel(empty_kernel, dim3(1), dim3(block), nullptr, 0, 0);
    __syncthreads();
    mine[1] = (int)cudaPeekAtLastError();
    mine[2] = (int)cudaGetLastError();
    mine[3] = (int)cudaGetLastError();
}

TEST(CpuDeviceLaunch, ALaunchErrorInDeviceCodeIsTheLaunchingThreadsOwn) {
    for (const unsigned block : {32u, 2048u}) {
        const int e = block > 1024 ? (int)cudaErrorInvalidConfiguration : 0;
        orvtest::device_vector<int> out(std::vector<int>(4 * 4, -1));
        orvcuda::launch(launch_error_kernel, 1, 4, block, out.get());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << block;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << block;
        EXPECT_EQ(out.download(),
                  (std::vector<int>{0, 0, 0, 0, 0, e, e, 0, e, e, e, 0, 0, 0, 0, 0}))
            << block;
    }
}

// -- A child that stops stops its parent's grid --

__global__ void trapping_child_kernel() {
    if (threadIdx.x == 3) __trap();
}
__global__ void parent_of_trap_kernel(int* after) {
    if (threadIdx.x == 0) orvcuda::launch(trapping_child_kernel, 1, 8);
    atomicAdd(after, 1);
}

TEST(CpuDeviceLaunch, AChildThatStopsStopsTheParentsGrid) {
    orvtest::device_vector<int> after(std::vector<int>{0});
    const std::string out = orvtest::capture_stdout([&] {
        orvcuda::launch(parent_of_trap_kernel, 1, 32, after.get());
        cudaDeviceSynchronize();
    });
    EXPECT_NE(out.find("__trap"), std::string::npos) << out;
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);  // the device's, until cleared
    orvtest::clear_stopped_grid();
    EXPECT_EQ(after.download()[0], 32);  // the parent block ran to its end before the child
}

}  // namespace
