// Kernels whose barriers and warp primitives stand in __device__ helpers: the block compiler
// inlines the helpers' calls and takes the kernels as region loops. Each kernel runs on the
// fibers and as region loops in one process and must give the same bits (and the values a GPU
// gives); the shapes it cannot inline stay on fibers with their meaning.
#include "region_paths.hpp"

#include <cooperative_groups.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using orvtest::bits;
using orvtest::both_paths;
using orvtest::compiled;
using orvtest::device_vector;
using orvtest::ints;
using orvtest::mix;

namespace cg = cooperative_groups;

namespace {

constexpr unsigned full = 0xffffffffu;

// -- Helpers the block compiler inlines --

__device__ float warp_sum(float v) {
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(full, v, d);
    return v;
}

__device__ int warp_total(int v) {
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(full, v, d);
    return v;
}

// The common block reduction: each warp's sum into shared memory, then the first warp's sum of
// those, computed by every warp (the form with `if (w == 0)` is in test_region_warpif).
// The barrier after the read lets a second call write the array again.
__device__ float block_sum(float v) {
    __shared__ float s[32];
    const int lane = threadIdx.x % 32, w = threadIdx.x / 32;
    v = warp_sum(v);
    if (lane == 0) s[w] = v;
    __syncthreads();
    v = threadIdx.x < blockDim.x / 32 ? s[lane] : 0.0f;
    __syncthreads();
    v = warp_sum(v);
    return v;
}

__global__ void block_sums(const float* in, float* out) {
    float v = in[blockIdx.x * blockDim.x + threadIdx.x];
    v = block_sum(v);
    if (threadIdx.x == 0) out[blockIdx.x] = v;
}

// Called twice: one shared array for both calls, a declaration's result and an assignment's.
__global__ void block_sums_twice(const float* in, float* out) {
    const float a = block_sum(in[blockIdx.x * blockDim.x + threadIdx.x]);
    float b = block_sum(a * 0.5f + (float)threadIdx.x);
    if (threadIdx.x == 0) out[blockIdx.x] = a - b;
}

// A running total in the helper's one shared variable: the second call adds to the first's.
__device__ int running(int v, bool first) {
    __shared__ int acc;
    if (threadIdx.x == 0) acc = first ? v : acc + v;
    __syncthreads();
    const int r = acc;
    __syncthreads();
    return r;
}

__global__ void running_twice(const int* in, int* out) {
    const int a = running(in[blockIdx.x], true);
    const int b = running(in[blockIdx.x] * 3, false);
    out[blockIdx.x * blockDim.x + threadIdx.x] = a * 1000 + b;
}

// A tile by value and by reference.
__device__ float tile_sum(cg::thread_block_tile<32> t, float v) {
    for (int d = 16; d > 0; d /= 2) v += t.shfl_down(v, d);
    return v;
}

__device__ float tile_max(const cg::thread_block_tile<32>& t, float v) {
    for (int d = 1; d < 32; d *= 2) {
        const float o = t.shfl_xor(v, d);
        v = fmaxf(v, o);
    }
    return v;
}

__global__ void tile_sums(const float* in, float* out) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    float r = tile_sum(warp, in[i]);
    const float m = tile_max(warp, in[i]);
    out[2 * i] = r;
    out[2 * i + 1] = m;
}

// References to the caller's locals; a block group by reference; `return g(...)`.
__device__ void add_neighbour(int& v) { v += __shfl_xor_sync(full, v, 1); }

__device__ void scaled_after_barrier(int& x, const cg::thread_block& b, int k) {
    b.sync();
    x *= k;
}

__device__ int pair_then_warp(int v) {
    v += __shfl_xor_sync(full, v, 16);
    return warp_total(v);
}

__global__ void references(const int* in, int* out) {
    cg::thread_block block = cg::this_thread_block();
    const unsigned i = blockIdx.x * (unsigned)block.size() + (unsigned)block.thread_rank();
    int v = in[i];
    add_neighbour(v);
    scaled_after_barrier(v, block, 3);
    const long long w = pair_then_warp(v);
    out[2 * i] = v;
    out[2 * i + 1] = (int)w;
}

// -- Shapes it does not inline: the kernels stay on fibers --

// The call inside a larger expression; the kernel's own barrier names the reason.
__global__ void in_expression(const int* in, int* out) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    __syncthreads();
    out[i] = warp_total(in[i]) + 1;
}

// Refused after an inlined call: the remark names the kernel's own line.
__global__ void divergent_after(int* out) {
    int v = out[threadIdx.x];
    v = warp_total(v);
    if (threadIdx.x < 3) __syncthreads();  // the line the remark names
    out[threadIdx.x] = v;
}

// A return inside a loop.
__device__ int early_return(int v) {
    for (int d = 16; d > 0; d /= 2) {
        if (v > 1000000) return v;
        v += __shfl_down_sync(full, v, d);
    }
    return v;
}

__global__ void early(const int* in, int* out) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    const int r = early_return(in[i]);
    out[i] = r;
}

// Recursion, each level a statement that could be inlined.
__device__ int recursive_xor(int v, int d) {
    int r = v + __shfl_xor_sync(full, v, d);
    if (d > 1) r = recursive_xor(r, d / 2);
    return r;
}

__global__ void recursive(const int* in, int* out) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    const int r = recursive_xor(in[i], 16);
    out[i] = r;
}

// The address of a parameter.
__device__ int through_pointer(int v) {
    int* p = &v;
    *p += __shfl_xor_sync(full, v, 2);
    return v;
}

__global__ void addressed(const int* in, int* out) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    const int r = through_pointer(in[i]);
    out[i] = r;
}

// A template helper.
template <class T>
__device__ T warp_total_t(T v) {
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(full, v, d);
    return v;
}

__global__ void templated(const int* in, int* out) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    const int r = warp_total_t(in[i]);
    out[i] = r;
}

std::vector<float> floats(int n, std::uint32_t seed, bool whole) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) {
        const std::uint32_t m = mix(seed + (std::uint32_t)i);
        v[i] = whole ? (float)(int)(m % 201) - 100.0f : (float)(m % 20001) / 1000.0f - 10.0f;
    }
    return v;
}

// A warp's __shfl_down_sync sums, lane by lane, as a GPU computes them.
template <class T>
std::vector<T> warp_sums(std::vector<T> v) {
    std::vector<T> out(v.size());
    for (std::size_t w = 0; w < v.size(); w += 32) {
        for (int d = 16; d > 0; d /= 2) {
            std::vector<T> next(32);
            for (int l = 0; l < 32; ++l)
                next[l] = v[w + l] + (l + d < 32 ? v[w + l + d] : v[w + l]);
            for (int l = 0; l < 32; ++l) v[w + l] = next[l];
        }
        for (int l = 0; l < 32; ++l) out[w + l] = v[w + l];
    }
    return out;
}

// The block sum's value in thread 0: the warps' sums, summed by the first warp.
float block_sum_of(const std::vector<float>& in, std::size_t from, int threads) {
    const std::vector<float> lanes(in.begin() + from, in.begin() + from + threads);
    const std::vector<float> w = warp_sums(lanes);
    std::vector<float> second(32, 0.0f);
    for (int k = 0; k < threads / 32; ++k) second[k] = w[32 * k];
    return warp_sums(second)[0];
}

}  // namespace

TEST(RegionInline, KernelsTakeThePathTheirShapesAllow) {
    const std::vector<orvtest::path_row> rows = {
        {"block_sums", (const void*)&block_sums, true},
        {"block_sums_twice", (const void*)&block_sums_twice, true},
        {"running_twice", (const void*)&running_twice, true},
        {"tile_sums", (const void*)&tile_sums, true},
        {"references", (const void*)&references, true},
        {"in_expression", (const void*)&in_expression, false},
        {"divergent_after", (const void*)&divergent_after, false},
        {"early", (const void*)&early, false},
        {"recursive", (const void*)&recursive, false},
        {"addressed", (const void*)&addressed, false},
        {"templated", (const void*)&templated, false},
    };
    orvtest::expect_paths(rows);
}

TEST(RegionInline, BlockSumsGiveTheFiberPathsBits) {
    struct row {
        int threads, blocks;
        bool whole;  // whole numbers: the sums are exact and checked against the GPU's order
    } rows[] = {{256, 4, false}, {32, 3, true}, {96, 2, false}, {1024, 1, true}, {64, 5, true}};
    for (const row& r : rows) {
        const int n = r.threads * r.blocks;
        const std::vector<float> in = floats(n, 17 + (std::uint32_t)n, r.whole);
        const auto got = both_paths([&] {
            device_vector<float> din(in), once(r.blocks), twice(r.blocks);
            block_sums<<<r.blocks, r.threads>>>(din.get(), once.get());
            block_sums_twice<<<r.blocks, r.threads>>>(din.get(), twice.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::vector<unsigned long long> b = bits(once.download()), t = bits(twice.download());
            b.insert(b.end(), t.begin(), t.end());
            return b;
        });
        ASSERT_EQ(got.first, got.second) << r.threads << " threads";
        for (int b = 0; b < r.blocks; ++b) {
            const float want = block_sum_of(in, (std::size_t)b * r.threads, r.threads);
            EXPECT_EQ(got.second[b], orvtest::bits_of(want))
                << r.threads << " threads, block " << b;
        }
    }
}

TEST(RegionInline, AHelpersSharedVariableIsOneForEveryCall) {
    for (int threads : {32, 128}) {
        const std::vector<int> in = ints(3, 5);
        const auto got = both_paths([&] {
            device_vector<int> din(in), out(3 * threads);
            running_twice<<<3, threads>>>(din.get(), out.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return out.download();
        });
        ASSERT_EQ(got.first, got.second);
        for (int i = 0; i < 3 * threads; ++i)
            EXPECT_EQ(got.second[i], in[i / threads] * 1000 + 4 * in[i / threads]) << i;
    }
}

TEST(RegionInline, TileAndReferenceParametersGiveTheFiberPathsBits) {
    for (int threads : {32, 64, 160}) {
        const int n = 2 * threads;
        const std::vector<float> in = floats(n, 3 + (std::uint32_t)threads, false);
        const std::vector<int> ii = ints(n, 11 + (std::uint32_t)threads);
        const auto got = both_paths([&] {
            device_vector<float> din(in), out(2 * n);
            device_vector<int> dii(ii), iout(2 * n);
            tile_sums<<<2, threads>>>(din.get(), out.get());
            references<<<2, threads>>>(dii.get(), iout.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::vector<unsigned long long> b = bits(out.download()), r = bits(iout.download());
            b.insert(b.end(), r.begin(), r.end());
            return b;
        });
        ASSERT_EQ(got.first, got.second) << threads << " threads";
        std::vector<int> v(n), pair(n);
        for (int i = 0; i < n; ++i) v[i] = (ii[i] + ii[i ^ 1]) * 3;
        for (int i = 0; i < n; ++i) pair[i] = v[i] + v[i ^ 16];
        const std::vector<int> w = warp_sums(pair);
        const std::vector<float> s = warp_sums(in);
        for (int i = 0; i < n; ++i) {
            float m = in[i];
            for (int l = 0; l < 32; ++l) m = std::max(m, in[i / 32 * 32 + l]);
            EXPECT_EQ(got.second[2 * i], orvtest::bits_of(s[i])) << i;
            EXPECT_EQ(got.second[2 * i + 1], orvtest::bits_of(m)) << i;
            EXPECT_EQ(got.second[2 * n + 2 * i], orvtest::bits_of(v[i])) << i;
            EXPECT_EQ(got.second[2 * n + 2 * i + 1], orvtest::bits_of(w[i])) << i;
        }
    }
}

TEST(RegionInline, RefusedShapesStayCorrectOnFibers) {
    const std::vector<int> in = ints(64, 23);
    const std::vector<int> sums = warp_sums(in);
    std::vector<int> butterfly(in);
    for (int d = 16; d > 0; d /= 2) {
        std::vector<int> next(64);
        for (int i = 0; i < 64; ++i) next[i] = butterfly[i] + butterfly[i ^ d];
        butterfly = next;
    }
    struct row {
        const char* name;
        std::function<void(const int*, int*)> run;
        std::function<int(int)> want;
    } rows[] = {
        {"in_expression", [](const int* i, int* o) { in_expression<<<2, 32>>>(i, o); },
         [&](int t) { return sums[t] + 1; }},
        {"early", [](const int* i, int* o) { early<<<2, 32>>>(i, o); },
         [&](int t) { return sums[t]; }},
        {"recursive", [](const int* i, int* o) { recursive<<<2, 32>>>(i, o); },
         [&](int t) { return butterfly[t]; }},
        {"addressed", [](const int* i, int* o) { addressed<<<2, 32>>>(i, o); },
         [&](int t) { return in[t] + in[t ^ 2]; }},
        {"templated", [](const int* i, int* o) { templated<<<2, 32>>>(i, o); },
         [&](int t) { return sums[t]; }},
    };
    for (const row& r : rows) {
        const auto got = both_paths([&] {
            device_vector<int> din(in), o(64);
            r.run(din.get(), o.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(got.first, got.second) << r.name;
        for (int t = 0; t < 64; ++t) EXPECT_EQ(got.second[t], r.want(t)) << r.name << " " << t;
    }
}
