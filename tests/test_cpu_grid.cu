// Grids whose blocks wait for each other, against host references: a cooperative launch (every
// block resident, this_grid().sync()) computing a reduction and an iterative stencil, the limit
// the occupancy calls give it, and threads and blocks that poll memory another thread or block
// writes. Each case is valid CUDA for compute capability 7.0 and later; the same file builds
// with nvcc.
#include <cooperative_groups.h>
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <string>
#include <vector>

namespace cg = cooperative_groups;

namespace {

constexpr int block_threads = 128;

// Blocks of a grid that is run whole: ThreadSanitizer keeps a trace of megabytes per fiber, so
// under it the fullest grids (every thread of every multiprocessor waiting) run smaller.
int runnable(int blocks) {
#if defined(__SANITIZE_THREAD__)
    return blocks < 4 ? blocks : 4;
#else
    return blocks;
#endif
}

// The most blocks of block_threads a cooperative launch of `kernel` may have.
template <class K>
int cooperative_blocks(K kernel, std::size_t shared_bytes) {
    int per_sm = 0, device = 0;
    cudaDeviceProp p;
    EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(cudaGetDeviceProperties(&p, device), cudaSuccess);
    EXPECT_EQ(
        cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_sm, kernel, block_threads, shared_bytes),
        cudaSuccess);
    return per_sm * p.multiProcessorCount;
}

// -- A reduction in two steps with a grid barrier between: every block's partial, then block 0
// sums them. Each block's __shared__ array must still hold its own values after the barrier,
// whichever blocks ran meanwhile. --

struct grid_facts {
    unsigned long long threads, rank, blocks, block_rank;
    unsigned dim_x, index_x;
    int valid;
};

__global__ void grid_sum_kernel(const int* in, int n, long long* partial, long long* total,
                                int* shared_lost, grid_facts* facts) {
    __shared__ long long s[block_threads];
    cg::grid_group grid = cg::this_grid();
    cg::thread_block block = cg::this_thread_block();
    long long mine = 0;
    for (long long i = grid.thread_rank(); i < n; i += (long long)grid.size()) mine += in[i];
    s[threadIdx.x] = mine;
    block.sync();
    for (unsigned half = block_threads / 2; half > 0; half /= 2) {
        if (threadIdx.x < half) s[threadIdx.x] += s[threadIdx.x + half];
        block.sync();
    }
    if (threadIdx.x == 0) partial[blockIdx.x] = s[0];
    const long long kept = s[0];
    grid.sync();
    if (s[0] != kept) atomicAdd(shared_lost, 1);
    if (blockIdx.x == 0 && threadIdx.x == 0) {
        long long t = 0;
        for (unsigned b = 0; b < gridDim.x; ++b) t += partial[b];
        *total = t;
    }
    if (threadIdx.x == 5) {
        facts[blockIdx.x] = grid_facts{
            grid.num_threads(),  grid.thread_rank(),   grid.num_blocks(),      grid.block_rank(),
            grid.dim_blocks().x, grid.block_index().x, grid.is_valid() ? 1 : 0};
    }
}

TEST(CpuGrid, ACooperativeReductionSumsTheWholeArray) {
    const int limit = cooperative_blocks(grid_sum_kernel, 0);
    ASSERT_GT(limit, 0);
    // The fullest grid, one block, and one in between.
    for (const int blocks : {runnable(limit), 1, runnable((limit + 1) / 2)}) {
        const int n = 100003;
        std::vector<int> v(n);
        long long want = 0;
        for (int i = 0; i < n; ++i) want += v[i] = (i * 7919) % 2001 - 1000;
        orvtest::device_vector<int> in(v), lost(std::vector<int>{0});
        orvtest::device_vector<long long> partial((std::size_t)blocks), total(1);
        orvtest::device_vector<grid_facts> facts((std::size_t)blocks);
        const int* in_p = in.get();
        int n_arg = n;
        long long* partial_p = partial.get();
        long long* total_p = total.get();
        int* lost_p = lost.get();
        grid_facts* facts_p = facts.get();
        void* args[] = {&in_p, &n_arg, &partial_p, &total_p, &lost_p, &facts_p};
        ASSERT_EQ(cudaLaunchCooperativeKernel(grid_sum_kernel, dim3(blocks), dim3(block_threads),
                                              args, 0, 0),
                  cudaSuccess)
            << blocks;
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << blocks;
        EXPECT_EQ(total.download()[0], want) << blocks;
        EXPECT_EQ(lost.download()[0], 0) << blocks;
        const std::vector<grid_facts> f = facts.download();
        for (int b = 0; b < blocks; ++b) {
            const unsigned long long all = (unsigned long long)blocks * block_threads;
            EXPECT_EQ(f[b].threads, all) << b;
            EXPECT_EQ(f[b].rank, (unsigned long long)b * block_threads + 5) << b;
            EXPECT_EQ(f[b].blocks, (unsigned long long)blocks) << b;
            EXPECT_EQ(f[b].block_rank, (unsigned long long)b) << b;
            EXPECT_EQ(f[b].dim_x, (unsigned)blocks) << b;
            EXPECT_EQ(f[b].index_x, (unsigned)b) << b;
            EXPECT_EQ(f[b].valid, 1) << b;
        }
    }
}

// Slow on purpose: what comes after it on its stream must wait for it.
__global__ void slow_fill_kernel(int* p, int n, int value) {
    __nanosleep(200000);
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        p[i] = value;
}

// A cooperative launch keeps its stream's order: the work before it has finished when it runs,
// and the copy after it reads its result.
TEST(CpuGrid, ACooperativeLaunchRunsInItsStreamsOrder) {
    const int blocks = runnable(
        cooperative_blocks(grid_sum_kernel, 0) < 3 ? cooperative_blocks(grid_sum_kernel, 0) : 3);
    ASSERT_GT(blocks, 0);
    const int n = 4099;
    std::vector<int> v(n, 3);
    orvtest::device_vector<int> in(n), lost(std::vector<int>{0});
    orvtest::device_vector<long long> partial((std::size_t)blocks), total(1);
    orvtest::device_vector<grid_facts> facts((std::size_t)blocks);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    const int* in_p = in.get();
    int n_arg = n;
    long long* partial_p = partial.get();
    long long* total_p = total.get();
    int* lost_p = lost.get();
    grid_facts* facts_p = facts.get();
    void* args[] = {&in_p, &n_arg, &partial_p, &total_p, &lost_p, &facts_p};
    long long got = -1;
    EXPECT_EQ(cudaMemcpyAsync(in.get(), v.data(), n * sizeof(int), cudaMemcpyHostToDevice, stream),
              cudaSuccess);
    orvcuda::launch(slow_fill_kernel, 1, 32, 0, stream, in.get(), n, 5);
    EXPECT_EQ(cudaLaunchCooperativeKernel(grid_sum_kernel, dim3(blocks), dim3(block_threads), args,
                                          0, stream),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(&got, total.get(), sizeof got, cudaMemcpyDeviceToHost, stream),
              cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(got, 5LL * n);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// -- An iterative stencil: each step reads the last step's cells, so the grid waits between
// steps. The block's cells pass through dynamic shared memory, checked after every barrier. --

__global__ void stencil_kernel(float* a, float* b, int n, int steps, int* shared_lost) {
    float* s = orvcuda::dynamic_shared<float>();
    cg::grid_group grid = cg::this_grid();
    const int i = (int)grid.thread_rank();
    for (int step = 0; step < steps; ++step) {
        const float* from = step % 2 == 0 ? a : b;
        float* to = step % 2 == 0 ? b : a;
        if (i < n) {
            const float left = i > 0 ? from[i - 1] : 0.0f, right = i + 1 < n ? from[i + 1] : 0.0f;
            s[threadIdx.x] = (left + from[i] + right) / 3.0f;
            to[i] = s[threadIdx.x];
        }
        grid.sync();
        if (i < n && s[threadIdx.x] != to[i]) atomicAdd(shared_lost, 1);
    }
}

TEST(CpuGrid, AGridSynchronisedStencilMatchesTheHost) {
    const std::size_t shared = block_threads * sizeof(float);
    const int limit = cooperative_blocks(stencil_kernel, shared);
    ASSERT_GT(limit, 0);
    const int blocks = limit < 6 ? limit : 6, n = blocks * block_threads - 37, steps = 25;
    std::vector<float> u(n), scratch(n);
    for (int i = 0; i < n; ++i) u[i] = (float)((i * 37) % 101);
    orvtest::device_vector<float> a(u), b(u);
    orvtest::device_vector<int> lost(std::vector<int>{0});
    for (int step = 0; step < steps; ++step) {
        for (int i = 0; i < n; ++i) {
            const float left = i > 0 ? u[i - 1] : 0.0f, right = i + 1 < n ? u[i + 1] : 0.0f;
            scratch[i] = (left + u[i] + right) / 3.0f;
        }
        u.swap(scratch);
    }
    float* a_p = a.get();
    float* b_p = b.get();
    int n_arg = n, steps_arg = steps;
    int* lost_p = lost.get();
    void* args[] = {&a_p, &b_p, &n_arg, &steps_arg, &lost_p};
    ASSERT_EQ(cudaLaunchCooperativeKernel(stencil_kernel, dim3(blocks), dim3(block_threads), args,
                                          shared, 0),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ((steps % 2 == 0 ? a : b).download(), u);
    EXPECT_EQ(lost.download()[0], 0);
}

// -- The limit: one block more than the occupancy calls allow runs nothing --

__global__ void count_blocks_kernel(int* ran) {
    if (threadIdx.x == 0) atomicAdd(ran, 1);
    cg::this_grid().sync();
}

TEST(CpuGrid, ACooperativeGridBeyondTheResidentLimitIsRefused) {
    const int limit = cooperative_blocks(count_blocks_kernel, 0);
    ASSERT_GT(limit, 0);
    // cudaOccupancyMaxPotentialBlockSize's grid fills the device as the per-SM count says.
    int min_grid = 0, block = 0, per_sm = 0, device = 0;
    cudaDeviceProp p;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    ASSERT_EQ(cudaGetDeviceProperties(&p, device), cudaSuccess);
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, count_blocks_kernel, 0, 0),
              cudaSuccess);
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_sm, count_blocks_kernel, block, 0),
              cudaSuccess);
    EXPECT_EQ(min_grid, per_sm * p.multiProcessorCount);

    orvtest::device_vector<int> ran(std::vector<int>{0});
    int* ran_p = ran.get();
    void* args[] = {&ran_p};
    EXPECT_EQ(cudaLaunchCooperativeKernel(count_blocks_kernel, dim3(limit + 1), dim3(block_threads),
                                          args, 0, 0),
              cudaErrorCooperativeLaunchTooLarge);
    EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(ran.download()[0], 0);
    // The largest one runs every block.
    EXPECT_EQ(cudaLaunchCooperativeKernel(count_blocks_kernel, dim3(runnable(limit)),
                                          dim3(block_threads), args, 0, 0),
              cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(ran.download()[0], runnable(limit));
}

#if defined(ORVCU_BACKEND_CPU)
// The plain-pointer form finds a kernel launched or registered before, and is cooperative too.
TEST(CpuGrid, ThePlainPointerFormIsCooperative) {
    orvcuda::cpurt::register_kernel(count_blocks_kernel);
    const int limit = cooperative_blocks(count_blocks_kernel, 0);
    orvtest::device_vector<int> ran(std::vector<int>{0});
    int* ran_p = ran.get();
    void* args[] = {&ran_p};
    const void* k = reinterpret_cast<const void*>(&count_blocks_kernel);
    EXPECT_EQ(
        cudaLaunchCooperativeKernel(k, dim3(runnable(limit)), dim3(block_threads), args, 0, 0),
        cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(ran.download()[0], runnable(limit));
    EXPECT_EQ(cudaLaunchCooperativeKernel(k, dim3(limit + 1), dim3(block_threads), args, 0, 0),
              cudaErrorCooperativeLaunchTooLarge);
    cudaGetLastError();
    // The request was for that launch only: an ordinary launch after it is not cooperative.
    cudaError_t launched = cudaErrorUnknown;
    const std::string out = orvtest::capture_stdout([&] {
        launched = cudaLaunchKernel(k, dim3(1), dim3(32), args, 0, 0);
        cudaDeviceSynchronize();
    });
    // The grid's failure surfaces from the launch (if it ran synchronously) or from the sync.
    EXPECT_TRUE(launched == cudaSuccess || launched == cudaErrorLaunchFailure) << launched;
    EXPECT_NE(out.find("this_grid().sync() outside a cooperative launch"), std::string::npos)
        << out;
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    orvtest::clear_stopped_grid();
}

// Where a GPU would hang at the grid barrier, the grid stops with its line and the next
// launch works: a block that returns while the others wait, and a block that stops first.
__global__ void broken_sync_kernel(int how, int* after) {
    if (blockIdx.x == 1) {
        if (how == 0) return;
        if (threadIdx.x == 0) __trap();
    }
    cg::this_grid().sync();
    atomicAdd(after, 1);
}

TEST(CpuGrid, AGridBarrierThatCannotCompleteStopsTheGrid) {
    const struct {
        int how;
        const char* line;
    } cases[] = {{0, "this_grid().sync() waits for blocks that have returned"}, {1, "__trap"}};
    for (const auto& c : cases) {
        orvtest::device_vector<int> after(std::vector<int>{0});
        int how = c.how;
        int* after_p = after.get();
        void* args[] = {&how, &after_p};
        const std::string out = orvtest::capture_stdout([&] {
            cudaLaunchCooperativeKernel(broken_sync_kernel, dim3(4), dim3(64), args, 0, 0);
            cudaDeviceSynchronize();
        });
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.how;
        orvtest::clear_stopped_grid();
        EXPECT_EQ(after.download()[0], 0) << c.how;  // nobody passed the barrier
        EXPECT_EQ(cudaLaunchCooperativeKernel(count_blocks_kernel, dim3(4), dim3(64),
                                              std::vector<void*>{&after_p}.data(), 0, 0),
                  cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.how;
        EXPECT_EQ(after.download()[0], 4) << c.how;
    }
}
#endif

// -- Polling: a thread waits for another thread of its block --

enum poll_kind { poll_add_zero, poll_cas, poll_or_sleep, poll_fenced_volatile };

__device__ int poll_once(int* p, int kind) {
    switch (kind) {
        case poll_add_zero:
            return atomicAdd(p, 0);
        case poll_cas:
            return atomicCAS(p, -1, -1);
        case poll_or_sleep:
            __nanosleep(100);
            return atomicOr(p, 0);
        default:
            __threadfence();
            return *(volatile int*)p;
    }
}

__global__ void spin_pair_kernel(int* flags, int* seen, int kind) {
    int* flag = flags + blockIdx.x;
    if (threadIdx.x == 0) {
        while (poll_once(flag, kind) == 0) {
        }
        seen[blockIdx.x] = *flag;
    }
    if (threadIdx.x == 40) atomicExch(flag, 40 + (int)blockIdx.x);
}

TEST(CpuGrid, AThreadThatPollsSeesTheWriteOfALaterThreadOfItsBlock) {
    const struct {
        poll_kind kind;
        const char* what;
    } cases[] = {{poll_add_zero, "atomicAdd(p, 0)"},
                 {poll_cas, "atomicCAS"},
                 {poll_or_sleep, "__nanosleep and atomicOr"},
                 {poll_fenced_volatile, "__threadfence and a volatile load"}};
    const int blocks = 3;
    for (const auto& c : cases) {
        orvtest::device_vector<int> flags(std::vector<int>(blocks, 0)),
            seen(std::vector<int>(blocks, 0));
        orvcuda::launch(spin_pair_kernel, blocks, 64, flags.get(), seen.get(), (int)c.kind);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.what;
        EXPECT_EQ(seen.download(), (std::vector<int>{40, 41, 42})) << c.what;
    }
}

// -- Blocks that wait for other blocks of the grid: each block's thread 0 waits for its
// neighbour's flag (the one before, or the one after), then sets its own and takes a ticket. --

__global__ void block_chain_kernel(int* flags, int* tickets, int* counter, int upward) {
    const int b = (int)blockIdx.x, n = (int)gridDim.x;
    if (threadIdx.x != 0) return;
    const int waits_for = upward ? b - 1 : b + 1;
    if (waits_for >= 0 && waits_for < n)
        while (atomicAdd(&flags[waits_for], 0) == 0) {
        }
    tickets[b] = atomicAdd(counter, 1);
    atomicExch(&flags[b], 1);
}

TEST(CpuGrid, BlocksThatWaitForTheirNeighbourAllFinishInChainOrder) {
    const int blocks = 8;
    for (const int upward : {1, 0}) {
        orvtest::device_vector<int> flags(std::vector<int>(blocks, 0)),
            tickets(std::vector<int>(blocks, -1)), counter(std::vector<int>{0});
        orvcuda::launch(block_chain_kernel, blocks, 64, flags.get(), tickets.get(), counter.get(),
                        upward);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess) << upward;
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << upward;
        std::vector<int> want(blocks);
        for (int b = 0; b < blocks; ++b) want[b] = upward ? b : blocks - 1 - b;
        EXPECT_EQ(tickets.download(), want) << upward;
    }
}

}  // namespace
