// Blocks that cooperate, as CUDA programmers write them, against host references: a shared
// tree reduction, a tiled matrix product, a padded-tile transpose, a block scan, warp shuffles
// and ballots, dynamic shared memory, the early return before a barrier, and the same work with
// cooperative groups. On the cpu backend also the cases where a GPU would hang: each stops its
// grid with a launch failure and the next launch works. The same file builds with nvcc.
#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <algorithm>
#include <csignal>
#include <numeric>
#include <random>
#include <vector>

namespace cg = cooperative_groups;

namespace {

std::vector<int> small_ints(int n, unsigned seed, int range) {
    std::mt19937 gen(seed);
    std::vector<int> v(n);
    for (int& x : v) x = (int)(gen() % (unsigned)range) - range / 2;
    return v;
}

// -- Shared-memory tree reduction, one atomicAdd per block --
__global__ void block_sum_kernel(const int* in, int n, int* total) {
    __shared__ int partial[256];
    const int t = threadIdx.x;
    int acc = 0;
    for (int i = blockIdx.x * blockDim.x + t; i < n; i += blockDim.x * gridDim.x) acc += in[i];
    partial[t] = acc;
    __syncthreads();
    for (int s = blockDim.x / 2; s > 0; s /= 2) {
        if (t < s) partial[t] += partial[t + s];
        __syncthreads();
    }
    if (t == 0) atomicAdd(total, partial[0]);
}

TEST(CooperatingBlocks, SharedTreeReductionAndBlockAtomics) {
    const int n = 100003;
    const std::vector<int> v = small_ints(n, 1, 1000);
    orvtest::device_vector<int> d(v);
    orvtest::device_vector<int> total(std::vector<int>{0});
    orvcuda::launch(block_sum_kernel, 37, 256, (const int*)d.get(), n, total.get());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(total.download()[0], std::accumulate(v.begin(), v.end(), 0));
}

// -- 16 x 16 tiled matrix product on sizes that are not multiples of the tile --
constexpr int tile = 16;
__global__ void matmul_kernel(const float* a, const float* b, float* c, int m, int k, int n) {
    __shared__ float as[tile][tile];
    __shared__ float bs[tile][tile];
    const int row = blockIdx.y * tile + threadIdx.y, col = blockIdx.x * tile + threadIdx.x;
    float acc = 0.0f;
    for (int p = 0; p < (k + tile - 1) / tile; ++p) {
        const int ak = p * tile + threadIdx.x, bk = p * tile + threadIdx.y;
        as[threadIdx.y][threadIdx.x] = row < m && ak < k ? a[row * k + ak] : 0.0f;
        bs[threadIdx.y][threadIdx.x] = bk < k && col < n ? b[bk * n + col] : 0.0f;
        __syncthreads();
        for (int q = 0; q < tile; ++q) acc += as[threadIdx.y][q] * bs[q][threadIdx.x];
        __syncthreads();
    }
    if (row < m && col < n) c[row * n + col] = acc;
}

TEST(CooperatingBlocks, TiledMatrixProductOnRaggedSizes) {
    const int m = 37, k = 29, n = 41;
    std::vector<float> a(m * k), b(k * n);
    for (int i = 0; i < m * k; ++i) a[i] = (float)(i % 7 - 3);
    for (int i = 0; i < k * n; ++i) b[i] = (float)(i % 5 - 2);
    orvtest::device_vector<float> da(a), db(b), dc(std::vector<float>(m * n, -1.0f));
    orvcuda::launch(matmul_kernel, dim3((n + tile - 1) / tile, (m + tile - 1) / tile),
                    dim3(tile, tile), (const float*)da.get(), (const float*)db.get(), dc.get(), m,
                    k, n);
    const std::vector<float> c = dc.download();
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            float want = 0.0f;  // small integers: every order gives the exact sum
            for (int p = 0; p < k; ++p) want += a[i * k + p] * b[p * n + j];
            ASSERT_EQ(c[i * n + j], want) << i << "," << j;
        }
}

// -- Transpose through a padded 32 x 33 tile, 32 x 8 threads --
__global__ void transpose_kernel(const int* in, int* out, int w, int h) {
    __shared__ int t[32][33];
    const int x = blockIdx.x * 32 + threadIdx.x;
    for (int j = 0; j < 32; j += 8) {
        const int y = blockIdx.y * 32 + threadIdx.y + j;
        if (x < w && y < h) t[threadIdx.y + j][threadIdx.x] = in[y * w + x];
    }
    __syncthreads();
    const int ox = blockIdx.y * 32 + threadIdx.x;
    for (int j = 0; j < 32; j += 8) {
        const int oy = blockIdx.x * 32 + threadIdx.y + j;
        if (ox < h && oy < w) out[oy * h + ox] = t[threadIdx.x][threadIdx.y + j];
    }
}

TEST(CooperatingBlocks, TransposeThroughAPaddedTile) {
    const int w = 70, h = 45;
    std::vector<int> v(w * h);
    std::iota(v.begin(), v.end(), 0);
    orvtest::device_vector<int> in(v), out(std::vector<int>(w * h, -1));
    orvcuda::launch(transpose_kernel, dim3((w + 31) / 32, (h + 31) / 32), dim3(32, 8),
                    (const int*)in.get(), out.get(), w, h);
    const std::vector<int> got = out.download();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(got[x * h + y], v[y * w + x]);
}

// -- Inclusive scan of each block (Hillis-Steele, double buffered) --
__global__ void block_scan_kernel(const int* in, int* out, int n) {
    __shared__ int buf[2][512];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int src = 0;
    buf[0][t] = i < n ? in[i] : 0;
    __syncthreads();
    for (int off = 1; off < (int)blockDim.x; off *= 2) {
        buf[1 - src][t] = buf[src][t] + (t >= off ? buf[src][t - off] : 0);
        src = 1 - src;
        __syncthreads();
    }
    if (i < n) out[i] = buf[src][t];
}

TEST(CooperatingBlocks, InclusiveBlockScan) {
    const int n = 2000, block = 512;
    const std::vector<int> v = small_ints(n, 2, 100);
    orvtest::device_vector<int> in(v), out(std::vector<int>(n, 0));
    orvcuda::launch(block_scan_kernel, (n + block - 1) / block, block, (const int*)in.get(),
                    out.get(), n);
    const std::vector<int> got = out.download();
    int run = 0;
    for (int i = 0; i < n; ++i) {
        run = (i % block == 0 ? 0 : run) + v[i];
        ASSERT_EQ(got[i], run) << i;
    }
}

// -- Warp shuffles and ballots --
__global__ void warp_kernel(const int* in, int* sums, unsigned* ballots, int* lanes, double* dsum) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x, lane = threadIdx.x % 32;
    int v = in[i];
    for (int off = 16; off > 0; off /= 2) v += __shfl_down_sync(0xffffffffu, v, off);
    const unsigned positive = __ballot_sync(0xffffffffu, in[i] > 0);
    double d = (double)in[i] * 0.5;
    for (int off = 1; off < 32; off *= 2) d += __shfl_xor_sync(0xffffffffu, d, off);
    const int first = __shfl_sync(0xffffffffu, lane * 10, 3);                   // lane 3's value
    const int up = __shfl_up_sync(0xffffffffu, lane, 1, 8);                     // segments of 8
    const long long big = __shfl_sync(0xffffffffu, (long long)lane << 40, 37);  // 37 % 32 = 5
    if (lane == 0) {
        sums[i / 32] = v;
        ballots[i / 32] = positive;
        dsum[i / 32] = d;
    }
    lanes[i * 3 + 0] = first;
    lanes[i * 3 + 1] = up;
    lanes[i * 3 + 2] =
        (int)(big >> 40) + __any_sync(0xffffffffu, lane == 7) * 100 +
        __all_sync(0xffffffffu, lane < 31) * 1000 +
        (__match_any_sync(0xffffffffu, lane / 4) == (0xFu << (lane / 4 * 4))) * 10000;
}

TEST(CooperatingBlocks, WarpShufflesAndBallots) {
    const int n = 256;
    const std::vector<int> v = small_ints(n, 3, 50);
    orvtest::device_vector<int> in(v), sums(n / 32), lanes(n * 3);
    orvtest::device_vector<unsigned> ballots(n / 32);
    orvtest::device_vector<double> dsum(n / 32);
    orvcuda::launch(warp_kernel, 2, 128, (const int*)in.get(), sums.get(), ballots.get(),
                    lanes.get(), dsum.get());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> s = sums.download(), l = lanes.download();
    const std::vector<unsigned> b = ballots.download();
    const std::vector<double> ds = dsum.download();
    for (int w = 0; w < n / 32; ++w) {
        int want = 0;
        unsigned bits = 0;
        for (int k = 0; k < 32; ++k) {
            want += v[w * 32 + k];
            bits |= (v[w * 32 + k] > 0 ? 1u : 0u) << k;
        }
        EXPECT_EQ(s[w], want);
        EXPECT_EQ(b[w], bits);
        EXPECT_EQ(ds[w], want * 0.5);  // halves of small ints: exact in any order
    }
    for (int i = 0; i < n; ++i) {
        const int lane = i % 32;
        EXPECT_EQ(l[i * 3 + 0], 30);
        EXPECT_EQ(l[i * 3 + 1], lane % 8 == 0 ? lane : lane - 1);
        EXPECT_EQ(l[i * 3 + 2], 5 + 100 + 0 + 10000) << i;
    }
}

// -- Dynamic shared memory sized at run time --
__global__ void dynamic_reverse_kernel(const int* in, int* out) {
    int* s = orvcuda::dynamic_shared<int>();
    const int t = threadIdx.x, base = blockIdx.x * blockDim.x;
    s[t] = in[base + t];
    __syncthreads();
    out[base + t] = s[blockDim.x - 1 - t];
}

TEST(CooperatingBlocks, DynamicSharedMemoryForEveryBlockSize) {
    for (int block = 64; block <= 1024; block *= 2) {
        const int blocks = 3, n = blocks * block;
        std::vector<int> v(n);
        std::iota(v.begin(), v.end(), 7);
        orvtest::device_vector<int> in(v), out(std::vector<int>(n, 0));
        orvcuda::launch(dynamic_reverse_kernel, blocks, block, block * sizeof(int), 0,
                        (const int*)in.get(), out.get());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << block;
        const std::vector<int> got = out.download();
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(got[i], v[i / block * block + block - 1 - i % block]) << block;
    }
}

// -- The early return before a barrier --
__global__ void early_return_kernel(const int* in, int* out, int n) {
    __shared__ int s[128];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    if (i >= n) return;  // these threads leave the barrier count
    s[t] = in[i];
    __syncthreads();
    const int count = __syncthreads_count(s[t] > 0);
    const int all = __syncthreads_and(s[t] > -1000);
    const int any = __syncthreads_or(s[t] > 1000);
    out[i] = s[(t + 1) % 128 < (n - (int)(blockIdx.x * blockDim.x)) ? (t + 1) % 128 : 0] +
             count * 10000 + all * 1000000 + any * 100000000;
}

TEST(CooperatingBlocks, EarlyReturnBeforeABarrier) {
    const int n = 300;  // the last of 3 blocks of 128 has 44 threads left
    const std::vector<int> v = small_ints(n, 4, 200);
    orvtest::device_vector<int> in(v), out(std::vector<int>(n, 0));
    orvcuda::launch(early_return_kernel, 3, 128, (const int*)in.get(), out.get(), n);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> got = out.download();
    for (int i = 0; i < n; ++i) {
        const int b = i / 128, t = i % 128, live = std::min(128, n - b * 128);
        int count = 0;
        for (int k = 0; k < live; ++k) count += v[b * 128 + k] > 0;
        const int next = (t + 1) % 128 < live ? (t + 1) % 128 : 0;
        ASSERT_EQ(got[i], v[b * 128 + next] + count * 10000 + 1000000) << i;
    }
}

// -- Cooperative groups: reduction, histogram, bitonic sort --
__global__ void cg_sum_kernel(const int* in, int n, int* total) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
    __shared__ int warp_sums[32];
    const int i = blockIdx.x * blockDim.x + block.thread_rank();
    const int v = cg::reduce(warp, i < n ? in[i] : 0, cg::plus<int>());
    if (warp.thread_rank() == 0) warp_sums[warp.meta_group_rank()] = v;
    block.sync();
    if (warp.meta_group_rank() == 0) {
        const int w =
            warp.thread_rank() < warp.meta_group_size() ? warp_sums[warp.thread_rank()] : 0;
        const int s = cg::reduce(warp, w, cg::plus<int>());
        const bool real = warp.thread_rank() < warp.meta_group_size();
        const int hi = cg::reduce(warp, real ? w : -2000000000, cg::greater<int>());
        if (warp.thread_rank() == 0) {
            atomicAdd(&total[0], s);
            atomicMax(&total[1], hi);
        }
    }
}

__global__ void cg_histogram_kernel(const int* in, int n, unsigned* bins) {
    cg::thread_block block = cg::this_thread_block();
    __shared__ unsigned local[64];
    for (unsigned b = block.thread_rank(); b < 64; b += block.size()) local[b] = 0;
    cg::sync(block);
    for (int i = blockIdx.x * blockDim.x + block.thread_rank(); i < n; i += blockDim.x * gridDim.x)
        atomicAdd(&local[(unsigned)in[i] % 64], 1u);
    block.sync();
    for (unsigned b = block.thread_rank(); b < 64; b += block.size()) atomicAdd(&bins[b], local[b]);
}

// Sorts 512 keys in one block: bitonic stages with the block as the group.
__global__ void cg_bitonic_kernel(int* keys) {
    cg::thread_block block = cg::this_thread_block();
    __shared__ int s[512];
    const unsigned t = block.thread_rank();
    s[t] = keys[t];
    block.sync();
    for (unsigned size = 2; size <= 512; size *= 2)
        for (unsigned stride = size / 2; stride > 0; stride /= 2) {
            const unsigned partner = t ^ stride;
            if (partner > t) {
                const bool up = (t & size) == 0;
                if ((s[t] > s[partner]) == up) {
                    const int x = s[t];
                    s[t] = s[partner];
                    s[partner] = x;
                }
            }
            block.sync();
        }
    keys[t] = s[t];
}

TEST(CooperatingBlocks, CooperativeGroupsReductionHistogramAndSort) {
    const int n = 5000;
    const std::vector<int> v = small_ints(n, 5, 1000);
    orvtest::device_vector<int> d(v), total(std::vector<int>{0, -1000000});
    orvcuda::launch(cg_sum_kernel, (n + 255) / 256, 256, (const int*)d.get(), n, total.get());
    const std::vector<int> t = total.download();
    EXPECT_EQ(t[0], std::accumulate(v.begin(), v.end(), 0));
    int best = -1000000;  // the largest warp sum, empty warps past n included
    for (int w = 0; w < (n + 255) / 256 * 8; ++w) {
        int s = 0;
        for (int k = w * 32; k < std::min(n, w * 32 + 32); ++k) s += v[k];
        best = std::max(best, s);
    }
    EXPECT_EQ(t[1], best);

    std::vector<unsigned> want(64, 0);
    for (int x : v) ++want[(unsigned)x % 64];
    orvtest::device_vector<unsigned> bins(std::vector<unsigned>(64, 0));
    orvcuda::launch(cg_histogram_kernel, 8, 128, (const int*)d.get(), n, bins.get());
    EXPECT_EQ(bins.download(), want);

    std::vector<int> keys = small_ints(512, 6, 100000);
    orvtest::device_vector<int> dk(keys);
    orvcuda::launch(cg_bitonic_kernel, 1, 512, dk.get());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(dk.download(), keys);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

#if defined(ORVCU_BACKEND_CPU)
// -- Where a GPU would hang: the grid stops, the error is pending, the next launch works --
// hits[0] counts the threads that started, hits[1] those that got past the hang (none can).
// Threads start in linear order and the first that waits for what never comes stops its block.
__global__ void split_barrier_kernel(int* hits) {
    atomicAdd(&hits[0], 1);
    if (threadIdx.x < 16)
        __syncthreads();
    else
        __syncwarp();  // waits for lanes that wait at the block barrier
    atomicAdd(&hits[1], 1);
}
__global__ void exited_lane_kernel(int* hits) {
    atomicAdd(&hits[0], 1);
    if (threadIdx.x == 0) return;
    const int v = __shfl_sync(0xffffffffu, (int)threadIdx.x, 0);
    atomicAdd(&hits[1], v);
}
__global__ void missing_lane_kernel(int* hits) {  // a block of 16 with a full-warp mask
    atomicAdd(&hits[0], 1);
    atomicAdd(&hits[1], __shfl_sync(0xffffffffu, 1, 0));
}
__global__ void grid_sync_kernel(int* hits) {
    atomicAdd(&hits[0], 1);
    cg::this_grid().sync();
    atomicAdd(&hits[1], 1);
}

TEST(CooperatingBlocks, WhereAGpuWouldHangTheLaunchFailsAndTheNextWorks) {
    struct hang_case {
        const char* what;
        void (*kernel)(int*);
        int blocks, threads;
        int started;  // threads of a block that start before it stops
    };
    const hang_case cases[] = {
        {"barrier and warp wait for each other", split_barrier_kernel, 64, 32, 32},
        {"mask names a lane that returned", exited_lane_kernel, 8, 32, 2},
        {"mask names a lane past the block", missing_lane_kernel, 8, 16, 1},
        {"grid sync without cooperative launch", grid_sync_kernel, 4, 32, 1}};
    for (const hang_case& c : cases) {
        orvtest::device_vector<int> hits(std::vector<int>{0, 0});
        const std::string out = orvtest::capture_stdout([&] {
            orvcuda::launch(c.kernel, c.blocks, c.threads, hits.get());
            cudaDeviceSynchronize();
        });
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.what;
        EXPECT_NE(out.find("rozizade3: kernel stopped in block"), std::string::npos) << out;
        // Every synchronising call reports the fault, as a GPU does (sticky); once it is
        // cleared the program goes on: a valid launch runs completely.
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.what;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.what;
        orvtest::clear_stopped_grid();
        // Every block stops the same way: each worker stops in the first block it takes, and
        // one that takes its first block after the stop runs none.
        const int workers = std::min(c.blocks, orvcuda::cpurt::worker_count());
        const std::vector<int> h = hits.download();
        EXPECT_EQ(h[1], 0) << c.what;
        EXPECT_EQ(h[0] % c.started, 0) << c.what << ": " << h[0];
        EXPECT_GE(h[0], c.started) << c.what;
        EXPECT_LE(h[0], workers * c.started) << c.what;
        if (workers == 1) {
            EXPECT_EQ(h[0], c.started) << c.what;
        }
        orvtest::device_vector<int> total(std::vector<int>{0});
        const std::vector<int> v(1000, 1);
        orvtest::device_vector<int> d(v);
        orvcuda::launch(block_sum_kernel, 4, 256, (const int*)d.get(), 1000, total.get());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
        EXPECT_EQ(total.download()[0], 1000) << c.what;
    }
}

// A fiber stack has a guard: an overflow faults at once, and stops the grid (not the process).
__global__ void deep_kernel(int* out, int depth) {
    volatile char pad[4096];
    pad[0] = (char)depth;
    __syncthreads();
    if (depth > 0) deep_kernel(out, depth - 1);
    out[threadIdx.x] = pad[0];
}

TEST(CooperatingBlocks, StackOverflowFaultsAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers report the fault themselves";
#else
    int* out = nullptr;
    cudaMalloc(&out, 64 * sizeof(int));
    const std::string printed = orvtest::capture_stdout([&] {
        orvcuda::launch(deep_kernel, 1, 2, out, 1000);
        cudaDeviceSynchronize();
    });
    EXPECT_EQ(printed.rfind("rozizade3: a stack overflow (address 0x", 0), 0u) << printed;
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources);
    orvtest::clear_stopped_grid();
    cudaFree(out);
#endif
}
#endif  // ORVCU_BACKEND_CPU

}  // namespace

#if defined(ORVCU_BACKEND_CPU)
namespace {
// A deeper stack is a setting: the same recursion that overflows 64 KiB runs in 8 MiB.
__global__ void deep_sum_kernel(int* out, int depth) {
    volatile char pad[4096];
    pad[0] = (char)(depth & 1);
    __syncthreads();
    if (depth > 0) {
        deep_sum_kernel(out, depth - 1);
        return;
    }
    out[threadIdx.x] = 7 + pad[0];
}
}  // namespace

TEST(CooperatingBlocks, TheStackSizeIsASetting) {
    orvtest::env_scope env("ROZIZADE3_CPU_STACK", "8388608");
    EXPECT_EQ(env.printed, "");
    orvtest::device_vector<int> out(std::vector<int>(2, 0));
    orvcuda::launch(deep_sum_kernel, 1, 2, out.get(), 1000);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(out.download(), (std::vector<int>{7, 7}));
}
#endif  // ORVCU_BACKEND_CPU
