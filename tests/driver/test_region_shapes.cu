// Kernel shapes common in CUDA programs that the block compiler takes: a static tile's
// exchanges, counting barriers in conditions, switch around barriers, two warp primitives in
// one statement. Each kernel runs on the fibers and as region loops in one process and must
// give the same bits (and the values a GPU gives); the shapes it cannot prove stay on fibers.
#include "region_paths.hpp"

#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using orvtest::bits;
using orvtest::both_paths;
using orvtest::compiled;
using orvtest::device_vector;
using orvtest::floats;
using orvtest::ints;
using orvtest::mix;

namespace cg = cooperative_groups;

namespace {

constexpr unsigned full = 0xffffffffu;

// -- Tiles of every size: each exchange, into a row of eight values per tile size --
__global__ void tile_exchanges(const int* in, int* out, unsigned d, int src) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<32> t32 = cg::tiled_partition<32>(block);
    cg::thread_block_tile<16> t16 = cg::tiled_partition<16>(block);
    auto t8 = cg::tiled_partition<8>(block);
    auto t4 = cg::tiled_partition<4>(block);
    cg::thread_block_tile<2> t2 = cg::tiled_partition<2>(cg::this_thread_block());
    cg::thread_block_tile<1> t1 = cg::tiled_partition<1>(block);
    const unsigned r = block.thread_rank();
    const int v = in[blockIdx.x * block.size() + r];
    int* o = out + (blockIdx.x * block.size() + r) * 48;
    o[0] = t32.shfl_down(v, d);
    o[1] = t32.shfl_up(v, d);
    o[2] = t32.shfl_xor(v, d);
    o[3] = t32.shfl(v, src);
    o[4] = (int)t32.ballot(v > 0);
    o[5] = t32.any(v > 900);
    o[6] = t32.all(v > -990);
    o[7] = (int)t32.thread_rank() + 100 * (int)t32.size();
    o[8] = t16.shfl_down(v, d);
    o[9] = t16.shfl_up(v, d);
    o[10] = t16.shfl_xor(v, d);
    o[11] = t16.shfl(v, src);
    o[12] = (int)t16.ballot(v > 0);
    o[13] = t16.any(v > 900);
    o[14] = t16.all(v > -990);
    o[15] = (int)t16.thread_rank() + 100 * (int)t16.num_threads();
    o[16] = t8.shfl_down(v, d);
    o[17] = t8.shfl_up(v, d);
    o[18] = t8.shfl_xor(v, d);
    o[19] = t8.shfl(v, src);
    o[20] = (int)t8.ballot(v > 0);
    o[21] = t8.any(v > 900);
    o[22] = t8.all(v > -990);
    o[23] = (int)t8.thread_rank() + 100 * (int)t8.size();
    o[24] = t4.shfl_down(v, d);
    o[25] = t4.shfl_up(v, d);
    o[26] = t4.shfl_xor(v, d);
    o[27] = t4.shfl(v, src);
    o[28] = (int)t4.ballot(v > 0);
    o[29] = t4.any(v > 900);
    o[30] = t4.all(v > -990);
    o[31] = (int)t4.thread_rank() + 100 * (int)t4.size();
    o[32] = t2.shfl_down(v, d);
    o[33] = t2.shfl_up(v, d);
    o[34] = t2.shfl_xor(v, d);
    o[35] = t2.shfl(v, src);
    o[36] = (int)t2.ballot(v > 0);
    o[37] = t2.any(v > 900);
    o[38] = t2.all(v > -990);
    o[39] = (int)t2.thread_rank() + 100 * (int)t2.size();
    o[40] = t1.shfl_down(v, d);
    o[41] = t1.shfl_up(v, d);
    o[42] = t1.shfl_xor(v, d);
    o[43] = t1.shfl(v, src);
    o[44] = (int)t1.ballot(v > 0);
    o[45] = t1.any(v > 900);
    o[46] = t1.all(v > -990);
    t1.sync();
    t8.sync();
    o[47] = (int)t1.thread_rank() + 100 * (int)t1.size();
}

// The common warp reduction through a tile, of floats (order-fixed: the same bits on a GPU),
// then one atomic per tile after the tile's sync.
__global__ void tile_reduce(const float* in, int n, float* lanes, float* sums) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    float v = i < n ? in[i] : 0.0f;
    for (int d = 16; d > 0; d /= 2) v += warp.shfl_down(v, d);
    warp.sync();
    lanes[i] = v;
    if (warp.thread_rank() == 0) sums[i / 32] = v;
}

// A butterfly over tiles of 8 of doubles: every lane of a tile ends with its tile's sum.
__global__ void tile_butterfly(const double* in, double* out) {
    auto tile = cg::tiled_partition<8>(cg::this_thread_block());
    double v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (unsigned k = tile.size() / 2; k > 0; k /= 2) v += tile.shfl_xor(v, k);
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}

// The library's reductions over tiles: each the butterfly of the tile's exchanges.
__global__ void group_reductions(const float* in, float* sums, int* out) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
    auto t16 = cg::tiled_partition<16>(block);
    auto t4 = cg::tiled_partition<4>(block);
    const unsigned i = blockIdx.x * block.size() + block.thread_rank();
    const float v = in[i];
    const float s = cg::reduce(warp, v, cg::plus<float>());
    const int k = (int)(v * 100.0f);
    int* o = out + i * 4;
    o[0] = cg::reduce(t4, k, cg::greater<int>());
    o[1] = cg::reduce(t16, k, cg::less<int>()) - 1;
    o[2] = (int)cg::reduce(t16, (unsigned)k, cg::bit_xor<unsigned>());
    o[3] = cg::reduce(t4, k, cg::plus<int>()) + cg::reduce(t4, k & 0xff, cg::bit_or<int>());
    sums[i] = s;
}

// -- Tiles that stay on fibers, and why --

// A tile's group rank reads the tile's own state.
__global__ void tile_meta_rank(int* out) {
    cg::thread_block_tile<8> t = cg::tiled_partition<8>(cg::this_thread_block());
    const int v = t.shfl_down((int)threadIdx.x, 1);
    out[threadIdx.x] = v + 100 * (int)t.meta_group_rank();
}

// A shuffle of a type the warp primitives do not take (the tile moves it in words).
struct pair16 {
    short a, b;
};
__global__ void tile_struct_shuffle(int* out) {
    cg::thread_block_tile<32> t = cg::tiled_partition<32>(cg::this_thread_block());
    pair16 p{(short)threadIdx.x, (short)(2 * threadIdx.x)};
    p = t.shfl_xor(p, 1);
    out[threadIdx.x] = p.a + 1000 * p.b;
}

// -- Counting barriers in conditions: an if with an else, a while loop and a do loop, with
// threads that returned before them (they do not count) --
__global__ void counted_conditions(const int* in, int n, int* out, int k) {
    __shared__ int s[128];
    const int t = threadIdx.x;
    if (t >= n) return;
    const int x = in[t];
    s[t] = x;
    if (__syncthreads_count(x > 0) > k) {
        __syncthreads();
        out[t * 3] = s[(t + 1) % n];
    } else
        out[t * 3] = -x;
    int left = x & 7;
    int rounds = 0;
    while (__syncthreads_or(left > 0)) {
        if (left > 0) s[t] += left;
        --left;
        ++rounds;
    }
    int r = 0;
    do {
        r += 2;
    } while (!__syncthreads_and(r > (x & 15)));
    out[t * 3 + 1] = rounds * 100 + r;
    __syncthreads();
    out[t * 3 + 2] = s[t];
}

// -- Two warp primitives in one statement: temporaries in order --
__global__ void two_in_one(const int* in, int* out, float* fout, int d) {
    const int t = blockIdx.x * blockDim.x + threadIdx.x;
    const int x = in[t];
    const int a0 = __shfl_down_sync(full, x, 1) + __shfl_down_sync(full, x * 3, 2);
    int a = a0;
    a += __shfl_xor_sync(full, a, d) * __shfl_up_sync(full, x, d);
    const unsigned b = __ballot_sync(full, x > 0) ^ __ballot_sync(full, a > 0);
    float f = (float)x * 0.25f;
    f = __shfl_sync(full, f, 3) - __shfl_xor_sync(full, f, 5) + f;
    auto w = cg::tiled_partition<16>(cg::this_thread_block());
    const int c = w.shfl_down(x, 1) + __reduce_add_sync(full, x) + w.shfl_xor(a, 3);
    int* o = out + t * 4;
    o[0] = a0;
    o[1] = a;
    o[2] = (int)b;
    o[3] = c;
    fout[t] = f;
}

// -- switch on a uniform value around barriers: cases with barriers, several labels, falling
// through, a default in the middle, a return --
enum class stage { load, twice, mirror, quit };
__global__ void switched(const int* in, int* out, int mode, stage how) {
    __shared__ int s[128];
    const int t = threadIdx.x;
    int v = in[blockIdx.x * blockDim.x + t];
    switch (mode) {
        case 0:
            s[t] = v;
            __syncthreads();
            v = s[blockDim.x - 1 - t];
            break;
        case 1:
        case 2:
            v += mode;
            [[fallthrough]];
        default:
            v *= 3;
            [[fallthrough]];
        case 7:
            s[t] = v;
            __syncthreads();
            v += s[(t + 1) % blockDim.x];
            break;
        case 9:
            if (t == 5) return;
    }
    switch (how) {
        case stage::twice:
            v *= 2;
            [[fallthrough]];
        case stage::mirror:
            __syncthreads();
            s[t] = v;
            __syncthreads();
            v -= s[blockDim.x - 1 - t];
            break;
        case stage::quit:
            return;
        case stage::load:
            break;
    }
    out[blockIdx.x * blockDim.x + t] = v;
}

// -- Shapes that stay on fibers --

// A break that only some passes take leaves the switch: it cannot become an if-chain.
__global__ void switch_inner_break(int* out, int mode) {
    __shared__ int s[32];
    int v = (int)threadIdx.x;
    switch (mode) {
        case 1:
            s[threadIdx.x] = v;
            __syncthreads();
            if (mode > 0) break;
            v = 0;
            [[fallthrough]];
        default:
            v = s[31 - threadIdx.x] + 100;
    }
    out[threadIdx.x] = v;
}

// A switch on the thread's own value around a barrier.
__global__ void switch_on_thread(int* out) {
    __shared__ int s[32];
    switch (threadIdx.x % 2) {
        case 0:
            s[threadIdx.x] = 1;
            __syncthreads();
            break;
        default:
            s[threadIdx.x] = 2;
            __syncthreads();
    }
    out[threadIdx.x] = s[31 - threadIdx.x];
}

// A counting barrier that && may skip: the condition cannot be split.
__global__ void skipped_count(int* out, int k) {
    __shared__ int s[32];
    s[threadIdx.x] = (int)threadIdx.x;
    if (k > 0 && __syncthreads_or(threadIdx.x == 3)) {
        __syncthreads();
        out[threadIdx.x] = s[31 - threadIdx.x];
    } else {
        out[threadIdx.x] = -1;
    }
}

// A do loop whose continue would skip the condition's barrier.
__global__ void do_continue(int* out) {
    int r = 0;
    do {
        ++r;
        if (r == 2) continue;
        r += 0;
    } while (__syncthreads_or(r < (int)threadIdx.x % 5));
    out[threadIdx.x] = r;
}

// A do loop whose body declares a local the condition's name would find in the body's scope:
// the condition cannot move into it.
__global__ void do_shadowed(int* out) {
    int n = 0;
    const int limit = (int)threadIdx.x % 3 + 1;
    do {
        const int limit = 0;
        n += 1 + limit;
    } while (__syncthreads_or(n < limit));
    out[threadIdx.x] = n;
}

// One exchange inside another's operand.
__global__ void nested_exchange(int* out) {
    const int v = (int)threadIdx.x;
    out[threadIdx.x] = __shfl_sync(full, __shfl_xor_sync(full, v, 1), 2);
}

// -- Locals of a template parameter's type kept across barriers: per thread where the type is
// plain data, on fibers for the other instantiations --
template <class T, int N>
__global__ void mirror_t(const T* in, T* out) {
    __shared__ T s[N];
    const T mine = in[blockIdx.x * N + threadIdx.x] * 2;
    T acc = mine;
    s[threadIdx.x] = mine;
    __syncthreads();
    for (int k = 1; k < N; k *= 2) {
        const T other = s[(threadIdx.x + k) % N];
        __syncthreads();
        acc = acc - other;
        s[threadIdx.x] = acc;
        __syncthreads();
    }
    out[blockIdx.x * N + threadIdx.x] = acc - mine;
}
struct counted {  // not plain data: a constructor of its own
    int v;
    counted() : v(0) {}
    counted(int x) : v(x) {}
    counted operator*(int k) const { return counted(v * k); }
    counted operator-(const counted& o) const { return counted(v - o.v); }
};

// A warp reduction of a template parameter's type: its result's type is not known before the
// instantiation, so the block function could not spell it.
template <class T>
__global__ void reduce_of_t(const T* in, int* out) {
    const int r = __reduce_add_sync(full, in[threadIdx.x]);
    out[threadIdx.x] = r;
}

// -- Statements whose value is `c ? a : b` with c a range of x: the threads in the range
// evaluate only a, the others only b --

// A tree's first step (`s[t] = c ? a : b;`, the index a local of the region).
__global__ void select_store(const int* in, int n, int* out) {
    __shared__ int s[256];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = i < n ? in[i] : -7 - t;
    __syncthreads();
    out[blockIdx.x * blockDim.x + t] = s[blockDim.x - 1 - t] * 3 + s[t];
}

// The same with arms that read no memory.
__global__ void select_values(int n, int* out) {
    __shared__ int s[256];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = i < n ? i * 3 : -1 - t;
    __syncthreads();
    out[i] = s[blockDim.x - 1 - t] * 7 + s[t];
}

// A kept float (`T v = c ? a : b;`), then `v += c ? a : b;` and `w = c ? a : b;` on a range
// given by the caller.
__global__ void select_kept(const float* in, int n, int lo, int hi, float* out) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    float v = i < n ? in[i] : 0.25f;
    float w = 1.0f;
    __syncthreads();
    v += (int)threadIdx.x >= lo && (int)threadIdx.x < hi ? in[i % n] * 0.5f : -v;
    __syncthreads();
    w = threadIdx.x < (unsigned)hi ? v * 2.0f : w - v;
    __syncthreads();
    out[i] = v + w;
}

// A 2-D block: the condition's terms on x alone and on y alone.
__global__ void select_2d(const int* in, int w, int h, int* out) {
    __shared__ int tile[8][16];
    const int tx = threadIdx.x, ty = threadIdx.y;
    const int x = blockIdx.x * blockDim.x + tx, y = blockIdx.y * blockDim.y + ty;
    tile[ty][tx] = x < w && y < h ? in[y * w + x] : -1 - tx;
    __syncthreads();
    out[y * (int)(gridDim.x * blockDim.x) + x] = tile[ty][blockDim.x - 1 - tx] * 5 + tile[ty][tx];
}

// An unsigned index (the loops count unsigned) and doubles.
__global__ void select_unsigned(const double* in, unsigned n, double* out) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    double v = i < n ? in[i] * 3.0 : -1.5;
    __syncthreads();
    out[i] = v;
}

// A condition whose x are not one run: the region runs as written.
__global__ void select_scattered(const int* in, int* out) {
    __shared__ int s[64];
    const int t = threadIdx.x;
    s[t] = (t & 2) != 0 ? in[t] : -in[t];
    __syncthreads();
    out[t] = s[63 - t];
}

}  // namespace

TEST(RegionShapes, KernelsTakeThePathTheirShapesAllow) {
    const std::vector<orvtest::path_row> rows = {
        {"tile_exchanges", (const void*)&tile_exchanges, true},
        {"tile_reduce", (const void*)&tile_reduce, true},
        {"tile_butterfly", (const void*)&tile_butterfly, true},
        {"group_reductions", (const void*)&group_reductions, true},
        {"tile_meta_rank", (const void*)&tile_meta_rank, false},
        {"tile_struct_shuffle", (const void*)&tile_struct_shuffle, false},
        {"counted_conditions", (const void*)&counted_conditions, true},
        {"two_in_one", (const void*)&two_in_one, true},
        {"skipped_count", (const void*)&skipped_count, false},
        {"do_continue", (const void*)&do_continue, false},
        {"nested_exchange", (const void*)&nested_exchange, false},
        {"do_shadowed", (const void*)&do_shadowed, false},
        {"switched", (const void*)&switched, true},
        {"mirror_t<double, 32>", (const void*)&mirror_t<double, 32>, true},
        {"mirror_t<int, 64>", (const void*)&mirror_t<int, 64>, true},
        {"mirror_t<counted, 32>", (const void*)&mirror_t<counted, 32>, false},
        {"reduce_of_t<int>", (const void*)&reduce_of_t<int>, false},
        {"switch_inner_break", (const void*)&switch_inner_break, false},
        {"switch_on_thread", (const void*)&switch_on_thread, false},
        {"select_store", (const void*)&select_store, true},
        {"select_values", (const void*)&select_values, true},
        {"select_kept", (const void*)&select_kept, true},
        {"select_2d", (const void*)&select_2d, true},
        {"select_unsigned", (const void*)&select_unsigned, true},
        {"select_scattered", (const void*)&select_scattered, true},
    };
    orvtest::expect_paths(rows);
}

// Every exchange of tiles of 32 down to 1 lanes, with the tile's lane rules computed here: a
// tile of N is a shuffle of width N over the tile's own lanes, its ballot counted from the
// tile's first lane.
TEST(RegionShapes, TileExchangesFollowTheTilesLaneRules) {
    struct row {
        dim3 block;
        int blocks;
        unsigned d;
        int src;
    } rows[] = {
        {dim3(64), 2, 1, 0},       {dim3(64), 1, 3, 5},    {dim3(96), 2, 16, 31},
        {dim3(32), 3, 0, -1},      {dim3(16, 4), 1, 2, 9}, {dim3(64), 1, 40, 17},
        {dim3(32, 2, 2), 1, 5, 2},
    };
    for (const row& r : rows) {
        const int per = (int)(r.block.x * r.block.y * r.block.z), n = per * r.blocks;
        const std::vector<int> in = ints(n, 71 + r.d);
        const auto got = both_paths([&] {
            device_vector<int> din(in), out(n * 48);
            tile_exchanges<<<r.blocks, r.block>>>(din.get(), out.get(), r.d, r.src);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return out.download();
        });
        ASSERT_EQ(got.first, got.second) << "d " << r.d << ", src " << r.src;
        for (int i = 0; i < n; ++i) {
            const unsigned lane = (unsigned)i % 32;
            for (unsigned k = 0; k < 6; ++k) {
                const unsigned w = 32u >> k, seg = lane / w * w, in_seg = lane - seg;
                const int base = i - (int)lane;
                const unsigned down = (unsigned long long)in_seg + r.d < w ? lane + r.d : lane;
                const unsigned up = in_seg >= r.d ? lane - r.d : lane;
                const unsigned x = lane ^ (r.d & 31u);
                // A source outside the tile is not in its mask: a GPU leaves that undefined.
                const bool xo = (x & ~(w - 1)) == seg;
                const unsigned sh = seg + (unsigned)r.src % w;
                unsigned ballot = 0;
                bool any = false, all = true;
                for (unsigned l = 0; l < w; ++l) {
                    const int o = in[base + (int)(seg + l)];
                    ballot |= (o > 0 ? 1u : 0u) << l;
                    any = any || o > 900;
                    all = all && o > -990;
                }
                const int* g = &got.second[(std::size_t)i * 48 + k * 8];
                const std::string at = "thread " + std::to_string(i) + ", tile " +
                                       std::to_string(w) + ", d " + std::to_string(r.d);
                EXPECT_EQ(g[0], in[base + (int)down]) << at;
                EXPECT_EQ(g[1], in[base + (int)up]) << at;
                if (xo) {
                    EXPECT_EQ(g[2], in[base + (int)x]) << at;
                }
                EXPECT_EQ(g[3], in[base + (int)sh]) << at;
                EXPECT_EQ((unsigned)g[4], ballot) << at;
                EXPECT_EQ(g[5], any ? 1 : 0) << at;
                EXPECT_EQ(g[6], all ? 1 : 0) << at;
                EXPECT_EQ(g[7], (int)in_seg + 100 * (int)w) << at;
            }
        }
    }
}

TEST(RegionShapes, TileReductionsGiveTheFiberPathsBits) {
    struct row {
        int n, blocks, threads;
    } rows[] = {{1000, 4, 256}, {64, 1, 64}, {200, 3, 96}};
    for (const row& r : rows) {
        const int total = r.blocks * r.threads;
        const std::vector<float> in = floats(r.n, 9 + r.n);
        std::vector<double> dv(total);
        for (int k = 0; k < total; ++k) dv[k] = in[k % r.n] * 0.37;
        const auto got = both_paths([&] {
            device_vector<float> din(in), lanes(total), sums(total / 32);
            device_vector<double> dd(dv), dout(total);
            tile_reduce<<<r.blocks, r.threads>>>(din.get(), r.n, lanes.get(), sums.get());
            tile_butterfly<<<r.blocks, r.threads>>>(dd.get(), dout.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::vector<unsigned long long> b = bits(lanes.download()), s = bits(sums.download()),
                                            e = bits(dout.download());
            b.insert(b.end(), s.begin(), s.end());
            b.insert(b.end(), e.begin(), e.end());
            return b;
        });
        ASSERT_EQ(got.first, got.second) << "n " << r.n;
        // The sums a GPU gives: the same tree of additions.
        for (int w = 0; w < total / 32; ++w) {
            float lane[32];
            for (int k = 0; k < 32; ++k) lane[k] = w * 32 + k < r.n ? in[w * 32 + k] : 0.0f;
            for (int d = 16; d > 0; d /= 2)
                for (int k = 0; k < 32; ++k)
                    if (k + d < 32) lane[k] += lane[k + d];
            EXPECT_EQ(got.second[(std::size_t)total + w], orvtest::bits_of(lane[0])) << w;
        }
    }
}

TEST(RegionShapes, GroupReductionsAreTheTilesButterflies) {
    const int blocks = 2, threads = 96, n = blocks * threads;
    const std::vector<float> in = floats(n, 211);
    const auto got = both_paths([&] {
        device_vector<float> din(in), sums(n);
        device_vector<int> out(n * 4);
        group_reductions<<<blocks, threads>>>(din.get(), sums.get(), out.get());
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<unsigned long long> b = bits(sums.download()), o = bits(out.download());
        b.insert(b.end(), o.begin(), o.end());
        return b;
    });
    ASSERT_EQ(got.first, got.second);
    for (int i = 0; i < n; ++i) {
        // The butterfly's sum, as each lane of the warp computes it.
        std::vector<float> lane(32);
        const int base = i / 32 * 32;
        for (int k = 0; k < 32; ++k) lane[k] = in[base + k];
        for (int d = 16; d > 0; d /= 2) {
            const std::vector<float> was = lane;
            for (int k = 0; k < 32; ++k) lane[k] = was[k] + was[k ^ d];
        }
        EXPECT_EQ(got.second[i], orvtest::bits_of(lane[i % 32])) << i;
        auto tile = [&](int w, auto f, auto start) {
            auto r = start;
            for (int k = i / w * w; k < i / w * w + w; ++k) r = f(r, (int)(in[k] * 100.0f));
            return r;
        };
        const int* o = nullptr;
        std::vector<int> row(4);
        for (int k = 0; k < 4; ++k) row[k] = (int)got.second[(std::size_t)n + i * 4 + k];
        o = row.data();
        EXPECT_EQ(o[0], tile(
                            4, [](int a, int b) { return std::max(a, b); }, -(1 << 30)))
            << i;
        EXPECT_EQ(o[1], tile(
                            16, [](int a, int b) { return std::min(a, b); }, 1 << 30) -
                            1)
            << i;
        EXPECT_EQ((unsigned)o[2], tile(
                                      16, [](unsigned a, int b) { return a ^ (unsigned)b; }, 0u))
            << i;
        EXPECT_EQ(o[3], tile(
                            4, [](int a, int b) { return a + b; }, 0) +
                            tile(
                                4, [](int a, int b) { return a | (b & 0xff); }, 0))
            << i;
    }
}

TEST(RegionShapes, RefusedShapesStayCorrectOnFibers) {
    struct row {
        const char* name;
        std::function<void(int*)> run;
        std::function<int(int)> want;
    } rows[] = {
        {"tile_meta_rank", [](int* o) { tile_meta_rank<<<1, 32>>>(o); },
         [](int t) { return (t % 8 == 7 ? t : t + 1) + 100 * (t / 8); }},
        {"tile_struct_shuffle", [](int* o) { tile_struct_shuffle<<<1, 32>>>(o); },
         [](int t) { return (t ^ 1) + 2000 * (t ^ 1); }},
        {"skipped_count, k 1", [](int* o) { skipped_count<<<1, 32>>>(o, 1); },
         [](int t) { return 31 - t; }},
        {"skipped_count, k 0", [](int* o) { skipped_count<<<1, 32>>>(o, 0); },
         [](int) { return -1; }},
        {"do_continue", [](int* o) { do_continue<<<1, 32>>>(o); }, [](int) { return 4; }},
        {"nested_exchange", [](int* o) { nested_exchange<<<1, 32>>>(o); },
         [](int t) { return 2 ^ 1 ^ (t & 0); }},
        {"switch_inner_break", [](int* o) { switch_inner_break<<<1, 32>>>(o, 1); },
         [](int t) { return t; }},
        {"do_shadowed", [](int* o) { do_shadowed<<<1, 32>>>(o); }, [](int) { return 3; }},
        {"switch_on_thread", [](int* o) { switch_on_thread<<<1, 32>>>(o); },
         [](int t) { return (31 - t) % 2 == 0 ? 1 : 2; }},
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

TEST(RegionShapes, CountingBarriersInConditionsGiveTheBlocksCounts) {
    struct row {
        int n, threads, k;
    } rows[] = {{64, 64, 10}, {64, 64, 60}, {50, 64, 20}, {97, 128, 0}, {1, 32, 0}};
    for (const row& r : rows) {
        const std::vector<int> in = ints(128, 31 + r.n + r.k);
        const auto got = both_paths([&] {
            device_vector<int> d(in), o(128 * 3);
            EXPECT_EQ(cudaMemset(o.get(), 0, 128 * 3 * sizeof(int)), cudaSuccess);
            counted_conditions<<<1, r.threads>>>(d.get(), r.n, o.get(), r.k);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        ASSERT_EQ(got.first, got.second) << "n " << r.n << ", k " << r.k;
        int count = 0, rounds = 0, top = 0;
        for (int t = 0; t < r.n; ++t) {
            count += in[t] > 0;
            rounds = std::max(rounds, in[t] & 7);
            top = std::max(top, in[t] & 15);
        }
        const int steps = top / 2 + 1;
        for (int t = 0; t < r.n; ++t) {
            const int l = in[t] & 7;
            EXPECT_EQ(got.second[t * 3], count > r.k ? in[(t + 1) % r.n] : -in[t]) << t;
            EXPECT_EQ(got.second[t * 3 + 1], rounds * 100 + 2 * steps) << t;
            EXPECT_EQ(got.second[t * 3 + 2], in[t] + l * (l + 1) / 2) << t;
        }
    }
}

TEST(RegionShapes, TwoExchangesInOneStatementGiveTheFiberPathsBits) {
    struct row {
        int blocks, threads, d;
    } rows[] = {{2, 64, 1}, {1, 96, 7}, {3, 32, 16}, {1, 64, 0}};
    for (const row& r : rows) {
        const int n = r.blocks * r.threads;
        const std::vector<int> in = ints(n, 53 + r.d);
        const auto got = both_paths([&] {
            device_vector<int> d(in), o(n * 4);
            device_vector<float> f(n);
            two_in_one<<<r.blocks, r.threads>>>(d.get(), o.get(), f.get(), r.d);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::vector<unsigned long long> b = bits(o.download()), e = bits(f.download());
            b.insert(b.end(), e.begin(), e.end());
            return b;
        });
        ASSERT_EQ(got.first, got.second) << "d " << r.d;
        for (int t = 0; t < n; ++t) {
            const int lane = t % 32, base = t - lane;
            const int one = lane + 1 < 32 ? in[t + 1] : in[t];
            const int two = lane + 2 < 32 ? 3 * in[t + 2] : 3 * in[t];
            EXPECT_EQ((int)got.second[(std::size_t)t * 4], one + two) << t;
            int sum = 0;
            for (int k = 0; k < 32; ++k) sum += in[base + k];
            const int down = lane % 16 + 1 < 16 ? in[t + 1] : in[t];
            const int c = (int)got.second[(std::size_t)t * 4 + 3];
            // The tile's xor reads the other lane's a, which the value alone cannot show.
            EXPECT_EQ(c - (int)got.second[(std::size_t)(base + (lane ^ 3)) * 4 + 1], down + sum)
                << t;
        }
    }
}

TEST(RegionShapes, SwitchAroundBarriersKeepsItsCasesAndFallingThrough) {
    struct row {
        int mode;
        stage how;
    } rows[] = {{0, stage::load},  {1, stage::twice}, {2, stage::mirror}, {3, stage::load},
                {7, stage::twice}, {9, stage::load},  {9, stage::quit},   {-4, stage::mirror}};
    const int blocks = 2, threads = 64, n = blocks * threads;
    const std::vector<int> in = ints(n, 97);
    for (const row& r : rows) {
        const auto got = both_paths([&] {
            device_vector<int> d(in), o(n);
            EXPECT_EQ(cudaMemset(o.get(), 0, n * sizeof(int)), cudaSuccess);
            switched<<<blocks, threads>>>(d.get(), o.get(), r.mode, r.how);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        ASSERT_EQ(got.first, got.second) << "mode " << r.mode;
        std::vector<int> v(n), want(n, 0);
        for (int b = 0; b < blocks; ++b) {
            const int* x = &in[b * threads];
            int* y = &v[b * threads];
            for (int t = 0; t < threads; ++t) {
                if (r.mode == 0)
                    y[t] = x[threads - 1 - t];
                else if (r.mode == 9)
                    y[t] = x[t];
                else
                    y[t] =
                        (x[t] + (r.mode == 1 || r.mode == 2 ? r.mode : 0)) * (r.mode == 7 ? 1 : 3);
            }
            if (r.mode != 0 && r.mode != 9) {
                std::vector<int> s(y, y + threads);
                for (int t = 0; t < threads; ++t) y[t] += s[(t + 1) % threads];
            }
            if (r.how == stage::twice)
                for (int t = 0; t < threads; ++t) y[t] *= 2;
            if (r.how == stage::twice || r.how == stage::mirror) {
                std::vector<int> s(y, y + threads);
                for (int t = 0; t < threads; ++t) y[t] -= s[threads - 1 - t];
            }
            for (int t = 0; t < threads; ++t)
                if (r.how != stage::quit && !(r.mode == 9 && t == 5)) want[b * threads + t] = y[t];
        }
        EXPECT_EQ(got.second, want) << "mode " << r.mode;
    }
}

TEST(RegionShapes, KeptLocalsOfATemplateParametersTypeGiveTheFiberPathsBits) {
    const int blocks = 3;
    const std::vector<int> iv = ints(blocks * 64, 113);
    std::vector<double> dv(blocks * 32);
    std::vector<counted> cv(blocks * 32);
    for (int k = 0; k < blocks * 32; ++k) {
        dv[k] = iv[k] * 0.37;
        cv[k] = counted(iv[k]);
    }
    const auto got = both_paths([&] {
        device_vector<int> di(iv), io(iv.size()), ro(32);
        device_vector<double> dd(dv), dout(dv.size());
        device_vector<counted> dc(cv), cout(cv.size());
        mirror_t<double, 32><<<blocks, 32>>>(dd.get(), dout.get());
        mirror_t<int, 64><<<blocks, 64>>>(di.get(), io.get());
        mirror_t<counted, 32><<<blocks, 32>>>(dc.get(), cout.get());
        reduce_of_t<int><<<1, 32>>>(di.get(), ro.get());
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<unsigned long long> b = bits(dout.download()), i = bits(io.download()),
                                        r = bits(ro.download());
        for (const counted& c : cout.download()) b.push_back((unsigned)c.v);
        b.insert(b.end(), i.begin(), i.end());
        b.insert(b.end(), r.begin(), r.end());
        return b;
    });
    ASSERT_EQ(got.first, got.second);
    // The int instantiation against the same rounds on the host.
    for (int b = 0; b < blocks; ++b) {
        std::vector<int> s(64), acc(64), mine(64);
        for (int t = 0; t < 64; ++t) s[t] = acc[t] = mine[t] = iv[b * 64 + t] * 2;
        for (int k = 1; k < 64; k *= 2) {
            const std::vector<int> before = s;
            for (int t = 0; t < 64; ++t) s[t] = acc[t] = acc[t] - before[(t + k) % 64];
        }
        for (int t = 0; t < 64; ++t)
            EXPECT_EQ((int)got.second[(std::size_t)blocks * 64 + b * 64 + t], acc[t] - mine[t])
                << b << " " << t;
    }
    int sum = 0;
    for (int t = 0; t < 32; ++t) sum += iv[t];
    EXPECT_EQ((int)got.second.back(), sum);
}

// n short of the grid (a partial last block, a block with no thread in range), ranges empty,
// full and inside the block: both paths, and the values the kernels' arms give.
TEST(RegionShapes, RangeConditionalsEvaluateOneArmPerThread) {
    struct row {
        int blocks, threads, n, lo, hi;
    } rows[] = {{4, 256, 1000, 5, 20}, {3, 256, 768, 0, 256}, {2, 128, 100, 30, 10},
                {3, 96, 250, -3, 500}, {1, 32, 1, 31, 32},    {5, 64, 257, 0, 0}};
    for (const row& r : rows) {
        const int total = r.blocks * r.threads;
        const std::vector<int> in = ints(r.n, 17 + r.n);
        const std::vector<float> fin = floats(r.n, 5 + r.n);
        std::vector<double> din(r.n);
        for (int k = 0; k < r.n; ++k) din[k] = in[k] * 0.125;
        const auto got = both_paths([&] {
            device_vector<int> di(in), io(total), vo(total);
            device_vector<float> df(fin), fo(total);
            device_vector<double> dd(din), dout(total);
            select_store<<<r.blocks, r.threads>>>(di.get(), r.n, io.get());
            select_values<<<r.blocks, r.threads>>>(r.n, vo.get());
            select_kept<<<r.blocks, r.threads>>>(df.get(), r.n, r.lo, r.hi, fo.get());
            select_unsigned<<<r.blocks, r.threads>>>(dd.get(), (unsigned)r.n, dout.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::vector<unsigned long long> b = bits(io.download()), f = bits(fo.download()),
                                            d = bits(dout.download()), v = bits(vo.download());
            b.insert(b.end(), f.begin(), f.end());
            b.insert(b.end(), d.begin(), d.end());
            b.insert(b.end(), v.begin(), v.end());
            return b;
        });
        const std::string at = "n " + std::to_string(r.n) + ", range " + std::to_string(r.lo) +
                               ".." + std::to_string(r.hi);
        ASSERT_EQ(got.first, got.second) << at;
        for (int i = 0; i < total; ++i) {
            const int t = i % r.threads, m = i - t + r.threads - 1 - t;
            auto s = [&](int k) { return k < r.n ? in[k] : -7 - k % r.threads; };
            EXPECT_EQ((int)got.second[i], s(m) * 3 + s(i)) << at << ", thread " << i;
            float v = i < r.n ? fin[i] : 0.25f;
            v += t >= r.lo && t < r.hi ? fin[i % r.n] * 0.5f : -v;
            const float w = t < r.hi ? v * 2.0f : 1.0f - v;
            EXPECT_EQ(got.second[(std::size_t)total + i], orvtest::bits_of(v + w))
                << at << ", thread " << i;
            const double d = i < r.n ? din[i] * 3.0 : -1.5;
            EXPECT_EQ(got.second[(std::size_t)2 * total + i], orvtest::bits_of(d))
                << at << ", thread " << i;
            auto sv = [&](int k) { return k < r.n ? k * 3 : -1 - k % r.threads; };
            EXPECT_EQ((int)got.second[(std::size_t)3 * total + i], sv(m) * 7 + sv(i))
                << at << ", thread " << i;
        }
    }
}

TEST(RegionShapes, RangeConditionalsInTwoDimensionalBlocks) {
    struct row {
        dim3 grid, block;
        int w, h;
    } rows[] = {{dim3(3, 2), dim3(16, 8), 40, 13},
                {dim3(2, 2), dim3(16, 8), 32, 16},
                {dim3(4, 3), dim3(8, 4), 29, 5},
                {dim3(1, 1), dim3(16, 2), 0, 2}};
    for (const row& r : rows) {
        const int gw = (int)(r.grid.x * r.block.x), gh = (int)(r.grid.y * r.block.y);
        const std::vector<int> in = ints(std::max(1, r.w * r.h), 61 + r.w);
        const auto got = both_paths([&] {
            device_vector<int> d(in), o(gw * gh);
            select_2d<<<r.grid, r.block>>>(d.get(), r.w, r.h, o.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        ASSERT_EQ(got.first, got.second) << r.w << " x " << r.h;
        for (int y = 0; y < gh; ++y)
            for (int x = 0; x < gw; ++x) {
                const int tx = x % (int)r.block.x, mx = x - tx + (int)r.block.x - 1 - tx;
                auto tile = [&](int xx) {
                    return xx < r.w && y < r.h ? in[y * r.w + xx] : -1 - xx % (int)r.block.x;
                };
                EXPECT_EQ(got.second[y * gw + x], tile(mx) * 5 + tile(x)) << x << ", " << y;
            }
    }
}

TEST(RegionShapes, ScatteredConditionsRunAsWritten) {
    const std::vector<int> in = ints(64, 3);
    const auto got = both_paths([&] {
        device_vector<int> d(in), o(64);
        select_scattered<<<1, 64>>>(d.get(), o.get());
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        return o.download();
    });
    ASSERT_EQ(got.first, got.second);
    for (int t = 0; t < 64; ++t) {
        const int m = 63 - t;
        EXPECT_EQ(got.second[t], (m & 2) != 0 ? in[m] : -in[m]) << t;
    }
}
