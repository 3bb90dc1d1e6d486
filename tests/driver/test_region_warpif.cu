// Warp primitives under a condition that is the same for every lane of a warp (`if (w == 0)`
// with w the thread's warp): the block compiler runs each branch for the warps that take it.
// Every kernel runs on the fibers and as region loops and must give the same bits; conditions
// that differ within a warp, and launch shapes whose warps are not rows of x, stay on fibers.
#include "region_paths.hpp"

#include <cooperative_groups.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using orvtest::bits;
using orvtest::both_paths;
using orvtest::compiled;
using orvtest::device_vector;
using orvtest::floats;
using orvtest::ints;

namespace cg = cooperative_groups;

namespace {

constexpr unsigned full = 0xffffffffu;

__device__ float warp_sum(float v) {
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(full, v, d);
    return v;
}
__device__ int warp_total(int v) {
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(full, v, d);
    return v;
}

// The block sum in two steps: each warp's sum into shared memory, then the first warp's sum of
// those, one atomic a block (floats: one block a launch keeps the order fixed).
__global__ void block_sum_helper(const float* in, float* out, int n) {
    __shared__ float part[32];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const int lane = t % 32, w = t / 32;
    float v = i < n ? in[i] : 0.0f;
    v = warp_sum(v);
    if (lane == 0) part[w] = v;
    __syncthreads();
    if (w == 0) {
        v = t < (int)(blockDim.x + 31) / 32 ? part[lane] : 0.0f;
        v = warp_sum(v);
        if (lane == 0) atomicAdd(out, v);
    }
}

// Without helpers in floats: a butterfly of xor shuffles, the block's sum stored.
__global__ void block_sum_float_written(const float* in, float* out, int n) {
    __shared__ float part[32];
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    const unsigned lane = threadIdx.x & 31, w = threadIdx.x >> 5;
    float v = i < (unsigned)n ? in[i] : 0.0f;
    for (int d = 1; d < 32; d *= 2) v += __shfl_xor_sync(full, v, d);
    if (lane == 0) part[w] = v;
    __syncthreads();
    if (w == 0) {
        v = lane < (blockDim.x + 31) / 32 ? part[lane] : 0.0f;
        for (int d = 1; d < 32; d *= 2) v += __shfl_xor_sync(full, v, d);
        if (lane == 0) out[blockIdx.x] = v;
    }
}

// The same without helpers, in ints, the warp as `>> 5` and `& 31`, by `/ warpSize` too.
__global__ void block_sum_written(const int* in, int* out, int n) {
    __shared__ int part[32];
    const unsigned t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const unsigned lane = t & 31, w = t >> 5;
    int v = i < (unsigned)n ? in[i] : 0;
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(full, v, d);
    if (lane == 0) part[w] = v;
    __syncthreads();
    if (threadIdx.x / warpSize == 0) {
        v = t < (blockDim.x + 31) / 32 ? part[lane] : 0;
        for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(full, v, d);
        if (lane == 0) atomicAdd(out, v);
    }
    out[1 + i] = v;
}

// `w < k` for a uniform k, an else with other primitives, nested, after a uniform loop.
__global__ void first_warps(const int* in, int* out, int n) {
    const int x = threadIdx.x, i = (blockIdx.x * blockDim.y + threadIdx.y) * blockDim.x + x;
    const int w = x / 32, k = n % 3 + 1;
    int v = in[i % n];
    if (w < k) {
        v = warp_total(v);
        const unsigned b = __ballot_sync(full, v > 0);
        v += (int)__popc(b);
    } else {
        v += __shfl_xor_sync(full, v, 3);
        if (w % 2 == 1) {
            v = __reduce_max_sync(full, v);
        }
    }
    for (int r = 0; r < 2; ++r) {
        __syncthreads();
        if (w != r) v = __shfl_sync(full, v, (r + 5) % 32);
    }
    out[i] = v;
}

// Kept locals read and written under the branch, a tile's exchange, a live-mask __syncwarp, a
// uniform loop inside.
__global__ void kept_under_branch(const int* in, int* out, int n) {
    __shared__ int s[1024];
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<32> tile = cg::tiled_partition<32>(block);
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const int w = t / 32;
    int a = in[i % n], b = -a;
    s[t] = a;
    __syncthreads();
    if ((w & 1) == 0) {
        for (int r = 0; r < n % 4 + 1; ++r) {
            a += __shfl_up_sync(full, b, r + 1);
            b = a - s[(t + r) % blockDim.x];
        }
        __syncwarp();
        const int m = __any_sync(full, a > 100);
        b += m + tile.shfl_down(a, 2);
    }
    out[i] = a * 7 + b;
}

// Masks of the live lanes: defined in partial warps too, and in warps that are not rows of x
// (where the launch takes the fibers).
__global__ void live_lanes(const int* in, int* out, int n) {
    const int t = threadIdx.x + blockDim.x * threadIdx.y;
    const int i = blockIdx.x * blockDim.x * blockDim.y + t;
    const int w = threadIdx.x / 32;
    int v = in[i % n];
    if (w == (int)blockIdx.x % 2) {
        const unsigned m = __activemask();
        v += __reduce_add_sync(m, v);
        v = __shfl_xor_sync(m, v, 1);
        __syncwarp();
        const unsigned odd = __ballot_sync(m, v & 1);
        v += (int)__popc(odd);
    } else {
        v = __reduce_min_sync(__activemask(), v);
    }
    out[i] = v;
}

// A region of the branch that runs only the x it can name (every eighth): the warps that do
// not run are passed by, the named x of the others are not.
__global__ void pinned_under_branch(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n];
    out[i] = v;
    if (t / 32 % 2 == 1) {
        v = warp_total(v);
        if (t % 8 == 0) out[i] = v;
    }
}

// An else-if chain on the warp, in a template whose parameter names the warp.
template <int W>
__global__ void warp_chain(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const int w = t >> 5;
    int v = in[i % n];
    if (w == W) {
        v = __reduce_or_sync(full, v);
    } else if (w > W) {
        v = __shfl_up_sync(full, v, W + 1);
    } else {
        v = __reduce_min_sync(full, v);
    }
    out[i] = v;
}

// A return after the branch leaves part of a warp: the full mask after it names lanes that
// have returned, which both paths refuse.
__global__ void return_after_branch(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n];
    if (t / 32 == 0) v = warp_total(v);
    if (i >= n) return;
    v += __shfl_down_sync(full, v, 1);
    out[i] = v;
}

// No branch on the warp: any launch shape takes the region loops.
__global__ void no_warp_branch(const int* in, int* out, int n) {
    const int t = threadIdx.x + blockDim.x * threadIdx.y;
    const int i = blockIdx.x * blockDim.x * blockDim.y + t;
    out[i] = __shfl_xor_sync(__activemask(), in[i % n], 1);
}

// Conditions that differ within a warp: these stay on fibers.
__global__ void lane_condition(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const int lane = t % 32;
    int v = in[i % n];
    if (lane == 0) v = __shfl_sync(1u, v, 0);
    out[i] = v;
}
__global__ void thread_condition(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n];
    if (t < 40) v = __reduce_add_sync(__activemask(), v);
    out[i] = v;
}
// Half a warp's number differs within a warp.
__global__ void half_warps(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n];
    if (t / 16 == 1) v = __reduce_add_sync(__activemask(), v);
    out[i] = v;
}
// A warp's number that changes, a block barrier and a return under a warp's condition.
__global__ void warp_changes(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int w = t / 32;
    int v = in[i % n];
    if (v > 50) w = 0;
    if (w == 0) v = __reduce_add_sync(__activemask(), v);
    out[i] = v;
}
__global__ void barrier_under_warp(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = in[i % n];
    if (t / 32 < 32) {  // every warp, but only the bound tells
        __syncthreads();
        s[t] += 1;
    }
    out[i] = s[t];
}
__global__ void return_under_warp(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n];
    if (t / 32 == 1) {
        v = warp_total(v);
        if (v > 0) return;
    }
    out[i] = v;
}
__global__ void uniform_written_under_warp(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int k = n;
    int v = in[i % n];
    if (t / 32 == 0) {
        k = 3;
        v = warp_total(v);
    }
    out[i] = v + k;
}

enum class fits { rows, warps, any, none };
struct kernel_row {
    const char* name;
    void (*kernel)(const int*, int*, int);
    bool regions;
    // The launch shapes it is written for: 1-D blocks of whole warps (it indexes by
    // threadIdx.x), blocks of whole warps, any block (its masks are the live lanes'), or only
    // the launches of its own test.
    fits shapes = fits::rows;
};
const kernel_row int_kernels[] = {
    {"block_sum_written", block_sum_written, true},
    {"first_warps", first_warps, true, fits::warps},
    {"kept_under_branch", kept_under_branch, true},
    {"live_lanes", live_lanes, true, fits::any},
    {"pinned_under_branch", pinned_under_branch, true},
    {"warp_chain", warp_chain<1>, true},
    {"return_after_branch", return_after_branch, true, fits::none},
    {"no_warp_branch", no_warp_branch, true, fits::any},
    {"lane_condition", lane_condition, false},
    {"thread_condition", thread_condition, false},
    {"half_warps", half_warps, false},
    {"warp_changes", warp_changes, false},
    {"barrier_under_warp", barrier_under_warp, false},
    {"return_under_warp", return_under_warp, false},
    {"uniform_written_under_warp", uniform_written_under_warp, false},
};

// Whole warps with partial last blocks, 2-D blocks whose warps are rows of x (or all of x in
// one warp), a partial last warp and 2-D blocks whose warps are not rows (the launch then takes
// the fibers).
struct shape_row {
    dim3 grid, block;
    int n;
    bool whole = true;  // every warp has 32 lanes
};
const shape_row shapes[] = {
    {dim3(3), dim3(64), 192},          {dim3(2), dim3(256), 300},
    {dim3(1), dim3(1024), 1000},       {dim3(2), dim3(96), 150},
    {dim3(3), dim3(64, 2), 200},       {dim3(2), dim3(32, 3, 2), 300},
    {dim3(1), dim3(16, 4), 64},        {dim3(3), dim3(100), 250, false},
    {dim3(2), dim3(48, 2), 150, true}, {dim3(2), dim3(40, 3), 150, false},
};

std::vector<int> inputs(int n) { return ints(n, 0x77u + (std::uint32_t)n); }

std::vector<int> run(const kernel_row& k, const shape_row& sh) {
    const std::vector<int> in = inputs(sh.n);
    const int threads = (int)(sh.grid.x * sh.block.x * sh.block.y * sh.block.z);
    const int size = threads + sh.n + 1;
    device_vector<int> din(in), dout(size);
    EXPECT_EQ(cudaMemset(dout.get(), 0, sizeof(int) * size), cudaSuccess);
    orvcuda::launch(k.kernel, sh.grid, sh.block, (const int*)din.get(), dout.get(), sh.n);
    const int status = (int)cudaDeviceSynchronize();
    std::vector<int> got = dout.download();
    got.push_back(status);
    return got;
}

}  // namespace

TEST(RegionWarpIf, EachKernelTakesThePathItsAnalysisAllows) {
    std::vector<orvtest::path_row> rows = {
        {"block_sum_helper", (const void*)block_sum_helper, true},
        {"block_sum_float_written", (const void*)block_sum_float_written, true}};
    for (const kernel_row& k : int_kernels)
        rows.push_back({k.name, (const void*)k.kernel, k.regions});
    orvtest::expect_paths(rows);
}

TEST(RegionWarpIf, EveryKernelGivesTheFiberPathsBits) {
    for (const kernel_row& k : int_kernels)
        for (const shape_row& sh : shapes) {
            // A full mask names lanes a partial warp has not, or lanes of the other branch.
            const bool flat = sh.block.y * sh.block.z == 1;
            const bool whole = sh.whole && (flat || sh.block.x % 32 == 0 || sh.block.x <= 32);
            if (k.shapes == fits::none || (k.shapes == fits::rows && !(flat && sh.whole)) ||
                (k.shapes == fits::warps && !whole))
                continue;
            const auto got = both_paths([&] { return run(k, sh); });
            EXPECT_EQ(got.first.back(), (int)cudaSuccess) << k.name;
            EXPECT_EQ(got.first, got.second)
                << k.name << " on " << sh.grid.x << " blocks of " << sh.block.x << "x" << sh.block.y
                << "x" << sh.block.z << ", n " << sh.n;
        }
}

TEST(RegionWarpIf, BlockSumsOfFloatsAreTheFiberPathsAndExact) {
    const shape_row float_shapes[] = {{dim3(1), dim3(256), 256},
                                      {dim3(1), dim3(1024), 1000},
                                      {dim3(1), dim3(96), 90},
                                      {dim3(1), dim3(512), 300}};
    void (*const sums[])(const float*, float*, int) = {block_sum_helper, block_sum_float_written};
    for (auto* sum : sums)
        for (const shape_row& sh : float_shapes) {
            const std::vector<float> in = orvtest::floats(sh.n, 0x31u);
            const auto got = both_paths([&] {
                device_vector<float> din(in), dout(1);
                EXPECT_EQ(cudaMemset(dout.get(), 0, sizeof(float)), cudaSuccess);
                orvcuda::launch(sum, sh.grid, sh.block, (const float*)din.get(), dout.get(), sh.n);
                EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
                return dout.download();
            });
            EXPECT_EQ(bits(got.first), bits(got.second)) << sh.block.x;
            double want = 0;
            for (float x : in) want += x;
            EXPECT_NEAR(got.second[0], want, 0.05) << sh.block.x;
        }
}

TEST(RegionWarpIf, IntegerBlockSumsAreExactOnEitherPath) {
    const shape_row sh = {dim3(5), dim3(256), 1200};
    const std::vector<int> in = inputs(sh.n);
    long long want = 0;
    for (int x : in) want += x;
    const auto got = both_paths([&] { return run(int_kernels[0], sh); });
    EXPECT_EQ(got.first, got.second);
    EXPECT_EQ(got.second[0], (int)want);
    EXPECT_EQ(got.second.back(), (int)cudaSuccess);
}

// A launch whose warps are not rows of x takes the fibers: the warp's number would differ
// within a warp.
TEST(RegionWarpIf, ShapesWhoseWarpsAreNotRowsTakeTheFibers) {
    using orvcuda::cpurt::detail::find_region_kernel;
    using orvcuda::cpurt::detail::region_shape_fits;
    struct row {
        uint3 block;
        bool fits;
    } rows[] = {
        {{256, 1, 1}, true}, {{100, 1, 1}, true}, {{64, 4, 1}, true},
        {{32, 2, 3}, true},  {{16, 16, 1}, true}, {{32, 32, 1}, true},
        {{48, 2, 1}, false}, {{40, 1, 2}, false}, {{100, 3, 1}, false},
    };
    const uint3 was = blockDim;
    for (const row& r : rows) {
        const std::string shape = std::to_string(r.block.x) + "x" + std::to_string(r.block.y) +
                                  "x" + std::to_string(r.block.z);
        EXPECT_EQ(region_shape_fits(orvcuda::cpurt::detail::region_needs_warp_rows, r.block),
                  r.fits)
            << shape;
        EXPECT_TRUE(region_shape_fits(orvcuda::cpurt::detail::region_needs_any, r.block));
        if (!compiled()) continue;
        // The launch's shape is the worker's blockDim when it looks the kernel up.
        blockDim = r.block;
        EXPECT_EQ(find_region_kernel((const void*)live_lanes) != nullptr, r.fits) << shape;
        EXPECT_NE(find_region_kernel((const void*)no_warp_branch), nullptr) << shape;
        EXPECT_EQ(find_region_kernel((const void*)lane_condition), nullptr) << shape;
    }
    blockDim = was;
}

TEST(RegionWarpIf, AReturnAfterTheBranchWhereEveryThreadLives) {
    const kernel_row k = {"return_after_branch", return_after_branch, true, fits::none};
    for (const shape_row& sh :
         {shape_row{dim3(2), dim3(64), 128}, shape_row{dim3(3), dim3(96), 288}}) {
        const auto got = both_paths([&] { return run(k, sh); });
        EXPECT_EQ(got.first.back(), (int)cudaSuccess);
        EXPECT_EQ(got.first, got.second) << sh.block.x;
    }
}

// Each path in a child of its own (a stopped grid may leave the device unusable): the last
// block's threads past n return, and the full mask after them names them.
void stopped_after_branch(bool regions) {
    orvcuda::cpurt::detail::set_region_kernels_enabled(regions);
    int *in = nullptr, *out = nullptr;
    if (cudaMallocHost(&in, 128 * sizeof(int)) != cudaSuccess ||
        cudaMallocHost(&out, 128 * sizeof(int)) != cudaSuccess)
        std::_Exit(2);
    for (int t = 0; t < 128; ++t) in[t] = t * 7 - 300;
    cudaError_t code = cudaSuccess;
    const std::string printed = orvtest::capture_stdout([&] {
        return_after_branch<<<2, 64>>>(in, out, 70);
        code = cudaDeviceSynchronize();
    });
    std::fprintf(stderr, "printed: %s|code %d\n", printed.c_str(), (int)code);
    std::_Exit(0);
}

TEST(RegionWarpIfDeathTest, AReturnAfterTheBranchStopsAFullMaskAsOnFibers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string stopped =
        "block \\(1,0,0\\): warp 0 of block \\(1,0,0\\): mask 0xffffffff names lanes 6-31, "
        "which have returned[^\n]*lane 0 at __shfl_down_sync\\)\n\\|code " +
        std::to_string((int)cudaErrorLaunchFailure);
    for (bool regions : {false, true})
        EXPECT_EXIT(stopped_after_branch(regions), testing::ExitedWithCode(0), stopped) << regions;
}
