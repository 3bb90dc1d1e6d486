// Warp primitives, counting barriers, do loops and unbraced bodies through the block compiler:
// each kernel runs on the fibers and as region loops in one process and must give the same bits,
// and the same stop and printed reason where a mask names lanes that cannot take part.
#include "region_paths.hpp"

#include <cooperative_groups.h>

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

namespace cg = cooperative_groups;

namespace {

constexpr unsigned full = 0xffffffffu;

// -- Kernels the block compiler takes --

// A shuffle reduction with an unbraced loop, then one atomic per warp.
__global__ void warp_sum(const int* in, int n, int* lanes, int* total) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    int v = i < n ? in[i] : 0;
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(full, v, d);
    lanes[i] = v;
    if (threadIdx.x % 32 == 0) atomicAdd(total, v);
}

// Every shuffle, of floats and doubles, with per-lane sources and widths and lane groups that
// exchange apart (each half of a warp under its own mask).
__global__ void shuffles(const float* in, float* out, double* dout, int width) {
    const int t = threadIdx.x;
    float v = in[blockIdx.x * blockDim.x + t];
    const int src = (t * 7 + 3) % 32;
    float a = __shfl_sync(full, v, src);
    float b = __shfl_up_sync(full, v, 3, width);
    float c = __shfl_xor_sync(full, v, t % 5, 16);
    const unsigned half = t % 32 < 16 ? 0x0000ffffu : 0xffff0000u;
    float d;
    d = __shfl_down_sync(half, v, 2);
    double e = __shfl_xor_sync(full, (double)v * 3.0, 1);
    e += __shfl_sync(full, e, t / 2, width);
    float* o = out + (blockIdx.x * blockDim.x + t) * 4;
    o[0] = a;
    o[1] = b;
    o[2] = c;
    o[3] = d;
    dout[blockIdx.x * blockDim.x + t] = e;
}

// A 2-D block (its warps span rows), exchanges under a uniform if, a mask of each lane's own.
__global__ void rows_and_modes(const int* in, int* out, int mode) {
    const int t = threadIdx.y * blockDim.x + threadIdx.x;
    int v = in[t];
    if (mode == 1) {
        v = __shfl_sync(full, v, (int)threadIdx.y);
    } else {
        v += __shfl_up_sync(full, v, 1) * 3;
    }
    __syncwarp(t % 32 < 16 ? 0x0000ffffu : 0xffff0000u);
    const unsigned b = __ballot_sync(full, v > 0);
    out[t] = v + __popc(b);
}

// Votes and reductions, signed and unsigned.
__global__ void votes(const int* in, unsigned* out) {
    const int t = threadIdx.x;
    const int x = in[blockIdx.x * blockDim.x + t];
    const unsigned ballot = __ballot_sync(full, x > 0);
    const int any = __any_sync(full, x > 900);
    const int all = __all_sync(full, x > -1001);
    const int sum = __reduce_add_sync(full, x);
    const int smin = __reduce_min_sync(full, x);
    const unsigned umax = __reduce_max_sync(full, (unsigned)x);
    unsigned bits = __reduce_and_sync(full, (unsigned)x | 0x10u);
    bits ^= __reduce_or_sync(full, (unsigned)x & 0xf0u);
    bits += __reduce_xor_sync(full, (unsigned)x);
    unsigned* o = out + (blockIdx.x * blockDim.x + t) * 7;
    o[0] = ballot;
    o[1] = (unsigned)any;
    o[2] = (unsigned)all;
    o[3] = (unsigned)sum;
    o[4] = (unsigned)smin;
    o[5] = umax;
    o[6] = bits;
}

// Threads past the end return; the live lanes of each warp exchange under __activemask(), also
// in the last warp of a block that is not a multiple of 32.
__global__ void active_lanes(const int* in, int n, int* out) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    const unsigned m = __activemask();
    int v = in[i];
    v = __reduce_add_sync(__activemask(), v);
    const int up = __shfl_up_sync(__activemask(), in[i], 1);
    __syncwarp();
    out[i * 3] = (int)m;
    out[i * 3 + 1] = v;
    out[i * 3 + 2] = up;
}

// __syncwarp between a warp's writes to shared memory and its reads of its neighbours'.
__global__ void warp_staged(const int* in, int* out) {
    __shared__ int s[128];
    const int t = threadIdx.x;
    s[t] = in[t] * 2;
    __syncwarp(full);
    int v = s[(t & ~31) + (t + 1) % 32];
    __syncwarp();
    s[t] = v + 1;
    __syncwarp(full);
    out[t] = s[(t & ~31) + (t + 31) % 32];
}

// Counting barriers, with threads that returned before them (they do not count), and a do
// loop and unbraced bodies around plain barriers.
__global__ void counting(const int* in, int n, int* out, int rounds) {
    __shared__ int s[64];
    const int t = threadIdx.x;
    if (t >= n) return;
    const int x = in[t];
    const int c = __syncthreads_count(x > 0);
    int both = __syncthreads_and(x > -900);
    both = both * 2 + __syncthreads_or(x > 990);
    s[t] = x;
    int r = 0;
    do {
        __syncthreads();
        const int next = s[(t + 1) % n] + r;
        if (rounds > 2)
            __syncthreads();
        else
            __syncthreads();
        s[t] += next;
        ++r;
    } while (r < rounds);
    for (int k = 0; k < 2; ++k) __syncthreads();
    out[t * 3] = c;
    out[t * 3 + 1] = both;
    out[t * 3 + 2] = s[t];
}

// Cooperative groups' block barrier, each way of writing it, and the group's own queries.
__global__ void group_barriers(const int* in, int* out) {
    __shared__ int s[96];
    cg::thread_block block = cg::this_thread_block();
    const unsigned r = block.thread_rank();
    s[r] = in[r];
    block.sync();
    int v = s[(r + 1) % block.size()];
    cg::sync(block);
    s[r] = v * 3;
    cg::this_thread_block().sync();
    v += s[(r + 5) % block.num_threads()];
    cg::thread_block::barrier_wait();
    out[r] = v + s[block.thread_index().x];
}

// A tile's sync is a warp's.
__global__ void tile_barrier(int* out) {
    __shared__ int s[32];
    cg::thread_block_tile<32> tile = cg::tiled_partition<32>(cg::this_thread_block());
    s[threadIdx.x] = (int)threadIdx.x;
    tile.sync();
    out[threadIdx.x] = s[31 - threadIdx.x];
}

// Template kernels: each instantiation a block function of its own.
template <int Threads>
__global__ void tree_reduce_t(const int* in, int* out) {
    __shared__ int s[Threads];
    const unsigned t = threadIdx.x;
    s[t] = in[blockIdx.x * Threads + t];
    __syncthreads();
    for (unsigned k = Threads / 2; k > 0; k >>= 1) {
        if (t < k) s[t] += s[t + k];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = s[0];
}
template <unsigned Mask, int Width>
__global__ void shuffle_t(const int* in, int* out) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    int v = in[i];
    for (int d = 1; d < Width; d *= 2) v += __shfl_xor_sync(Mask, v, d, Width);
    out[i] = v;
}

// -- Kernels that stay on fibers, and why --

// A local of a template parameter's type kept across an exchange (plain data: taken).
template <class T>
__global__ void shuffle_of_t(const T* in, T* out) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    T v = in[i];
    for (int d = 1; d < 32; d *= 2) v += __shfl_xor_sync(full, v, d);
    out[i] = v;
}

// A shuffle only some lanes reach.
__global__ void divergent_shuffle(int* out) {
    int v = (int)threadIdx.x;
    if (threadIdx.x < 16) v = __shfl_down_sync(0x0000ffffu, v, 1);
    out[threadIdx.x] = v;
}

// Two exchanges in one statement: temporaries in order.
__global__ void two_shuffles(int* out) {
    int v = (int)threadIdx.x;
    v = __shfl_xor_sync(full, v, 1) + __shfl_xor_sync(full, v, 2);
    out[threadIdx.x] = v;
}

// An exchange that && may skip.
__global__ void short_circuit(int* out, int k) {
    const int v = (int)threadIdx.x;
    const int any = k > 0 && __any_sync(full, v == 3);
    out[threadIdx.x] = any;
}

// An operand with an effect.
__global__ void operand_effect(int* out) {
    int v = (int)threadIdx.x;
    const int w = __shfl_sync(full, v++, 0);
    out[threadIdx.x] = v + w;
}

// A counting barrier as a loop's condition: a local of the block's.
__global__ void counted_loop(int* out) {
    int left = (int)threadIdx.x % 4;
    int rounds = 0;
    while (__syncthreads_or(left > 0)) {
        --left;
        ++rounds;
    }
    out[threadIdx.x] = rounds;
}

// Each shuffle with the full mask and one delta or source for the block, of ints and doubles,
// with a width that the block gives (32 or less).
__global__ void uniform_shuffles(const int* in, int* out, double* dout, int d, int width) {
    const int t = blockIdx.x * blockDim.x * blockDim.y + threadIdx.y * blockDim.x + threadIdx.x;
    const int v = in[t];
    const int a = __shfl_down_sync(full, v, d, width);
    const int b = __shfl_up_sync(full, v, d, width);
    const int c = __shfl_xor_sync(full, v, d, width);
    const int e = __shfl_sync(full, v, d, width);
    const double w = __shfl_down_sync(full, v * 0.5, d, width);
    const double x = __shfl_xor_sync(full, w, d + 1, width);
    out[t * 4] = a;
    out[t * 4 + 1] = b;
    out[t * 4 + 2] = c;
    out[t * 4 + 3] = e;
    dout[t] = x;
}

// -- Masks a GPU leaves undefined: both paths stop the block alike --
__global__ void full_mask_partial_warp(const int* in, int* out) {
    int v = in[threadIdx.x];
    v += __shfl_down_sync(full, v, 1);
    out[threadIdx.x] = v;
}
__global__ void full_mask_returned(const int* in, int* out) {
    if (threadIdx.x == 5) return;
    int v = in[threadIdx.x];
    v = __reduce_add_sync(full, v);
    out[threadIdx.x] = v;
}

}  // namespace

TEST(RegionsWarp, KernelsTakeThePathTheirExchangesAllow) {
    const std::vector<orvtest::path_row> rows = {
        {"warp_sum", (const void*)&warp_sum, true},
        {"shuffles", (const void*)&shuffles, true},
        {"votes", (const void*)&votes, true},
        {"rows_and_modes", (const void*)&rows_and_modes, true},
        {"active_lanes", (const void*)&active_lanes, true},
        {"warp_staged", (const void*)&warp_staged, true},
        {"counting", (const void*)&counting, true},
        {"group_barriers", (const void*)&group_barriers, true},
        {"tile_barrier", (const void*)&tile_barrier, true},
        {"tree_reduce_t<64>", (const void*)&tree_reduce_t<64>, true},
        {"tree_reduce_t<128>", (const void*)&tree_reduce_t<128>, true},
        {"shuffle_t<full, 32>", (const void*)&shuffle_t<full, 32>, true},
        {"shuffle_t<0xffff, 8>", (const void*)&shuffle_t<0xffffu, 8>, true},
        {"shuffle_of_t<double>", (const void*)&shuffle_of_t<double>, true},
        {"full_mask_partial_warp", (const void*)&full_mask_partial_warp, true},
        {"full_mask_returned", (const void*)&full_mask_returned, true},
        {"divergent_shuffle", (const void*)&divergent_shuffle, false},
        {"two_shuffles", (const void*)&two_shuffles, true},
        {"short_circuit", (const void*)&short_circuit, false},
        {"operand_effect", (const void*)&operand_effect, false},
        {"counted_loop", (const void*)&counted_loop, true},
        {"uniform_shuffles", (const void*)&uniform_shuffles, true},
    };
    orvtest::expect_paths(rows);
}

TEST(RegionsWarp, ExchangesGiveTheFiberPathsBits) {
    struct row {
        const char* name;
        std::function<std::vector<unsigned long long>()> run;
    } rows[] = {
        {"warp_sum, 5 blocks",
         [] {
             const int n = 1200, blocks = 5;
             device_vector<int> in(ints(n, 3)), lanes(blocks * 256), total(1);
             EXPECT_EQ(cudaMemset(total.get(), 0, sizeof(int)), cudaSuccess);
             warp_sum<<<blocks, 256>>>(in.get(), n, lanes.get(), total.get());
             EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
             std::vector<int> all = lanes.download();
             all.push_back(total.download()[0]);
             return bits(all);
         }},
        {"shuffles, width 8",
         [] {
             device_vector<float> in(floats(128, 5)), out(128 * 4);
             device_vector<double> d(128);
             shuffles<<<2, 64>>>(in.get(), out.get(), d.get(), 8);
             EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
             std::vector<unsigned long long> b = bits(out.download()), e = bits(d.download());
             b.insert(b.end(), e.begin(), e.end());
             return b;
         }},
        {"shuffles, width 32",
         [] {
             device_vector<float> in(floats(96, 6)), out(96 * 4);
             device_vector<double> d(96);
             shuffles<<<1, 96>>>(in.get(), out.get(), d.get(), 32);
             EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
             std::vector<unsigned long long> b = bits(out.download()), e = bits(d.download());
             b.insert(b.end(), e.begin(), e.end());
             return b;
         }},
        {"a 2-D block, both modes",
         [] {
             device_vector<int> in(ints(96, 23)), out(96 * 2);
             rows_and_modes<<<1, dim3(16, 6)>>>(in.get(), out.get(), 0);
             rows_and_modes<<<1, dim3(16, 6)>>>(in.get(), out.get() + 96, 1);
             EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
             return bits(out.download());
         }},
        {"votes",
         [] {
             device_vector<int> in(ints(192, 9));
             device_vector<unsigned> out(192 * 7);
             votes<<<3, 64>>>(in.get(), out.get());
             EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
             return bits(out.download());
         }},
        {"active lanes, a partial warp and returns",
         [] {
             const int n = 70;
             device_vector<int> in(ints(n, 11)), out(n * 3);
             active_lanes<<<2, 48>>>(in.get(), n, out.get());
             EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
             return bits(out.download());
         }},
        {"cooperative groups' block barriers",
         [] {
             device_vector<int> in(ints(96, 15)), out(96);
             group_barriers<<<1, 96>>>(in.get(), out.get());
             EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
             return bits(out.download());
         }},
        {"template kernels, two instantiations each",
         [] {
             const std::vector<int> iv = ints(512, 19);
             device_vector<int> in(iv), o64(8), o128(4), shuffled(64);
             tree_reduce_t<64><<<8, 64>>>(in.get(), o64.get());
             tree_reduce_t<128><<<4, 128>>>(in.get(), o128.get());
             shuffle_t<full, 32><<<2, 32>>>(in.get(), shuffled.get());
             std::vector<double> dv(32);
             for (int k = 0; k < 32; ++k) dv[k] = iv[k] * 0.37;
             device_vector<double> din(dv), dout(32);
             device_vector<int> narrow(16);
             shuffle_of_t<double><<<1, 32>>>(din.get(), dout.get());
             shuffle_t<0xffffu, 8><<<1, 16>>>(in.get(), narrow.get());
             const std::vector<unsigned long long> f = bits(narrow.download());
             EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
             std::vector<unsigned long long> b = bits(o64.download()), c = bits(o128.download()),
                                             d = bits(shuffled.download()),
                                             e = bits(dout.download());
             b.insert(b.end(), c.begin(), c.end());
             b.insert(b.end(), d.begin(), d.end());
             b.insert(b.end(), e.begin(), e.end());
             b.insert(b.end(), f.begin(), f.end());
             return b;
         }},
        {"__syncwarp between shared writes",
         [] {
             device_vector<int> in(ints(128, 13)), out(128);
             warp_staged<<<1, 128>>>(in.get(), out.get());
             EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
             return bits(out.download());
         }},
    };
    for (const row& r : rows) {
        const auto got = both_paths(r.run);
        ASSERT_EQ(got.first.size(), got.second.size()) << r.name;
        for (std::size_t k = 0; k < got.first.size(); ++k)
            ASSERT_EQ(got.first[k], got.second[k]) << r.name << ", value " << k;
    }
}

// The values themselves, against sums on the host: a wrong lane rule shared by both paths
// would pass the comparison above.
TEST(RegionsWarp, ShuffleSumsAndActiveMasksAreTheGpusResults) {
    const int n = 1200, blocks = 5;
    const std::vector<int> in = ints(n, 3);
    device_vector<int> din(in), lanes(blocks * 256), total(1);
    EXPECT_EQ(cudaMemset(total.get(), 0, sizeof(int)), cudaSuccess);
    warp_sum<<<blocks, 256>>>(din.get(), n, lanes.get(), total.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> got = lanes.download();
    long long want = 0;
    for (int x : in) want += x;
    EXPECT_EQ(total.download()[0], want);
    for (int w = 0; w < blocks * 8; ++w) {
        int s = 0;
        for (int k = 0; k < 32; ++k) s += w * 32 + k < n ? in[w * 32 + k] : 0;
        EXPECT_EQ(got[w * 32], s) << "warp " << w;
    }
    const int m = 70;
    const std::vector<int> ain = ints(m, 11);
    device_vector<int> da(ain), out(m * 3);
    active_lanes<<<2, 48>>>(da.get(), m, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> a = out.download();
    for (int i = 0; i < m; ++i) {
        const int b = i / 48, t = i % 48, base = b * 48 + t / 32 * 32;
        const int end = std::min(std::min(b * 48 + 48, base + 32), m);
        const unsigned mask = end - base == 32 ? full : (1u << (end - base)) - 1;
        int s = 0;
        for (int k = base; k < end; ++k) s += ain[k];
        EXPECT_EQ((unsigned)a[i * 3], mask) << i;
        EXPECT_EQ(a[i * 3 + 1], s) << i;
        EXPECT_EQ(a[i * 3 + 2], i == base ? ain[i] : ain[i - 1]) << i;
    }
}

// Shuffles whose operands are the block's, on whole warps (the common case the region loops
// move without the lane rules' per-lane work), against the lane rules computed here.
TEST(RegionsWarp, UniformShufflesOfWholeWarpsFollowTheLaneRules) {
    struct row {
        dim3 block;
        int d, width;
    } rows[] = {
        {dim3(64), 0, 32},    {dim3(64), 1, 32},  {dim3(96), 5, 32},  {dim3(64), 16, 32},
        {dim3(64), 31, 32},   {dim3(64), 32, 32}, {dim3(64), 40, 32}, {dim3(64), -1, 32},
        {dim3(16, 4), 3, 32}, {dim3(64), 3, 16},  {dim3(32), 7, 8},
    };
    const int blocks = 2;
    for (const row& r : rows) {
        const int per = (int)(r.block.x * r.block.y), n = per * blocks;
        const std::vector<int> in = ints(n, 41);
        const auto got = both_paths([&] {
            device_vector<int> din(in), out(n * 4);
            device_vector<double> dout(n);
            uniform_shuffles<<<blocks, r.block>>>(din.get(), out.get(), dout.get(), r.d, r.width);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::vector<unsigned long long> b = bits(out.download()), e = bits(dout.download());
            b.insert(b.end(), e.begin(), e.end());
            return b;
        });
        ASSERT_EQ(got.first, got.second) << "d " << r.d << ", width " << r.width;
        // The lane rules within segments of `width` lanes.
        const unsigned w = (unsigned)r.width;
        auto lane_rule = [&](int i, unsigned op, unsigned arg, auto value) {
            const unsigned k = (unsigned)i % 32, seg = k / w * w, in_seg = k - seg;
            const int base = i - (int)k;
            unsigned src = k;
            if (op == 0 && (unsigned long long)in_seg + arg < w) src = k + arg;
            if (op == 1 && in_seg >= arg) src = k - arg;
            if (op == 2 && ((k ^ (arg & 31u)) & ~(w - 1)) <= seg) src = k ^ (arg & 31u);
            if (op == 3) src = seg + arg % w;
            return value(base + (int)src);
        };
        std::vector<unsigned long long> want;
        for (int i = 0; i < n; ++i)
            for (unsigned op = 0; op < 4; ++op)
                want.push_back(
                    bits_of(lane_rule(i, op, (unsigned)r.d, [&](int j) { return in[j]; })));
        for (int i = 0; i < n; ++i) {
            auto half = [&](int j) {
                return lane_rule(j, 0, (unsigned)r.d, [&](int k) { return in[k] * 0.5; });
            };
            want.push_back(bits_of(lane_rule(i, 2, (unsigned)(r.d + 1), half)));
        }
        EXPECT_EQ(got.second, want) << "d " << r.d << ", width " << r.width;
    }
}

TEST(RegionsWarp, CountingBarriersAndDoLoopsGiveTheFiberPathsBits) {
    struct row {
        int n, threads, rounds;
    } rows[] = {{64, 64, 1}, {50, 64, 3}, {33, 40, 4}};
    for (const row& r : rows) {
        const std::vector<int> in = ints(64, 17 + r.n);
        const auto got = both_paths([&] {
            device_vector<int> d(in), o(64 * 3);
            EXPECT_EQ(cudaMemset(o.get(), 0, 64 * 3 * sizeof(int)), cudaSuccess);
            counting<<<1, r.threads>>>(d.get(), r.n, o.get(), r.rounds);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(got.first, got.second) << "n " << r.n << ", rounds " << r.rounds;
        int count = 0, all = 1, any = 0;
        for (int t = 0; t < r.n; ++t) {
            count += in[t] > 0;
            all &= in[t] > -900;
            any |= in[t] > 990;
        }
        for (int t = 0; t < r.n; ++t) {
            EXPECT_EQ(got.second[t * 3], count) << t;
            EXPECT_EQ(got.second[t * 3 + 1], all * 2 + any) << t;
        }
    }
}

TEST(RegionsWarp, RefusedShapesStayCorrectOnFibers) {
    struct row {
        const char* name;
        std::function<void(int*)> run;
        std::function<int(int)> want;
    } rows[] = {
        {"divergent_shuffle", [](int* o) { divergent_shuffle<<<1, 32>>>(o); },
         [](int t) { return t < 15 ? t + 1 : t; }},
        {"two_shuffles", [](int* o) { two_shuffles<<<1, 32>>>(o); },
         [](int t) { return (t ^ 1) + (t ^ 2); }},
        {"short_circuit", [](int* o) { short_circuit<<<1, 32>>>(o, 1); }, [](int) { return 1; }},
        {"operand_effect", [](int* o) { operand_effect<<<1, 32>>>(o); },
         [](int t) { return t + 1; }},
        {"counted_loop", [](int* o) { counted_loop<<<1, 32>>>(o); }, [](int) { return 3; }},
        {"tile_barrier", [](int* o) { tile_barrier<<<1, 32>>>(o); }, [](int t) { return 31 - t; }},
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
}

// A full mask over lanes that do not exist or have returned: each path, in a child of its own
// (a stopped grid may leave the device unusable), reports what it printed and the code.
void refused_mask(bool regions, int which) {
    orvcuda::cpurt::detail::set_region_kernels_enabled(regions);
    int *in = nullptr, *out = nullptr;
    if (cudaMallocHost(&in, 64 * sizeof(int)) != cudaSuccess ||
        cudaMallocHost(&out, 64 * sizeof(int)) != cudaSuccess)
        std::_Exit(2);
    for (int t = 0; t < 64; ++t) in[t] = t;
    cudaError_t code = cudaSuccess;
    const std::string printed = orvtest::capture_stdout([&] {
        if (which == 0)
            full_mask_partial_warp<<<1, 48>>>(in, out);
        else
            full_mask_returned<<<1, 32>>>(in, out);
        code = cudaDeviceSynchronize();
    });
    std::fprintf(stderr, "printed: %s|code %d\n", printed.c_str(), (int)code);
    std::_Exit(0);
}

TEST(RegionsWarpDeathTest, MasksOverMissingLanesStopAsOnFibers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string code = "\\|code " + std::to_string((int)cudaErrorLaunchFailure);
    const std::string missing =
        "warp 1 of block \\(0,0,0\\): mask 0xffffffff names lanes 16-31, which do not exist[^\n]*"
        "lane 0 at __shfl_down_sync\\)\n" +
        code;
    const std::string returned =
        "warp 0 of block \\(0,0,0\\): mask 0xffffffff names lane 5, which has returned[^\n]*\n" +
        code;
    for (bool regions : {false, true}) {
        EXPECT_EXIT(refused_mask(regions, 0), testing::ExitedWithCode(0), missing) << regions;
        EXPECT_EXIT(refused_mask(regions, 1), testing::ExitedWithCode(0), returned) << regions;
    }
}
