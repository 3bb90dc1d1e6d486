// Cooperative groups against host references written from the CUDA programming guide: the
// block's ranks and dimensions in 1-, 2- and 3-D, the row-major tiles of tiled_partition (static
// and dynamic sizes) with their shuffles, votes and ranks, the coalesced threads of a converged
// warp, and cg::reduce with every operator. Each kernel fills a table of per-thread records; the
// host computes the same records from the definitions. The same file builds with nvcc.
#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace cg = cooperative_groups;

namespace {

using u64 = unsigned long long;

using orvtest::bits_of;
using orvtest::mix;

// The guide's linear rank of a thread in its block: x fastest, then y, then z.
__host__ __device__ inline unsigned linear_rank(dim3 t, dim3 d) {
    return (t.z * d.y + t.y) * d.x + t.x;
}
unsigned volume(dim3 d) { return d.x * d.y * d.z; }

// Compares a kernel's records with the reference's; names the first few that differ.
void expect_records(const std::vector<u64>& got, const std::vector<u64>& want, unsigned fields,
                    const char* const* names, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int failures = 0;
    for (std::size_t i = 0; i < got.size() && failures < 8; ++i)
        if (got[i] != want[i]) {
            ++failures;
            ADD_FAILURE() << what << ": thread " << i / fields << " " << names[i % fields]
                          << " got " << std::hex << got[i] << ", want " << want[i];
        }
}

// -- this_thread_block() --

const unsigned block_fields = 13;
const char* const block_names[] = {
    "thread_rank",   "size",           "num_threads",     "group_index.x",  "group_index.y",
    "group_index.z", "thread_index.x", "thread_index.y",  "thread_index.z", "dim_threads.x",
    "dim_threads.y", "dim_threads.z",  "after sync: next"};

__global__ void block_kernel(u64* out) {
    __shared__ unsigned seen[1024];
    cg::thread_block block = cg::this_thread_block();
    const unsigned r = linear_rank(threadIdx, blockDim);
    const unsigned n = blockDim.x * blockDim.y * blockDim.z;
    const unsigned b = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
    u64* o = out + ((u64)b * n + r) * block_fields;
    o[0] = block.thread_rank();
    o[1] = block.size();
    o[2] = block.num_threads();
    const dim3 gi = block.group_index(), ti = block.thread_index(), dt = block.dim_threads();
    o[3] = gi.x, o[4] = gi.y, o[5] = gi.z;
    o[6] = ti.x, o[7] = ti.y, o[8] = ti.z;
    o[9] = dt.x, o[10] = dt.y, o[11] = dt.z;
    // Twice through the barrier: a later thread's write must be seen, and no write of the
    // second round may overtake a read of the first.
    seen[r] = r * 7 + 1;
    block.sync();
    const unsigned next = seen[(r + 1) % n];
    cg::sync(block);
    seen[r] = 0;
    o[12] = next;
}

TEST(CooperativeGroups, ThisThreadBlockRanksAndDimensionsIn1To3D) {
    const dim3 grid(2, 3, 2);
    for (const dim3 shape : {dim3(64), dim3(37), dim3(8, 6), dim3(4, 3, 5), dim3(1, 1, 7)}) {
        const unsigned n = volume(shape), blocks = volume(grid);
        orvtest::device_vector<u64> out(
            std::vector<u64>((std::size_t)blocks * n * block_fields, 0));
        orvcuda::launch(block_kernel, grid, shape, out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<u64> want;
        for (unsigned bz = 0; bz < grid.z; ++bz)
            for (unsigned by = 0; by < grid.y; ++by)
                for (unsigned bx = 0; bx < grid.x; ++bx)
                    for (unsigned r = 0; r < n; ++r) {
                        const unsigned x = r % shape.x, y = r / shape.x % shape.y,
                                       z = r / (shape.x * shape.y);
                        const u64 rec[block_fields] = {r,
                                                       n,
                                                       n,
                                                       bx,
                                                       by,
                                                       bz,
                                                       x,
                                                       y,
                                                       z,
                                                       shape.x,
                                                       shape.y,
                                                       shape.z,
                                                       ((r + 1) % n) * 7 + 1};
                        want.insert(want.end(), rec, rec + block_fields);
                    }
        expect_records(out.download(), want, block_fields, block_names,
                       "block " + std::to_string(shape.x) + "x" + std::to_string(shape.y) + "x" +
                           std::to_string(shape.z));
    }
}

// -- tiled_partition<N>(block) and its methods --

const unsigned tile_fields = 26;
const char* const tile_names[] = {"thread_rank",
                                  "size",
                                  "num_threads",
                                  "meta_group_rank",
                                  "meta_group_size",
                                  "shfl(0)",
                                  "shfl(N-1)",
                                  "shfl(r+1)",
                                  "shfl(N-1-r)",
                                  "shfl_up(0)",
                                  "shfl_up(1)",
                                  "shfl_up(N/2)",
                                  "shfl_up(N-1)",
                                  "shfl_down(0)",
                                  "shfl_down(1)",
                                  "shfl_down(N/2)",
                                  "shfl_down(N-1)",
                                  "shfl_xor(1)",
                                  "shfl_xor(N/2)",
                                  "shfl_xor(N-1)",
                                  "any",
                                  "all",
                                  "ballot",
                                  "match_any",
                                  "after sync: next",
                                  "sync(tile)"};

// Per thread: a value to exchange, a predicate and a key to match.
template <class T>
struct tile_input {
    T value;
    int pred;
    int key;
};

template <unsigned N, class T>
__global__ void tile_kernel(const tile_input<T>* in, u64* out) {
    __shared__ T seen[1024];
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<N> tile = cg::tiled_partition<N>(block);
    const unsigned r = linear_rank(threadIdx, blockDim);
    const unsigned n = blockDim.x * blockDim.y * blockDim.z;
    const unsigned i = blockIdx.x * n + r;
    const tile_input<T> x = in[i];
    const unsigned tr = tile.thread_rank();
    u64* o = out + (u64)i * tile_fields;
    o[0] = tr;
    o[1] = tile.size();
    o[2] = tile.num_threads();
    o[3] = tile.meta_group_rank();
    o[4] = tile.meta_group_size();
    o[5] = bits_of(tile.shfl(x.value, 0));
    o[6] = bits_of(tile.shfl(x.value, (int)N - 1));
    o[7] = bits_of(tile.shfl(x.value, (int)((tr + 1) % N)));
    o[8] = bits_of(tile.shfl(x.value, (int)(N - 1 - tr)));
    const unsigned deltas[] = {0u, 1u, N / 2, N - 1};
    for (int k = 0; k < 4; ++k) o[9 + k] = bits_of(tile.shfl_up(x.value, deltas[k]));
    for (int k = 0; k < 4; ++k) o[13 + k] = bits_of(tile.shfl_down(x.value, deltas[k]));
    const unsigned lane_masks[] = {1u, N / 2, N - 1};
    for (int k = 0; k < 3; ++k) o[17 + k] = bits_of(tile.shfl_xor(x.value, lane_masks[k]));
    o[20] = tile.any(x.pred) != 0;
    o[21] = tile.all(x.pred) != 0;
    o[22] = tile.ballot(x.pred);
    o[23] = tile.match_any(x.key);
    seen[r] = x.value;
    tile.sync();
    o[24] = bits_of(seen[r - tr + (tr + 1) % N]);
    cg::sync(tile);  // no thread may overwrite its value before its neighbour has read it
    seen[r] = T(r + 1);
    tile.sync();
    o[25] = bits_of(seen[r - tr + (tr + N - 1) % N]);
}

// The guide: tiles are consecutive runs of N thread ranks; the tile's thread k is block rank
// tile*N + k; shuffles within a tile follow the warp shuffles of width N; a ballot's and a
// match's bit k stands for the tile's thread k.
template <class T>
std::vector<u64> tile_reference(const std::vector<tile_input<T>>& in, unsigned n, unsigned N) {
    std::vector<u64> want;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned r = (unsigned)(i % n), tr = r % N;
        const std::size_t base = i - tr;
        auto v = [&](unsigned k) { return bits_of(in[base + k].value); };
        u64 rec[tile_fields];
        rec[0] = tr, rec[1] = N, rec[2] = N, rec[3] = r / N, rec[4] = n / N;
        rec[5] = v(0), rec[6] = v(N - 1), rec[7] = v((tr + 1) % N), rec[8] = v(N - 1 - tr);
        const unsigned deltas[] = {0u, 1u, N / 2, N - 1};
        for (int k = 0; k < 4; ++k) {
            rec[9 + k] = deltas[k] > tr ? v(tr) : v(tr - deltas[k]);
            rec[13 + k] = tr + deltas[k] >= N ? v(tr) : v(tr + deltas[k]);
        }
        const unsigned lane_masks[] = {1u, N / 2, N - 1};
        for (int k = 0; k < 3; ++k)
            rec[17 + k] = (tr ^ lane_masks[k]) >= N ? v(tr) : v(tr ^ lane_masks[k]);
        u64 ballot = 0, match = 0;
        for (unsigned k = 0; k < N; ++k) {
            if (in[base + k].pred != 0) ballot |= 1ull << k;
            if (in[base + k].key == in[i].key) match |= 1ull << k;
        }
        rec[20] = ballot != 0;
        rec[21] = ballot == (N == 32 ? 0xffffffffull : (1ull << N) - 1);
        rec[22] = ballot, rec[23] = match;
        rec[24] = v((tr + 1) % N), rec[25] = bits_of(T(r - tr + (tr + N - 1) % N + 1));
        want.insert(want.end(), rec, rec + tile_fields);
    }
    return want;
}

template <class T>
T tile_value(unsigned i) {
    const std::uint64_t b = ((std::uint64_t)(mix(2 * i) | 0x40000000u) << 32 | mix(2 * i + 1));
    if (std::is_same<T, double>::value) {  // finite: a biased exponent below all ones
        const std::uint64_t d = b & 0xbfffffffffffffffull;
        T v;
        std::memcpy(&v, &d, sizeof v);
        return v;
    }
    return (T)(std::uint32_t)b;
}

// Predicates: whole tiles true, whole tiles false and mixtures (non-zero values other than 1).
template <class T>
std::vector<tile_input<T>> tile_inputs(unsigned blocks, unsigned n) {
    std::vector<tile_input<T>> in;
    for (unsigned i = 0; i < blocks * n; ++i) {
        const unsigned b = i / n, r = i % n;
        int pred = 0;
        if (b == 0) pred = 1;
        if (b == 1) pred = 0;
        if (b == 2) pred = r % 3 == 0 ? 0 : (int)(r + 1) * 16;
        if (b == 3) pred = r == 5 || r == 40 ? -1 : 0;
        if (b >= 4) pred = (int)(mix(i) & 0x10u);
        in.push_back({tile_value<T>(i), pred, (int)(mix(i + 999) % (b + 2))});
    }
    return in;
}

template <unsigned N, class T>
void check_tiles(const char* type, const std::vector<dim3>& shapes) {
    const unsigned blocks = 6;
    for (const dim3 shape : shapes) {
        const unsigned n = volume(shape);
        if (n % N != 0) continue;  // the guide's tiles divide the block
        const std::vector<tile_input<T>> in = tile_inputs<T>(blocks, n);
        orvtest::device_vector<tile_input<T>> din(in);
        orvtest::device_vector<u64> out(std::vector<u64>(in.size() * tile_fields, 0));
        orvcuda::launch(tile_kernel<N, T>, blocks, shape, (const tile_input<T>*)din.get(),
                        out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        expect_records(out.download(), tile_reference(in, n, N), tile_fields, tile_names,
                       "thread_block_tile<" + std::to_string(N) + "> of " + type + ", block " +
                           std::to_string(shape.x) + "x" + std::to_string(shape.y) + "x" +
                           std::to_string(shape.z));
    }
}

template <class T>
void check_all_tiles(const char* type, const std::vector<dim3>& shapes) {
    check_tiles<1, T>(type, shapes);
    check_tiles<2, T>(type, shapes);
    check_tiles<4, T>(type, shapes);
    check_tiles<8, T>(type, shapes);
    check_tiles<16, T>(type, shapes);
    check_tiles<32, T>(type, shapes);
}

TEST(CooperativeGroups, StaticTilesMatchTheGuideAtEverySize) {
    check_all_tiles<int>("int", {dim3(64), dim3(4, 2, 6), dim3(2, 4)});
    check_all_tiles<double>("double", {dim3(4, 4, 2)});  // 64-bit values cross whole
}

// -- tiled_partition(block, n): a tile whose size is known at run time --

const unsigned dyn_fields = 4;
const char* const dyn_names[] = {"thread_rank", "size", "num_threads", "after sync: next"};

__global__ void dynamic_tile_kernel(unsigned tile_size, u64* out) {
    __shared__ unsigned seen[1024];
    cg::thread_block block = cg::this_thread_block();
    cg::thread_group tile = cg::tiled_partition(block, tile_size);
    const unsigned r = linear_rank(threadIdx, blockDim);
    const unsigned n = blockDim.x * blockDim.y * blockDim.z;
    u64* o = out + ((u64)blockIdx.x * n + r) * dyn_fields;
    const unsigned tr = (unsigned)tile.thread_rank();
    o[0] = tr;
    o[1] = tile.size();
#if defined(ORVCU_BACKEND_CPU)
    o[2] = tile.num_threads();
#else
    o[2] = tile.size();  // the toolkit's thread_group declares num_threads() but does not link
#endif
    seen[r] = r * 3 + 2;
    tile.sync();
    o[3] = seen[r - tr + (tr + 1) % tile_size];
}

TEST(CooperativeGroups, DynamicTilesMatchTheGuideAtEverySize) {
    for (unsigned size = 1; size <= 32; size *= 2)
        for (const dim3 shape : {dim3(64), dim3(8, 2, 6)}) {
            const unsigned n = volume(shape), blocks = 3;
            orvtest::device_vector<u64> out(
                std::vector<u64>((std::size_t)blocks * n * dyn_fields, 0));
            orvcuda::launch(dynamic_tile_kernel, blocks, shape, size, out.get());
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::vector<u64> want;
            for (unsigned i = 0; i < blocks * n; ++i) {
                const unsigned r = i % n, tr = r % size;
                const u64 rec[dyn_fields] = {tr, size, size, (r - tr + (tr + 1) % size) * 3 + 2};
                want.insert(want.end(), rec, rec + dyn_fields);
            }
            expect_records(out.download(), want, dyn_fields, dyn_names,
                           "tiled_partition(block, " + std::to_string(size) + "), block of " +
                               std::to_string(n));
        }
}

// -- coalesced_threads() where the whole warp converges --

const unsigned co_fields = 10;
const char* const co_names[] = {"size",         "num_threads",     "thread_rank", "shfl(0)",
                                "shfl(size-1)", "shfl(r+1)",       "ballot",      "any",
                                "all",          "after sync: next"};

__global__ void coalesced_kernel(const int* preds, u64* out) {
    __shared__ unsigned seen[1024];
    cg::coalesced_group g = cg::coalesced_threads();
    const unsigned t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    u64* o = out + (u64)i * co_fields;
    const unsigned size = (unsigned)g.size(), gr = (unsigned)g.thread_rank();
    const unsigned long long v = ((unsigned long long)(i + 1) << 33) | (i * 5 + 3);
    o[0] = size;
    o[1] = g.num_threads();
    o[2] = gr;
    o[3] = g.shfl(v, 0);
    o[4] = g.shfl(v, size - 1);
    o[5] = g.shfl(v, (gr + 1) % size);
    o[6] = g.ballot(preds[i]);
    o[7] = g.any(preds[i]) != 0;
    o[8] = g.all(preds[i]) != 0;
    seen[t] = t * 11 + 1;
    g.sync();
    o[9] = seen[t - gr + (gr + 1) % size];
}

TEST(CooperativeGroups, CoalescedThreadsOfAConvergedWarp) {
    for (unsigned threads : {64u, 48u, 5u}) {
        const unsigned blocks = 4, n = blocks * threads;
        std::vector<int> preds(n);
        for (unsigned i = 0; i < n; ++i) {
            const unsigned b = i / threads;
            preds[i] = b == 0   ? 1
                       : b == 1 ? 0
                       : b == 2 ? (int)(mix(i) & 0x30u)
                                : (i % 7 == 0 ? 0 : 3);
        }
        orvtest::device_vector<int> dpreds(preds);
        orvtest::device_vector<u64> out(std::vector<u64>((std::size_t)n * co_fields, 0));
        orvcuda::launch(coalesced_kernel, blocks, threads, (const int*)dpreds.get(), out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        // The guide: the group is the warp's active lanes, ranked by lane; in a converged warp
        // that is every lane the block has there.
        std::vector<u64> want;
        for (unsigned i = 0; i < n; ++i) {
            const unsigned t = i % threads, lane = t % 32, base = i - lane;
            const unsigned size = threads - (t - lane) >= 32 ? 32 : threads - (t - lane);
            auto v = [&](unsigned k) {
                const unsigned j = base + k;
                return ((unsigned long long)(j + 1) << 33) | (j * 5 + 3);
            };
            u64 ballot = 0;
            for (unsigned k = 0; k < size; ++k)
                if (preds[base + k] != 0) ballot |= 1ull << k;
            const u64 all = size == 32 ? 0xffffffffull : (1ull << size) - 1;
            const u64 rec[co_fields] = {size,          size,
                                        lane,          v(0),
                                        v(size - 1),   v((lane + 1) % size),
                                        ballot,        ballot != 0,
                                        ballot == all, (t - lane + (lane + 1) % size) * 11 + 1};
            want.insert(want.end(), rec, rec + co_fields);
        }
        expect_records(out.download(), want, co_fields, co_names,
                       "coalesced_threads(), block of " + std::to_string(threads));
    }
}

// -- cg::reduce --

const char* const op_names[] = {"plus", "less", "greater", "bit_and", "bit_or", "bit_xor"};

template <unsigned N, class T>
__global__ void reduce_kernel(const T* in, T* out) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<N> tile = cg::tiled_partition<N>(block);
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    const T v = in[i];
    T* o = out + (u64)i * 6;
    o[0] = cg::reduce(tile, v, cg::plus<T>());
    o[1] = cg::reduce(tile, v, cg::less<T>());
    o[2] = cg::reduce(tile, v, cg::greater<T>());
    if constexpr (std::is_integral<T>::value) {
        o[3] = cg::reduce(tile, v, cg::bit_and<T>());
        o[4] = cg::reduce(tile, v, cg::bit_or<T>());
        o[5] = cg::reduce(tile, v, cg::bit_xor<T>());
    }
}

// Values whose minimum and maximum differ from any other choice: both signs for int and the
// floating types, the top bit set for unsigned (a signed comparison picks the wrong one), and
// for the floating types sums that are exact in any order.
template <class T>
T reduce_value(unsigned block, unsigned i) {
    const std::uint32_t h = mix(i * 7 + block);
    if (std::is_same<T, unsigned>::value) {
        if (block == 0) return (T)(h | 0x80000000u);
        if (block == 1) return (T)(i % 3 == 0 ? h | 0x80000000u : h & 0x7fffffffu);
        return (T)h;
    }
    if (std::is_same<T, int>::value) {
        if (block == 0) return (T)(int)(h % 2001) - 1000;
        if (block == 1) return (T)((int)(h >> 6) - (1 << 25));  // sums stay in range
        return (T)(-(int)(h % 100000) - 1);                     // all negative
    }
    // Multiples of 1/8 up to 2^12: every partial sum of 32 is exact in float.
    const int k = (int)(h % 65536) - 32768;
    if (block == 2) return (T)(-1 - (int)(h % 4096)) / (T)8;  // all negative
    return (T)k / (T)8;
}

template <class T>
T reference_op(int op, T a, T b) {
    switch (op) {
        case 0:
            if (std::is_integral<T>::value) return (T)((std::uint64_t)a + (std::uint64_t)b);
            return a + b;
        case 1:
            return b < a ? b : a;
        case 2:
            return a < b ? b : a;
    }
    if constexpr (std::is_integral<T>::value) {
        if (op == 3) return a & b;
        if (op == 4) return a | b;
        return a ^ b;
    }
    return a;
}

template <unsigned N, class T>
void check_reduce(const char* type) {
    const unsigned blocks = 3, threads = 64, n = blocks * threads;
    const int ops = std::is_integral<T>::value ? 6 : 3;
    std::vector<T> in(n);
    for (unsigned i = 0; i < n; ++i) in[i] = reduce_value<T>(i / threads, i);
    orvtest::device_vector<T> din(in), dout(std::vector<T>((std::size_t)n * 6, T(0)));
    orvcuda::launch(reduce_kernel<N, T>, blocks, threads, (const T*)din.get(), dout.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<T> out = dout.download();
    for (unsigned i = 0; i < n; ++i)
        for (int op = 0; op < ops; ++op) {
            // The guide: every thread of the tile gets the operator applied over all its values.
            const unsigned base = i - i % N;
            T want = in[base];
            for (unsigned k = 1; k < N; ++k) want = reference_op(op, want, in[base + k]);
            ASSERT_EQ(bits_of(out[(std::size_t)i * 6 + op]), bits_of(want))
                << "cg::reduce(thread_block_tile<" << N << ">, " << type << ", cg::" << op_names[op]
                << ") thread " << i << ": got " << out[(std::size_t)i * 6 + op] << ", want "
                << want;
        }
}

template <class T>
void check_reduce_sizes(const char* type) {
    check_reduce<1, T>(type);
    check_reduce<2, T>(type);
    check_reduce<4, T>(type);
    check_reduce<8, T>(type);
    check_reduce<16, T>(type);
    check_reduce<32, T>(type);
}

TEST(CooperativeGroups, ReduceWithEveryOperatorTypeAndTileSize) {
    check_reduce_sizes<int>("int");
    check_reduce_sizes<unsigned>("unsigned");
    check_reduce_sizes<float>("float");
    check_reduce_sizes<double>("double");
}

// -- binary_partition and labeled_partition of a tile or of the coalesced threads --

const unsigned part_fields = 12;
const char* const part_names[] = {
    "binary size",        "binary thread_rank",        "binary shfl(0)",
    "binary shfl_up(1)",  "binary shfl_down(1)",       "binary ballot(v & 1)",
    "labeled size",       "labeled thread_rank",       "labeled shfl(size-1)",
    "labeled shfl_up(2)", "labeled shfl_down(size-1)", "labeled after sync: next"};

__host__ __device__ inline u64 part_value(unsigned i) {
    return ((u64)(i * 2654435761u) << 32) | (i * 40503u + 17u);
}

template <class Parent>
__device__ void partition_records(const Parent& parent, int pred, int label, unsigned r, u64 v,
                                  u64* seen, u64* o) {
    cg::coalesced_group b = cg::binary_partition(parent, pred != 0);
    o[0] = b.size();
    o[1] = b.thread_rank();
    o[2] = b.shfl(v, 0);
    o[3] = b.shfl_up(v, 1);
    o[4] = b.shfl_down(v, 1);
    o[5] = b.ballot((int)(v & 1));
    cg::coalesced_group l = cg::labeled_partition(parent, label);
    const unsigned size = (unsigned)l.size(), rank = (unsigned)l.thread_rank();
    o[6] = size;
    o[7] = rank;
    o[8] = l.shfl(v, size - 1);
    o[9] = l.shfl_up(v, 2);
    o[10] = l.shfl_down(v, size - 1);
    const unsigned next = l.shfl(r, (rank + 1) % size);
    seen[r] = v;
    l.sync();
    o[11] = seen[next];
}

// parent_tile 0: the coalesced threads of the converged warp; else a static tile of that size.
__global__ void partition_kernel(unsigned parent_tile, const int* preds, const int* labels,
                                 u64* out) {
    __shared__ u64 seen[1024];
    const unsigned r = threadIdx.x, i = blockIdx.x * blockDim.x + r;
    u64* o = out + (u64)i * part_fields;
    const u64 v = part_value(i);
    cg::thread_block block = cg::this_thread_block();
    if (parent_tile == 8)
        partition_records(cg::tiled_partition<8>(block), preds[i], labels[i], r, v, seen, o);
    else if (parent_tile == 32)
        partition_records(cg::tiled_partition<32>(block), preds[i], labels[i], r, v, seen, o);
    else
        partition_records(cg::coalesced_threads(), preds[i], labels[i], r, v, seen, o);
}

// Block b of the launch takes pattern b: all equal, alternating, one lane alone, a mixture and
// (labels only) a label per lane.
int partition_pred(unsigned b, unsigned r, unsigned i) {
    switch (b) {
        case 0:
            return 5;
        case 1:
            return (int)(r % 2);
        case 2:
            return r % 32 == 5 ? -1 : 0;
        case 3:
            return (int)(mix(i) & 0x24u);
    }
    return 0;
}
int partition_label(unsigned b, unsigned r, unsigned i) {
    switch (b) {
        case 0:
            return 7;
        case 1:
            return (int)(r % 2);
        case 2:
            return r % 32 == 5 ? -3 : 9;
        case 3:
            return -(int)(mix(i) % 3);
    }
    return (int)r;
}

// The guide: a partition is the parent's threads with the same predicate (label), ranked in the
// parent's order; a shuffle names a source by its rank in the partition, and a coalesced
// group's shfl_up / shfl_down past either end gives the caller's own value; ballot's bit k is
// the thread of rank k.
std::vector<u64> partition_reference(const std::vector<int>& preds, const std::vector<int>& labels,
                                     unsigned threads, unsigned parent_tile) {
    const std::size_t n = preds.size();
    std::vector<u64> want;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned r = (unsigned)(i % threads), span = parent_tile == 0 ? 32 : parent_tile;
        const std::size_t first = i - r % span;
        const std::size_t last = std::min<std::size_t>(first + span, i - r + threads);
        std::vector<std::size_t> bin, lab;
        for (std::size_t j = first; j < last; ++j) {
            if ((preds[j] != 0) == (preds[i] != 0)) bin.push_back(j);
            if (labels[j] == labels[i]) lab.push_back(j);
        }
        auto rank_of = [&](const std::vector<std::size_t>& g) {
            return (unsigned)(std::find(g.begin(), g.end(), i) - g.begin());
        };
        const unsigned br = rank_of(bin), bs = (unsigned)bin.size();
        const unsigned lr = rank_of(lab), ls = (unsigned)lab.size();
        u64 ballot = 0;
        for (unsigned k = 0; k < bs; ++k)
            if (part_value((unsigned)bin[k]) & 1) ballot |= 1ull << k;
        auto bv = [&](unsigned k) { return part_value((unsigned)bin[k]); };
        auto lv = [&](unsigned k) { return part_value((unsigned)lab[k]); };
        const u64 rec[part_fields] = {bs,
                                      br,
                                      bv(0),
                                      br >= 1 ? bv(br - 1) : bv(br),
                                      br + 1 < bs ? bv(br + 1) : bv(br),
                                      ballot,
                                      ls,
                                      lr,
                                      lv(ls - 1),
                                      lr >= 2 ? lv(lr - 2) : lv(lr),
                                      lr + ls - 1 < ls ? lv(lr + ls - 1) : lv(lr),
                                      lv((lr + 1) % ls)};
        want.insert(want.end(), rec, rec + part_fields);
    }
    return want;
}

TEST(CooperativeGroups, PartitionsGroupLanesByPredicateAndLabel) {
    struct parent_case {
        unsigned tile;  // 0: coalesced_threads()
        unsigned threads;
    };
    const parent_case cases[] = {{8, 64}, {32, 64}, {0, 64}, {0, 48}};
    const unsigned blocks = 5;
    for (const parent_case& c : cases) {
        const unsigned n = blocks * c.threads;
        std::vector<int> preds(n), labels(n);
        for (unsigned i = 0; i < n; ++i) {
            preds[i] = partition_pred(i / c.threads, i % c.threads, i);
            labels[i] = partition_label(i / c.threads, i % c.threads, i);
        }
        orvtest::device_vector<int> dpreds(preds), dlabels(labels);
        orvtest::device_vector<u64> out(std::vector<u64>((std::size_t)n * part_fields, 0));
        orvcuda::launch(partition_kernel, blocks, c.threads, c.tile, (const int*)dpreds.get(),
                        (const int*)dlabels.get(), out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        expect_records(out.download(), partition_reference(preds, labels, c.threads, c.tile),
                       part_fields, part_names,
                       std::string(c.tile == 0 ? "partitions of coalesced_threads()"
                                               : "partitions of a tile of ") +
                           (c.tile == 0 ? "" : std::to_string(c.tile)) + ", block of " +
                           std::to_string(c.threads));
    }
}

// -- Shuffles of values wider than a word --

struct bytes24 {
    unsigned long long a;
    unsigned b;
    unsigned short c;
    unsigned char d[10];
};
static_assert(sizeof(bytes24) == 24, "no padding: every byte is compared");

template <class T>
T wide_value(unsigned i) {
    unsigned char raw[sizeof(T)];
    for (std::size_t k = 0; k < sizeof raw; ++k) raw[k] = (unsigned char)mix(i * 64 + (unsigned)k);
    T v;
    std::memcpy(&v, raw, sizeof v);
    return v;
}
template <>
double2 wide_value<double2>(unsigned i) {  // finite values: no NaN payload to worry about
    return make_double2((double)mix(i) / 7.0, -(double)mix(i + 5000) * 3.25);
}

const unsigned wide_fields = 7;
const char* const wide_names[] = {
    "tile shfl(r+1)",      "tile shfl_up(1)",      "tile shfl_down(N/2)",   "tile shfl_xor(N-1)",
    "partition shfl(r+1)", "partition shfl_up(1)", "partition shfl_down(1)"};

template <unsigned N, class T>
__global__ void wide_shuffle_kernel(const T* in, T* out) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<N> tile = cg::tiled_partition<N>(block);
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x, tr = tile.thread_rank();
    const T x = in[i];
    T* o = out + (u64)i * wide_fields;
    o[0] = tile.shfl(x, (int)((tr + 1) % N));
    o[1] = tile.shfl_up(x, 1);
    o[2] = tile.shfl_down(x, N / 2);
    o[3] = tile.shfl_xor(x, N - 1);
    // Lanes 0, 3, 6, ... of the warp and the others: ranks differ from lanes.
    cg::coalesced_group g =
        cg::binary_partition(cg::tiled_partition<32>(block), threadIdx.x % 32 % 3 == 0);
    const unsigned gr = (unsigned)g.thread_rank(), gs = (unsigned)g.size();
    o[4] = g.shfl(x, (gr + 1) % gs);
    o[5] = g.shfl_up(x, 1);
    o[6] = g.shfl_down(x, 1);
}

template <unsigned N, class T>
void check_wide_shuffles(const char* type) {
    const unsigned blocks = 2, threads = 64, n = blocks * threads;
    std::vector<T> in(n);
    for (unsigned i = 0; i < n; ++i) in[i] = wide_value<T>(i);
    orvtest::device_vector<T> din(in), dout(std::vector<T>((std::size_t)n * wide_fields, T()));
    orvcuda::launch(wide_shuffle_kernel<N, T>, blocks, threads, (const T*)din.get(), dout.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<T> out = dout.download();
    int failures = 0;
    for (unsigned i = 0; i < n && failures < 8; ++i) {
        const unsigned tr = i % N, base = i - tr, lane = i % 32;
        std::vector<unsigned> part;  // the guide's partition: same predicate, in lane order
        for (unsigned k = 0; k < 32; ++k)
            if ((k % 3 == 0) == (lane % 3 == 0)) part.push_back(i - lane + k);
        const unsigned gr = (unsigned)(std::find(part.begin(), part.end(), i) - part.begin());
        const unsigned gs = (unsigned)part.size();
        const unsigned src[wide_fields] = {
            base + (tr + 1) % N,           tr >= 1 ? i - 1 : i, tr + N / 2 < N ? i + N / 2 : i,
            base + (tr ^ (N - 1)),         part[(gr + 1) % gs], gr >= 1 ? part[gr - 1] : i,
            gr + 1 < gs ? part[gr + 1] : i};
        for (unsigned f = 0; f < wide_fields; ++f)
            if (std::memcmp(&out[(std::size_t)i * wide_fields + f], &in[src[f]], sizeof(T)) != 0) {
                ++failures;
                ADD_FAILURE() << type << " through thread_block_tile<" << N << ">: thread " << i
                              << " " << wide_names[f] << " is not thread " << src[f] << "'s value";
            }
    }
}

template <class T>
void check_wide_shuffle_sizes(const char* type) {
    check_wide_shuffles<1, T>(type);
    check_wide_shuffles<2, T>(type);
    check_wide_shuffles<4, T>(type);
    check_wide_shuffles<8, T>(type);
    check_wide_shuffles<16, T>(type);
    check_wide_shuffles<32, T>(type);
}

TEST(CooperativeGroups, ShufflesCarryWideTypesWholeAtEveryTileSize) {
    check_wide_shuffle_sizes<uint4>("uint4");
    check_wide_shuffle_sizes<double2>("double2");
    check_wide_shuffle_sizes<bytes24>("a struct of 24 bytes");
}

// -- A function that takes a thread_group, called with every kind --

const unsigned generic_fields = 5;
const char* const generic_names[] = {"size", "num_threads", "thread_rank", "after g.sync: next",
                                     "after cg::sync: next"};

__device__ void generic_records(const cg::thread_group& g, unsigned r, unsigned next,
                                unsigned* seen, u64* o) {
    o[0] = g.size();
#if defined(ORVCU_BACKEND_CPU)
    o[1] = g.num_threads();
#else
    o[1] = g.size();     // the toolkit's thread_group declares num_threads() but does not link
#endif
    o[2] = g.thread_rank();
    seen[r] = r * 5 + 1;
    g.sync();
    o[3] = seen[next];
    cg::sync(g);  // no thread may overwrite its slot before the next one has read it
    seen[r] = r * 5 + 2;
    cg::sync(g);
    o[4] = seen[next];
}

enum group_case : int {
    whole_block,
    static_tile_4,
    static_tile_32,
    dynamic_tile_8,
    coalesced_warp,
    even_lanes,
    labeled_quads,
    dynamic_tile_of_tile
};

__global__ void generic_group_kernel(int kind, u64* out) {
    __shared__ unsigned seen[1024];
    cg::thread_block block = cg::this_thread_block();
    const unsigned r = linear_rank(threadIdx, blockDim), n = blockDim.x * blockDim.y * blockDim.z;
    const unsigned lane = r % 32;
    u64* o = out + ((u64)blockIdx.x * n + r) * generic_fields;
    switch (kind) {
        case whole_block:
            generic_records(block, r, (r + 1) % n, seen, o);
            break;
        case static_tile_4:
            generic_records(cg::tiled_partition<4>(block), r, r - r % 4 + (r + 1) % 4, seen, o);
            break;
        case static_tile_32:
            generic_records(cg::tiled_partition<32>(block), r, r - lane + (lane + 1) % 32, seen, o);
            break;
        case dynamic_tile_8:
            generic_records(cg::tiled_partition(block, 8), r, r - r % 8 + (r + 1) % 8, seen, o);
            break;
        case coalesced_warp:
            generic_records(cg::coalesced_threads(), r, r - lane + (lane + 1) % 32, seen, o);
            break;
        case even_lanes:
            generic_records(cg::binary_partition(cg::tiled_partition<32>(block), lane % 2 == 0), r,
                            r - lane + (lane + 2) % 32, seen, o);
            break;
        case labeled_quads:
            generic_records(cg::labeled_partition(cg::tiled_partition<16>(block), lane / 4), r,
                            r - r % 4 + (r + 1) % 4, seen, o);
            break;
        case dynamic_tile_of_tile: {
            cg::thread_group warp = cg::tiled_partition<32>(block);
            generic_records(cg::tiled_partition(warp, 8), r, r - r % 8 + (r + 1) % 8, seen, o);
            break;
        }
    }
}

TEST(CooperativeGroups, ThreadGroupFunctionsTakeEveryKind) {
    struct kind_case {
        group_case kind;
        const char* name;
        unsigned size;  // of the caller's group, with the rank the guide gives it below
    };
    const kind_case cases[] = {{whole_block, "thread_block", 64},
                               {static_tile_4, "thread_block_tile<4>", 4},
                               {static_tile_32, "thread_block_tile<32>", 32},
                               {dynamic_tile_8, "tiled_partition(block, 8)", 8},
                               {coalesced_warp, "coalesced_threads()", 32},
                               {even_lanes, "binary_partition(warp, even lane)", 16},
                               {labeled_quads, "labeled_partition(tile<16>, lane / 4)", 4},
                               {dynamic_tile_of_tile, "tiled_partition(warp, 8)", 8}};
    const dim3 shape(16, 2, 2);
    const unsigned blocks = 2, n = volume(shape);
    for (const kind_case& c : cases) {
        orvtest::device_vector<u64> out(
            std::vector<u64>((std::size_t)blocks * n * generic_fields, 0));
        orvcuda::launch(generic_group_kernel, blocks, shape, (int)c.kind, out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<u64> want;
        for (unsigned i = 0; i < blocks * n; ++i) {
            const unsigned r = i % n, lane = r % 32;
            // Members are consecutive lanes except the even-lane partition (every other lane).
            const unsigned rank = c.kind == whole_block  ? r
                                  : c.kind == even_lanes ? lane / 2
                                                         : r % c.size;
            const unsigned next = c.kind == whole_block  ? (r + 1) % n
                                  : c.kind == even_lanes ? r - lane + (lane + 2) % 32
                                                         : r - r % c.size + (r + 1) % c.size;
            const u64 rec[generic_fields] = {c.size, c.size, rank, next * 5 + 1, next * 5 + 2};
            want.insert(want.end(), rec, rec + generic_fields);
        }
        expect_records(out.download(), want, generic_fields, generic_names, c.name);
    }
}

// -- The members the guide lists beyond rank and size --

const unsigned member_fields = 10;
const char* const member_names[] = {"tile<8> of tile<32>: meta_group_rank",
                                    "tile<8> of tile<32>: meta_group_size",
                                    "tile<8> of tile<32>: thread_rank",
                                    "tile<8> of tile<32>: num_threads",
                                    "coalesced: meta_group_rank",
                                    "coalesced: meta_group_size",
                                    "tile<8>: match_all",
                                    "tile<8>: match_all pred",
                                    "coalesced: match_all",
                                    "coalesced: match_all pred"};

__global__ void members_kernel(const int* keys, u64* out) {
    cg::thread_block block = cg::this_thread_block();
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    u64* o = out + (u64)i * member_fields;
    cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
    cg::thread_block_tile<8> tile = cg::tiled_partition<8>(warp);
    o[0] = tile.meta_group_rank();
    o[1] = tile.meta_group_size();
    o[2] = tile.thread_rank();
    o[3] = tile.num_threads();
    cg::coalesced_group g = cg::coalesced_threads();
    o[4] = g.meta_group_rank();
    o[5] = g.meta_group_size();
    int pred = -1;
    o[6] = tile.match_all(keys[i], pred);
    o[7] = (u64)pred;
    pred = -1;
    o[8] = g.match_all(keys[i], pred);
    o[9] = (u64)pred;
}

TEST(CooperativeGroups, TileAndCoalescedMembersMatchTheGuide) {
    const unsigned blocks = 3, threads = 64, n = blocks * threads;
    std::vector<int> keys(n);
    for (unsigned i = 0; i < n; ++i) {
        const unsigned b = i / threads, r = i % threads;
        keys[i] = b == 0 ? 4 : b == 1 ? (r == 13 ? 5 : 4) : (int)(r / 8);
    }
    orvtest::device_vector<int> dkeys(keys);
    orvtest::device_vector<u64> out(std::vector<u64>((std::size_t)n * member_fields, 0));
    orvcuda::launch(members_kernel, blocks, threads, (const int*)dkeys.get(), out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // The guide: a tile's meta group is the set of tiles its parent was cut into; the coalesced
    // threads are one group of their own; match_all gives every member when all bring the same
    // value (pred 1), else 0 (pred 0).
    std::vector<u64> want;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned lane = i % 32;
        bool tile_same = true, warp_same = true;
        for (unsigned k = 0; k < 32; ++k) {
            if (keys[i - lane + k] != keys[i]) warp_same = false;
            if (k < 8 && keys[i - i % 8 + k] != keys[i]) tile_same = false;
        }
        const u64 rec[member_fields] = {lane / 8,
                                        4,
                                        i % 8,
                                        8,
                                        0,
                                        1,
                                        tile_same ? 0xffull : 0,
                                        tile_same ? 1u : 0u,
                                        warp_same ? 0xffffffffull : 0,
                                        warp_same ? 1u : 0u};
        want.insert(want.end(), rec, rec + member_fields);
    }
    expect_records(out.download(), want, member_fields, member_names, "members");
}

#if defined(ORVCU_BACKEND_CPU)
// -- Requests a GPU cannot carry out: one block stops the grid, the fault is reported --

__global__ void group_refusal_kernel(unsigned tile_size, int grid_sync, u64* hits) {
    cg::thread_block block = cg::this_thread_block();
    const bool bad = blockIdx.x == 1 && blockIdx.y == 2;  // only block (1,2,0) goes wrong
    if (bad && grid_sync) cg::this_grid().sync();
    cg::thread_group tile = cg::tiled_partition(block, bad ? tile_size : 16u);
    atomicAdd(hits, (u64)tile.thread_rank() + 1);
    tile.sync();
}

TEST(CooperativeGroups, RefusedGroupsStopTheGridAndTheNextLaunchWorks) {
    struct refusal {
        unsigned tile_size;
        int grid_sync;
        const char* why;
    };
    const char* const bad_size = "a dynamic tile's size is not a power of two from 1 to 32";
    const refusal cases[] = {
        {0, 0, bad_size},
        {3, 0, bad_size},
        {24, 0, bad_size},
        {64, 0, bad_size},
        {16, 1,
         "this_grid().sync() outside a cooperative launch: only a grid launched with "
         "cudaLaunchCooperativeKernel has every block resident to wait for"}};
    for (const refusal& c : cases) {
        orvtest::device_vector<u64> hits(std::vector<u64>{0});
        const std::string out = orvtest::capture_stdout([&] {
            orvcuda::launch(group_refusal_kernel, dim3(2, 3), 64, c.tile_size, c.grid_sync,
                            hits.get());
            cudaDeviceSynchronize();
        });
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.tile_size;
        EXPECT_EQ(out, std::string("rozizade3: kernel stopped in block (1,2,0): ") + c.why + "\n");
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.tile_size;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.tile_size;  // sticky
        orvtest::clear_stopped_grid();
        // Without the faulty block every thread runs: 4 blocks of 4 tiles ranked 0..15.
        orvtest::device_vector<u64> again(std::vector<u64>{0});
        orvcuda::launch(group_refusal_kernel, dim3(2, 2), 64, c.tile_size, c.grid_sync,
                        again.get());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.tile_size;
        EXPECT_EQ(again.download()[0], 4u * 4u * (16u * 17u / 2u)) << c.tile_size;
    }
}
#endif

}  // namespace
