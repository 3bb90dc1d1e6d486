// Kernels with barriers, compiled by the driver: those whose barriers stand in block-uniform
// control flow run as region loops, the others on fibers. Every kernel runs both ways in one
// process and must give the same bits, and the same stop, printed line and code on a fault.
#include "region_paths.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using orvtest::bits;
using orvtest::bits_of;
using orvtest::both_paths;
using orvtest::compiled;
using orvtest::device_vector;
using orvtest::floats;
using orvtest::ints;
using orvtest::mix;

namespace {

// -- Kernels the block compiler takes --

// Tree reduction over static shared memory, in float: the order of the sums is fixed by the
// tree, so both paths round alike.
__global__ void tree_reduce(const float* in, float* out, int n) {
    __shared__ float s[256];
    const unsigned t = threadIdx.x;
    const unsigned i = blockIdx.x * blockDim.x * 2 + t;
    float v = 0.0f;
    if (i < (unsigned)n) v = in[i];
    if (i + blockDim.x < (unsigned)n) v += in[i + blockDim.x];
    s[t] = v;
    __syncthreads();
    for (unsigned k = blockDim.x / 2; k > 0; k >>= 1) {
        if (t < k) s[t] += s[t + k];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = s[0];
}

// The same over dynamic shared memory, with integers and a block-uniform step count.
__global__ void tree_reduce_dynamic(const int* in, int* out, int n) {
    extern __shared__ int part[];
    const int steps = 31 - __builtin_clz(blockDim.x);
    int t = threadIdx.x;
    int i = blockIdx.x * blockDim.x + t;
    part[t] = i < n ? in[i] : 0;
    __syncthreads();
    for (int s = 0; s < steps; ++s) {
        const int half = (int)blockDim.x >> (s + 1);
        if (t < half) part[t] += part[t + half];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = part[0];
}

constexpr int tile = 16;

// C = A B for n x n matrices, in 16 x 16 tiles; each sum in the order of k.
__global__ void tiled_matmul(const float* a, const float* b, float* c, int n) {
    __shared__ float ta[tile][tile];
    __shared__ float tb[tile][tile];
    const int row = blockIdx.y * tile + threadIdx.y;
    const int col = blockIdx.x * tile + threadIdx.x;
    float sum = 0.0f;
    const int tiles = (n + tile - 1) / tile;
    for (int k0 = 0; k0 < tiles; ++k0) {
        const int ka = k0 * tile + threadIdx.x, kb = k0 * tile + threadIdx.y;
        ta[threadIdx.y][threadIdx.x] = row < n && ka < n ? a[row * n + ka] : 0.0f;
        tb[threadIdx.y][threadIdx.x] = kb < n && col < n ? b[kb * n + col] : 0.0f;
        __syncthreads();
        for (int k = 0; k < tile; ++k) sum += ta[threadIdx.y][k] * tb[k][threadIdx.x];
        __syncthreads();
    }
    if (row < n && col < n) c[row * n + col] = sum;
}

// A three-point stencil over a shared tile with a halo on each side.
__global__ void stencil(const float* in, float* out, int n) {
    __shared__ float s[128 + 2];
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int l = threadIdx.x + 1;
    s[l] = i < n ? in[i] : 0.0f;
    if (threadIdx.x == 0) s[0] = i > 0 && i - 1 < n ? in[i - 1] : 0.0f;
    if (threadIdx.x == blockDim.x - 1) s[l + 1] = i + 1 < n ? in[i + 1] : 0.0f;
    __syncthreads();
    if (i < n) out[i] = 0.25f * s[l - 1] + 0.5f * s[l] + 0.25f * s[l + 1];
}

// Threads past the end leave before the barrier; the others read what their neighbours wrote.
__global__ void early_return(const int* in, int* out, int n) {
    __shared__ int s[64];
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    s[threadIdx.x] = in[i] * 3;
    __syncthreads();
    const int last = min((int)blockDim.x, n - (int)(blockIdx.x * blockDim.x)) - 1;
    out[i] = s[threadIdx.x] + s[last - (int)threadIdx.x];
}

// A 2-D block, an if, a for and a while with barriers under uniform conditions, locals of a vector
// type and an array kept across barriers, and a return between two barriers.
__global__ void uniform_shapes(const int* in, int* out, int rounds, int mode) {
    __shared__ int s[8][8];
    const int t = threadIdx.y * blockDim.x + threadIdx.x;
    int4 keep = make_int4(t, t * 2, t * 3, in[t]);
    int hist[3];
    hist[0] = hist[1] = hist[2] = 0;
    s[threadIdx.y][threadIdx.x] = in[t];
    __syncthreads();
    if (mode == 1) {
        keep.x += s[7 - threadIdx.y][7 - threadIdx.x];
        __syncthreads();
        s[threadIdx.y][threadIdx.x] = keep.x;
        __syncthreads();
    } else {
        keep.y += s[threadIdx.x][threadIdx.y];
    }
    for (int r = 0; r < rounds; ++r) {
        hist[r % 3] += s[(threadIdx.y + r) % 8][threadIdx.x];
        __syncthreads();
        s[threadIdx.y][threadIdx.x] += r;
        __syncthreads();
    }
    int left = rounds;
    while (left > 1) {
        left /= 2;
        keep.z += s[threadIdx.y][(threadIdx.x + left) % 8];
        __syncthreads();
    }
    if (t % 5 == 4) return;
    out[t] = keep.x + keep.y + keep.z + keep.w + hist[0] * 7 + hist[1] * 11 + hist[2] * 13;
    __syncthreads();
    out[64 + t] = s[threadIdx.x][threadIdx.y];
}

// A device function that reads threadIdx, called between barriers; a kept local shadowed in
// an inner block; a uniform local that a thread-dependent branch writes (so it is kept).
__device__ int scaled_lane(int k) { return (int)threadIdx.x * k; }

__global__ void calls_and_scopes(int* out, int k) {
    __shared__ int s[32];
    int v = scaled_lane(k);
    int step = 1;
    if (threadIdx.x % 3 == 0) step = 2;
    s[threadIdx.x] = v;
    __syncthreads();
    {
        int v = s[31 - threadIdx.x] + step;
        __syncthreads();
        s[threadIdx.x] = v;
        __syncthreads();
    }
    out[threadIdx.x] = v * 1000 + s[threadIdx.x] + scaled_lane(1);
}

}  // namespace

// A kernel in a namespace, with a structure parameter, a barrier behind a macro, and a
// constant vector and an array kept across barriers; one with C linkage over a 3-D block and
// the library's dynamic shared memory.
#define BLOCK_SYNC __syncthreads()
struct scale_params {
    int n;
    float scale;
};
namespace regions_test {
__global__ void in_namespace(float* __restrict__ out, scale_params p, int) {
    __shared__ float s[64];
    const float4 q = make_float4(1, 2, 3, (float)threadIdx.x);
    float acc[2];
    acc[0] = q.w * p.scale;
    s[threadIdx.x] = acc[0];
    __syncthreads();
    acc[1] = s[63 - threadIdx.x];
    BLOCK_SYNC;
    if (threadIdx.x < (unsigned)p.n) out[threadIdx.x] = acc[0] * 3.0f + acc[1] + q.x;
}
}  // namespace regions_test
extern "C" __global__ void regions_test_c_linkage(int* out) {
    int* d = orvcuda::dynamic_shared<int>();
    const unsigned t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    d[t] = (int)t * 2 + (int)blockIdx.x;
    __syncthreads();
    const unsigned n = blockDim.x * blockDim.y * blockDim.z;
    out[blockIdx.x * n + t] = d[n - 1 - t];
}

namespace {

// -- Kernels that stay on fibers --

__device__ void wait_for_block() { __syncthreads(); }

// A barrier inside a function the kernel calls: the call becomes the function's body.
__global__ void barrier_in_callee(int* out) {
    __shared__ int s[32];
    s[threadIdx.x] = (int)threadIdx.x;
    wait_for_block();
    out[threadIdx.x] = s[31 - threadIdx.x];
}

// A parameter each thread changes: every thread has its own copy.
__global__ void writes_parameter(int* out, int k) {
    __shared__ int s[32];
    k += (int)threadIdx.x;
    s[threadIdx.x] = k;
    __syncthreads();
    out[threadIdx.x] = s[31 - threadIdx.x];
}

// A break out of a loop with a barrier, under a uniform condition: the block leaves together.
__global__ void breaks_out(int* out, int rounds) {
    __shared__ int s[32];
    s[threadIdx.x] = 0;
    for (int r = 0; r < 10; ++r) {
        __syncthreads();
        if (r == rounds) break;
        s[threadIdx.x] += r;
    }
    out[threadIdx.x] = s[threadIdx.x];
}

// A barrier that only some threads reach: the fiber path lets it go once every live thread has
// arrived (the others have returned).
__global__ void divergent_barrier(int* out) {
    __shared__ int s[64];
    s[threadIdx.x] = (int)threadIdx.x * 5;
    if (threadIdx.x < 40) {
        __syncthreads();
        out[threadIdx.x] = s[39 - threadIdx.x];
    }
}

// A barrier in a loop whose trip count depends on the thread.
__global__ void thread_loop_barrier(int* out) {
    __shared__ int s[32];
    s[threadIdx.x] = 1;
    for (unsigned k = 0; k < 1 + threadIdx.x / 32; ++k) {
        __syncthreads();
    }
    out[threadIdx.x] = s[31 - threadIdx.x];
}

// -- A stop inside a region --
__global__ void trap_after_barrier(int* out, int who) {
    __shared__ int s[32];
    s[threadIdx.x] = (int)threadIdx.x;
    __syncthreads();
    if ((int)threadIdx.x == who) __trap();
    out[threadIdx.x] = s[31 - threadIdx.x];
}

}  // namespace

// Which kernels the block compiler took: the ones it can prove, and none of the others.
TEST(Regions, KernelsTakeThePathTheirBarriersAllow) {
    const std::vector<orvtest::path_row> rows = {
        {"tree_reduce", (const void*)&tree_reduce, true},
        {"tree_reduce_dynamic", (const void*)&tree_reduce_dynamic, true},
        {"tiled_matmul", (const void*)&tiled_matmul, true},
        {"stencil", (const void*)&stencil, true},
        {"early_return", (const void*)&early_return, true},
        {"uniform_shapes", (const void*)&uniform_shapes, true},
        {"divergent_barrier", (const void*)&divergent_barrier, false},
        {"thread_loop_barrier", (const void*)&thread_loop_barrier, false},
        {"trap_after_barrier", (const void*)&trap_after_barrier, true},
        {"calls_and_scopes", (const void*)&calls_and_scopes, true},
        {"in_namespace", (const void*)&regions_test::in_namespace, true},
        {"regions_test_c_linkage", (const void*)&regions_test_c_linkage, true},
        {"barrier_in_callee", (const void*)&barrier_in_callee, true},
        {"writes_parameter", (const void*)&writes_parameter, false},
        {"breaks_out", (const void*)&breaks_out, true},
    };
    orvtest::expect_paths(rows);
}

TEST(Regions, ReductionsGiveTheFiberPathsBits) {
    struct row {
        int n, threads;
    } rows[] = {{256 * 2 * 4, 256}, {1000, 128}, {77, 32}, {5000, 64}};
    for (const row& r : rows) {
        const std::vector<float> in = floats(r.n, 7);
        const int blocks = (r.n + 2 * r.threads - 1) / (2 * r.threads);
        const auto got = both_paths([&] {
            device_vector<float> d(in), o(blocks);
            tree_reduce<<<blocks, r.threads>>>(d.get(), o.get(), r.n);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return bits(o.download());
        });
        EXPECT_EQ(got.first, got.second) << "float, n " << r.n;

        const std::vector<int> iv = ints(r.n, 3);
        const int iblocks = (r.n + r.threads - 1) / r.threads;
        const auto igot = both_paths([&] {
            device_vector<int> d(iv), o(iblocks);
            tree_reduce_dynamic<<<iblocks, r.threads, r.threads * sizeof(int)>>>(d.get(), o.get(),
                                                                                 r.n);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(igot.first, igot.second) << "int, n " << r.n;
        long long want = 0, sum = 0;
        for (int x : iv) want += x;
        for (int x : igot.second) sum += x;
        EXPECT_EQ(sum, want) << "int, n " << r.n;
    }
}

TEST(Regions, TiledProductGivesTheFiberPathsBits) {
    for (int n : {16, 40, 67}) {
        const std::vector<float> a = floats(n * n, 11), b = floats(n * n, 13);
        const dim3 grid((n + tile - 1) / tile, (n + tile - 1) / tile), block(tile, tile);
        const auto got = both_paths([&] {
            device_vector<float> da(a), db(b), dc(n * n);
            tiled_matmul<<<grid, block>>>(da.get(), db.get(), dc.get(), n);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return dc.download();
        });
        EXPECT_EQ(bits(got.first), bits(got.second)) << "n " << n;
        // And the product itself, summed in the same order.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                float want = 0.0f;
                for (int k = 0; k < n; ++k) want += a[i * n + k] * b[k * n + j];
                ASSERT_EQ(bits_of(got.second[i * n + j]), bits_of(want)) << i << "," << j;
            }
    }
}

TEST(Regions, StencilAndEarlyReturnsGiveTheFiberPathsBits) {
    for (int n : {128, 300, 1}) {
        const std::vector<float> in = floats(n, 5);
        const auto got = both_paths([&] {
            device_vector<float> d(in), o(n);
            stencil<<<(n + 127) / 128, 128>>>(d.get(), o.get(), n);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return bits(o.download());
        });
        EXPECT_EQ(got.first, got.second) << "stencil, n " << n;
    }
    for (int n : {64, 100, 1, 129}) {
        const std::vector<int> in = ints(n, 9);
        const auto got = both_paths([&] {
            device_vector<int> d(in), o(n);
            early_return<<<(n + 63) / 64, 64>>>(d.get(), o.get(), n);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(got.first, got.second) << "early return, n " << n;
        for (int i = 0; i < n; ++i) {
            const int base = i / 64 * 64, last = std::min(64, n - base) - 1;
            ASSERT_EQ(got.second[i], in[i] * 3 + in[base + last - (i - base)] * 3) << i;
        }
    }
}

TEST(Regions, UniformBranchesLoopsAndKeptLocalsGiveTheFiberPathsBits) {
    const std::vector<int> in = ints(64, 21);
    for (int mode : {0, 1})
        for (int rounds : {0, 1, 5}) {
            const auto got = both_paths([&] {
                device_vector<int> d(in), o(128);
                EXPECT_EQ(cudaMemset(o.get(), 0, 128 * sizeof(int)), cudaSuccess);
                uniform_shapes<<<1, dim3(8, 8)>>>(d.get(), o.get(), rounds, mode);
                EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
                return o.download();
            });
            EXPECT_EQ(got.first, got.second) << "mode " << mode << ", rounds " << rounds;
        }
}

TEST(Regions, CallsAndScopesGiveTheFiberPathsBits) {
    const auto got = both_paths([] {
        device_vector<int> o(32);
        calls_and_scopes<<<1, 32>>>(o.get(), 5);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        return o.download();
    });
    EXPECT_EQ(got.first, got.second);
    for (int t = 0; t < 32; ++t) {
        const int step = t % 3 == 0 ? 2 : 1;
        EXPECT_EQ(got.second[t], t * 5 * 1000 + (31 - t) * 5 + step + t) << t;
    }
}

TEST(Regions, NamespacesLinkageAndMacrosGiveTheFiberPathsBits) {
    const auto got = both_paths([] {
        device_vector<float> o(64);
        EXPECT_EQ(cudaMemset(o.get(), 0, 64 * sizeof(float)), cudaSuccess);
        regions_test::in_namespace<<<1, 64>>>(o.get(), scale_params{60, 0.5f}, 0);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        return bits(o.download());
    });
    EXPECT_EQ(got.first, got.second);
    const auto c = both_paths([] {
        device_vector<int> o(3 * 60);
        regions_test_c_linkage<<<3, dim3(5, 4, 3), 60 * sizeof(int)>>>(o.get());
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        return o.download();
    });
    EXPECT_EQ(c.first, c.second);
    for (int b = 0; b < 3; ++b)
        for (int t = 0; t < 60; ++t) EXPECT_EQ(c.second[b * 60 + t], (59 - t) * 2 + b) << t;
}

TEST(Regions, RefusedShapesStayCorrectOnFibers) {
    struct row {
        const char* name;
        std::function<void(int*)> run;
        std::function<int(int)> want;
    } rows[] = {
        {"barrier_in_callee", [](int* o) { barrier_in_callee<<<1, 32>>>(o); },
         [](int t) { return 31 - t; }},
        {"writes_parameter", [](int* o) { writes_parameter<<<1, 32>>>(o, 100); },
         [](int t) { return 100 + 31 - t; }},
        {"breaks_out", [](int* o) { breaks_out<<<1, 32>>>(o, 4); },
         [](int) { return 0 + 1 + 2 + 3; }},
    };
    for (const row& r : rows) {
        const auto got = both_paths([&] {
            device_vector<int> o(32);
            r.run(o.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(got.first, got.second) << r.name;
        for (int t = 0; t < 32; ++t) EXPECT_EQ(got.second[t], r.want(t)) << r.name << " " << t;
    }
    const auto div = both_paths([] {
        device_vector<int> o(64);
        EXPECT_EQ(cudaMemset(o.get(), 0, 64 * sizeof(int)), cudaSuccess);
        divergent_barrier<<<1, 64>>>(o.get());
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        return o.download();
    });
    EXPECT_EQ(div.first, div.second);
    for (int t = 0; t < 40; ++t) EXPECT_EQ(div.second[t], (39 - t) * 5) << t;
    const auto loop = both_paths([] {
        device_vector<int> o(32);
        thread_loop_barrier<<<1, 32>>>(o.get());
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        return o.download();
    });
    EXPECT_EQ(loop.first, loop.second);
    for (int t = 0; t < 32; ++t) EXPECT_EQ(loop.second[t], 1) << t;
}

// A thread that stops its grid inside a region: the same line and code as on fibers, and the
// threads before it have done their work. Each path runs in a child of its own (a stopped
// grid may leave the device unusable), which reports on standard error and exits 0.
// (After a barrier the fiber path runs the thread that arrived last first, the region loop
// runs them in order: only a stop shows which of the later threads ran.)
void stop_in_region(bool regions) {
    orvcuda::cpurt::detail::set_region_kernels_enabled(regions);
    int* out = nullptr;
    if (cudaMallocHost(&out, 32 * sizeof(int)) != cudaSuccess) std::_Exit(2);
    for (int t = 0; t < 32; ++t) out[t] = -1;
    cudaError_t code = cudaSuccess;
    const std::string printed = orvtest::capture_stdout([&] {
        trap_after_barrier<<<1, 32>>>(out, 9);
        code = cudaDeviceSynchronize();
    });
    bool before_ran = true;
    for (int t = 0; t < 9; ++t) before_ran = before_ran && out[t] == 31 - t;
    std::fprintf(
        stderr, "printed: %s|code %d|before %d|regions %d\n", printed.c_str(), (int)code,
        before_ran ? 1 : 0,
        orvcuda::cpurt::detail::find_region_kernel((const void*)&trap_after_barrier) != nullptr
            ? 1
            : 0);
    std::_Exit(0);
}

TEST(RegionsDeathTest, AStopInARegionIsTheFiberPathsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string line =
        "printed: rozizade3: __trap\\(\\) stopped a kernel in block: "
        "\\[0,0,0\\], thread: \\[9,0,0\\][^\n]*\n\\|code " +
        std::to_string((int)cudaErrorLaunchFailure) + "\\|before 1\\|regions ";
    EXPECT_EXIT(stop_in_region(false), testing::ExitedWithCode(0), line + "0");
    EXPECT_EXIT(stop_in_region(true), testing::ExitedWithCode(0), line + (compiled() ? "1" : "0"));
}

// ROZIZADE3_CPU_FIBERS=1 sends every kernel to the fibers.
TEST(Regions, TheEnvironmentCanForceFibers) {
    const char* e = std::getenv("ROZIZADE3_CPU_FIBERS");
    const bool forced = e != nullptr && std::strcmp(e, "1") == 0;
    EXPECT_EQ(orvcuda::cpurt::detail::region_kernels_enabled(), !forced);
}
