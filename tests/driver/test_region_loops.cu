// The shapes of the block compiler's generated loops: threads as nested x, y, z loops, locals
// computed again, returns before, between and after barriers, and grid-stride loops of kernels
// without barriers run in lockstep. Every kernel runs on both paths in one process and must give
// the fiber path's bits, and the result the host computes.
#include "region_paths.hpp"

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using orvtest::both_paths;
using orvtest::compiled;
using orvtest::device_vector;
using orvtest::mix;

namespace {

// A tree over any block size, with `t` and `i` in one declaration; threads past the end leave
// before the first barrier.
__global__ void loops_tree(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = 0;
    if (i >= n) return;
    s[t] = in[i];
    __syncthreads();
    for (int step = 1; step < (int)blockDim.x; step *= 2) {
        if (t % (2 * step) == 0 && t + step < (int)blockDim.x) s[t] += s[t + step];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = s[0];
}

// Reads the global index, as a function the kernel calls does.
__device__ int layer_of_thread() { return (int)(threadIdx.z * 100 + threadIdx.y); }

// Every component of the index: each thread reads the value of the thread mirrored in x, y and
// z; threads of the last layer leave between the two barriers, and one in three after them.
__global__ void loops_mirror(int* out, int keep_last_layer) {
    __shared__ int s[1024];
    const unsigned nx = blockDim.x, ny = blockDim.y, nz = blockDim.z;
    const unsigned t = threadIdx.x + nx * (threadIdx.y + ny * threadIdx.z);
    const unsigned m =
        (nx - 1 - threadIdx.x) + nx * ((ny - 1 - threadIdx.y) + ny * (nz - 1 - threadIdx.z));
    const unsigned base = blockIdx.x * nx * ny * nz;
    s[t] = (int)(t * 7 + blockIdx.x);
    __syncthreads();
    const int v = s[m] * 3 + layer_of_thread();
    if (!keep_last_layer && threadIdx.z == nz - 1 && nz > 1) return;
    __syncthreads();
    s[t] = v;
    __syncthreads();
    if (t % 3 == 2) return;
    out[base + t] = s[t] + s[m];
}

// A return inside a uniform loop with barriers: a thread that left in one round is skipped in
// the rounds after (its later regions follow its first return).
__global__ void loops_return_in_loop(const int* limit, int* out, int rounds) {
    __shared__ int s[256];
    const int t = threadIdx.x;
    int acc = 0;
    for (int r = 0; r < rounds; ++r) {
        s[t] = t + r;
        __syncthreads();
        acc += s[(t + 1) % blockDim.x];
        if (r == limit[t]) {
            out[blockIdx.x * blockDim.x + t] = -acc;
            return;
        }
        __syncthreads();
    }
    out[blockIdx.x * blockDim.x + t] = acc;
}

// Regions that only one x of a row (or every k-th) can act in, under operands of every kind:
// each records the threads it ran its statement for. Slot 3's local wraps, so it may not be
// narrowed; the thread `leave` returned at the start and must run none of them.
constexpr int pinned_slots = 7;
__global__ void loops_pinned(int* out, int c, int k, long long wide, int leave) {
    const int t = threadIdx.x;
    const unsigned u = threadIdx.x;
    const unsigned char small = (unsigned char)threadIdx.x;
    const int per = (int)(blockDim.x * blockDim.y * blockDim.z);
    const int me = (int)(blockIdx.x * per + threadIdx.x +
                         blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z));
    if (t == leave) return;
    __syncthreads();
    if (t == c) out[0 * per * gridDim.x + me] += 1;
    __syncthreads();
    if ((unsigned)c == threadIdx.x) out[1 * per * gridDim.x + me] += 1;
    __syncthreads();
    if (u % (unsigned)k == (unsigned)c) out[2 * per * gridDim.x + me] += 1;
    __syncthreads();
    if (small == c) out[3 * per * gridDim.x + me] += 1;
    __syncthreads();
    if (t == wide) out[4 * per * gridDim.x + me] += 1;
    __syncthreads();
    if (t % k == c) out[5 * per * gridDim.x + me] += 1;
    __syncthreads();
    if (u == (unsigned)c) out[6 * per * gridDim.x + me] += 1;
}

// Regions with an if whose condition reads the thread's x apart from its y and z: the threads
// of each row it holds for run without the test, the others with the if as false (its else),
// in the order of the threads. Slots 0-2 number the statements of the first region in the order
// they ran; the others count each branch. Slot 7's x are not one run, slot 8's term reads x and
// y together, slot 10's bound is wider than int; `leave` returns at the start.
constexpr int ranged_slots = 12;
struct ranged_bounds {
    int lo, hi, ylo, yhi;
    unsigned ulo;
    long long wide;
    int leave;
};
__global__ void loops_ranged(int* out, int* seq, ranged_bounds r) {
    const int tx = threadIdx.x, ty = threadIdx.y;
    const int per = (int)(blockDim.x * blockDim.y * blockDim.z);
    const int me = (int)(blockIdx.x * per + threadIdx.x +
                         blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z));
    int* o = out + me * ranged_slots;
    o[0] = seq[blockIdx.x]++;
    if (tx >= r.lo && tx < r.hi && ty >= r.ylo && ty <= r.yhi) o[1] = seq[blockIdx.x]++;
    o[2] = seq[blockIdx.x]++;
    if (tx == r.leave) return;
    __syncthreads();
    if (tx >= r.lo && tx <= r.hi) o[3] += 1;
    __syncthreads();
    if (threadIdx.x >= r.ulo && threadIdx.x < r.ulo + 3u)
        o[4] += 1;
    else
        o[4] += 2;
    __syncthreads();
    o[5] += 10;
    if ((unsigned)tx < (unsigned)r.lo && threadIdx.z >= 1) o[5] += 1;
    o[5] += 100;
    __syncthreads();
    if (r.lo < r.hi && tx > r.lo) o[6] += 1;
    __syncthreads();
    if (tx == r.lo || tx == r.hi) o[7] += 1;
    __syncthreads();
    if (tx + ty < r.hi) o[8] += 1;
    __syncthreads();
    if (ty >= r.ylo && (tx < r.lo || tx >= r.hi)) o[9] += 1;
    __syncthreads();
    if (tx < r.wide && tx >= r.hi - r.wide) o[10] += 1;
    __syncthreads();
    if (tx > r.hi) {
        o[11] += 1;
    } else if (tx > r.lo) {
        o[11] += 2;
    }
}

// -- Grid-stride loops, without barriers --

// The common walk, start + threadIdx.x by the grid's width.
__global__ void walk_saxpy(int n, float a, const float* x, const float* y, float* out) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        out[i] = a * x[i] + y[i];
}

// A start that is not start + threadIdx.x, a step through a local, an unsigned index, and a
// per-thread sum kept across the loop.
__global__ void walk_strided_sum(const int* in, int* out, unsigned n) {
    const unsigned stride = blockDim.x * gridDim.x;
    const unsigned me = blockIdx.x * blockDim.x + threadIdx.x;
    unsigned acc = me;
    for (unsigned i = (me * 5) % stride; i < n; i += stride) acc = acc * 3u + (unsigned)in[i];
    out[me] = (int)acc;
}

// Trip counts that differ per thread, a thread that returns in the middle of its walk, and a
// 2-D block whose rows walk the same indices.
__global__ void walk_uneven(const int* in, int* out, int n) {
    const int row = threadIdx.y;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n - (int)(threadIdx.x % 3);
         i += blockDim.x * gridDim.x) {
        if (in[i] == -7 && row == 0) return;
        atomicAdd(&out[i], in[i] * (row + 1));
    }
    atomicAdd(&out[n + blockIdx.x], 1);
}

// A walk whose indices in a row would pass INT_MAX: each round's row must not be assumed
// consecutive there (the walk stops before the end of the range, as its condition says).
__global__ void walk_near_the_top(int* out, int first, int last) {
    for (int i = first + threadIdx.x; i < last && i >= first; i += blockDim.x * gridDim.x)
        atomicAdd(&out[i - first], 1);
}

std::vector<int> ints(int n, std::uint32_t seed) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = (int)(mix(seed + (std::uint32_t)i) % 201) - 100;
    return v;
}

}  // namespace

TEST(RegionLoops, KernelsTakeTheRegionPath) {
    const void* kernels[] = {(const void*)&loops_tree,           (const void*)&loops_mirror,
                             (const void*)&loops_return_in_loop, (const void*)&walk_saxpy,
                             (const void*)&walk_strided_sum,     (const void*)&walk_uneven,
                             (const void*)&walk_near_the_top,    (const void*)&loops_pinned,
                             (const void*)&loops_ranged};
    for (const void* k : kernels)
        EXPECT_EQ(orvcuda::cpurt::detail::is_region_kernel(k), compiled());
}

TEST(RegionLoops, TreesOfAnyBlockSizeGiveTheFiberPathsBits) {
    struct row {
        int n, threads;
    } rows[] = {{1000, 256}, {1000, 200}, {77, 37}, {5, 64}, {1024, 1024}, {300, 1}};
    for (const row& r : rows) {
        const std::vector<int> in = ints(r.n, 3);
        const int blocks = (r.n + r.threads - 1) / r.threads;
        const auto got = both_paths([&] {
            device_vector<int> d(in), o(blocks);
            loops_tree<<<blocks, r.threads>>>(d.get(), o.get(), r.n);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(got.first, got.second) << r.n << " over " << r.threads;
        for (int b = 0; b < blocks; ++b) {
            int want = 0;
            for (int i = b * r.threads; i < std::min(r.n, (b + 1) * r.threads); ++i) want += in[i];
            EXPECT_EQ(got.second[b], want) << r.n << " over " << r.threads << ", block " << b;
        }
    }
}

TEST(RegionLoops, BlocksOfEveryShapeGiveTheFiberPathsBits) {
    const dim3 shapes[] = {dim3(5, 3, 2), dim3(16, 16, 1), dim3(7, 9, 1), dim3(3, 1, 4),
                           dim3(1, 1, 1), dim3(1, 6, 1),   dim3(33, 2, 3)};
    for (const dim3& sh : shapes)
        for (int keep : {0, 1}) {
            const int per = (int)(sh.x * sh.y * sh.z), blocks = 3;
            const auto got = both_paths([&] {
                device_vector<int> o(per * blocks);
                EXPECT_EQ(cudaMemset(o.get(), 0xff, sizeof(int) * per * blocks), cudaSuccess);
                loops_mirror<<<blocks, sh>>>(o.get(), keep);
                EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
                return o.download();
            });
            EXPECT_EQ(got.first, got.second) << sh.x << "x" << sh.y << "x" << sh.z;
            for (int b = 0; b < blocks; ++b)
                for (unsigned z = 0; z < sh.z; ++z)
                    for (unsigned y = 0; y < sh.y; ++y)
                        for (unsigned x = 0; x < sh.x; ++x) {
                            const unsigned t = x + sh.x * (y + sh.y * z);
                            const unsigned m =
                                (sh.x - 1 - x) + sh.x * ((sh.y - 1 - y) + sh.y * (sh.z - 1 - z));
                            const bool left = (!keep && z == sh.z - 1 && sh.z > 1) || t % 3 == 2;
                            const int vt = (int)(m * 7 + b) * 3 + (int)(z * 100 + y);
                            const int vm =
                                (int)(t * 7 + b) * 3 + (int)((sh.z - 1 - z) * 100 + (sh.y - 1 - y));
                            // A thread that left before the second barrier wrote no value of its
                            // own; its mirror then reads the value the first barrier left.
                            const bool mirror_left = !keep && sh.z > 1 && sh.z - 1 - z == sh.z - 1;
                            const int want = vt + (mirror_left ? (int)(m * 7 + b) : vm);
                            EXPECT_EQ(got.second[b * per + (int)t], left ? -1 : want)
                                << sh.x << "x" << sh.y << "x" << sh.z << " block " << b
                                << " thread " << x << "," << y << "," << z;
                        }
        }
}

TEST(RegionLoops, AReturnInALoopSkipsTheThreadAfterwards) {
    for (int threads : {256, 45, 1}) {
        std::vector<int> limit(threads);
        for (int t = 0; t < threads; ++t) limit[t] = t % 4 == 0 ? -1 : t % 5;
        const int rounds = 4, blocks = 2;
        const auto got = both_paths([&] {
            device_vector<int> l(limit), o(threads * blocks);
            loops_return_in_loop<<<blocks, threads>>>(l.get(), o.get(), rounds);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(got.first, got.second) << threads;
        for (int t = 0; t < threads; ++t) {
            // Each round reads what the right neighbour wrote last: in this round, or in the
            // round it left in.
            const int nb = (t + 1) % threads;
            int acc = 0, want = 0;
            bool left = false;
            for (int r = 0; r < rounds && !left; ++r) {
                acc += nb + (limit[nb] >= 0 && limit[nb] < r ? limit[nb] : r);
                if (r == limit[t]) want = -acc, left = true;
            }
            if (!left) want = acc;
            for (int b = 0; b < blocks; ++b)
                EXPECT_EQ(got.second[b * threads + t], want) << threads << " thread " << t;
        }
    }
}

TEST(RegionLoops, ARegionForOneThreadOfARowRunsJustTheThreadsItsConditionNames) {
    struct row {
        dim3 block;
        int c, k;
        long long wide;
        int leave;
    } rows[] = {
        {dim3(32), 0, 32, 0, -1},      {dim3(256), 5, 3, 5, 5},
        {dim3(7, 3, 2), 6, 4, 6, 0},   {dim3(64), 6, 5, (1LL << 32) + 6, 6},
        {dim3(40), -1, -3, -1, 2},     {dim3(300), 300, 7, 300, 44},
        {dim3(300), 44, 256, 44, 1},   {dim3(1, 4), 0, 1, 0, -1},
        {dim3(16, 2), 3, 1000, -5, 9},
    };
    const int blocks = 2;
    for (const row& r : rows) {
        const int per = (int)(r.block.x * r.block.y * r.block.z),
                  size = pinned_slots * per * blocks;
        const auto got = both_paths([&] {
            device_vector<int> o(size);
            EXPECT_EQ(cudaMemset(o.get(), 0, sizeof(int) * size), cudaSuccess);
            loops_pinned<<<blocks, r.block>>>(o.get(), r.c, r.k, r.wide, r.leave);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(got.first, got.second) << r.block.x << "x" << r.block.y << ", c " << r.c;
        std::vector<int> want(size, 0);
        for (int b = 0; b < blocks; ++b)
            for (int lin = 0; lin < per; ++lin) {
                const unsigned x = (unsigned)lin % r.block.x;
                const int t = (int)x;
                const unsigned u = x;
                const unsigned char small = (unsigned char)x;
                if (t == r.leave) continue;
                const bool ran[pinned_slots] = {
                    t == r.c,          (unsigned)r.c == x, u % (unsigned)r.k == (unsigned)r.c,
                    small == r.c,      t == r.wide,        t % r.k == r.c,
                    u == (unsigned)r.c};
                for (int s = 0; s < pinned_slots; ++s)
                    want[s * per * blocks + b * per + lin] = ran[s] ? 1 : 0;
            }
        EXPECT_EQ(got.second, want) << r.block.x << "x" << r.block.y << ", c " << r.c;
    }
}

TEST(RegionLoops, ARegionWithARangeOfXRunsItsThreadsInOrderWithTheFiberPathsBits) {
    struct row {
        dim3 block;
        ranged_bounds r;
    } rows[] = {
        {dim3(16, 16), {1, 14, 1, 14, 4, 20, -1}},              // the thermal tile's inner square
        {dim3(10, 6), {3, 7, 2, 3, 0, 5, 4}},                   // 2-D, not a multiple of 8
        {dim3(13, 3, 2), {0, 13, 0, 2, 12, 1LL << 33, 0}},      // the whole row, 3-D
        {dim3(9, 5), {5, 5, 9, 1, 9, 0, -1}},                   // empty: lo == hi, ylo > yhi
        {dim3(12, 4), {-7, -2, -5, 100, 0xfffffffeu, -3, 11}},  // negative, wrapping unsigned
        {dim3(7, 7), {6, 40, 6, 40, 6, 7, 6}},                  // beyond the block
        {dim3(33), {-1, 31, 0, 0, 31, (1LL << 32) + 2, 32}},    // 1-D, a partial warp
        {dim3(1, 5), {0, 1, 1, 3, 0, 1, -1}},                   // one thread a row
    };
    const int blocks = 2;
    for (const row& rw : rows) {
        const ranged_bounds& r = rw.r;
        const dim3 sh = rw.block;
        const int per = (int)(sh.x * sh.y * sh.z), size = ranged_slots * per * blocks;
        const auto got = both_paths([&] {
            device_vector<int> o(size), seq(blocks);
            EXPECT_EQ(cudaMemset(o.get(), 0, sizeof(int) * size), cudaSuccess);
            EXPECT_EQ(cudaMemset(seq.get(), 0, sizeof(int) * blocks), cudaSuccess);
            loops_ranged<<<blocks, sh>>>(o.get(), seq.get(), r);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        const std::string what = std::to_string(sh.x) + "x" + std::to_string(sh.y) + "x" +
                                 std::to_string(sh.z) + ", lo " + std::to_string(r.lo);
        EXPECT_EQ(got.first, got.second) << what;
        std::vector<int> want(size, 0);
        for (int b = 0; b < blocks; ++b) {
            int seq = 0;
            for (unsigned z = 0; z < sh.z; ++z)
                for (unsigned y = 0; y < sh.y; ++y)
                    for (unsigned x = 0; x < sh.x; ++x) {
                        const int tx = (int)x, ty = (int)y;
                        int* w = &want[(b * per + (int)(x + sh.x * (y + sh.y * z))) * ranged_slots];
                        w[0] = seq++;
                        if (tx >= r.lo && tx < r.hi && ty >= r.ylo && ty <= r.yhi) w[1] = seq++;
                        w[2] = seq++;
                        if (tx == r.leave) continue;
                        w[3] = tx >= r.lo && tx <= r.hi;
                        w[4] = x >= r.ulo && x < r.ulo + 3u ? 1 : 2;
                        w[5] = 110 + ((unsigned)tx < (unsigned)r.lo && z >= 1);
                        w[6] = r.lo < r.hi && tx > r.lo;
                        w[7] = tx == r.lo || tx == r.hi;
                        w[8] = tx + ty < r.hi;
                        w[9] = ty >= r.ylo && (tx < r.lo || tx >= r.hi);
                        w[10] = tx < r.wide && tx >= r.hi - r.wide;
                        w[11] = tx > r.hi ? 1 : tx > r.lo ? 2 : 0;
                    }
        }
        EXPECT_EQ(got.second, want) << what;
    }
}

TEST(RegionLoops, GridStrideWalksGiveTheFiberPathsBits) {
    struct row {
        int n, blocks;
        dim3 threads;
    } rows[] = {{100000, 8, dim3(256)},  {100000, 9, dim3(256)}, {1000, 3, dim3(100)},
                {17, 4, dim3(33)},       {5, 1, dim3(64)},       {4096, 2, dim3(8, 4)},
                {2500, 5, dim3(7, 3, 2)}};
    for (const row& r : rows) {
        std::vector<float> x(r.n), y(r.n);
        for (int i = 0; i < r.n; ++i) x[i] = (float)(i % 1000) * 0.25f, y[i] = (float)(i % 7);
        const auto saxpy = both_paths([&] {
            device_vector<float> dx(x), dy(y), o(r.n);
            walk_saxpy<<<r.blocks, r.threads>>>(r.n, 1.5f, dx.get(), dy.get(), o.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(saxpy.first, saxpy.second) << "saxpy, n " << r.n;
        for (int i = 0; i < r.n; ++i) ASSERT_EQ(saxpy.second[i], 1.5f * x[i] + y[i]) << i;

        std::vector<int> in = ints(r.n, 17);
        const int width = r.blocks * (int)r.threads.x;
        if (r.threads.y == 1 && r.threads.z == 1) {
            const auto sum = both_paths([&] {
                device_vector<int> d(in), o(width);
                walk_strided_sum<<<r.blocks, r.threads>>>(d.get(), o.get(), (unsigned)r.n);
                EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
                return o.download();
            });
            EXPECT_EQ(sum.first, sum.second) << "strided sum, n " << r.n;
            for (int me = 0; me < width; ++me) {
                unsigned acc = (unsigned)me;
                for (unsigned i = (unsigned)(me * 5) % (unsigned)width; i < (unsigned)r.n;
                     i += (unsigned)width)
                    acc = acc * 3u + (unsigned)in[i];
                EXPECT_EQ(sum.second[me], (int)acc)
                    << "strided sum, n " << r.n << ", thread " << me;
            }
        }

        for (int i = 0; i < r.n; i += 37) in[i] = -7;
        const auto uneven = both_paths([&] {
            device_vector<int> d(in), o(r.n + r.blocks);
            EXPECT_EQ(cudaMemset(o.get(), 0, sizeof(int) * (r.n + r.blocks)), cudaSuccess);
            walk_uneven<<<r.blocks, r.threads>>>(d.get(), o.get(), r.n);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(uneven.first, uneven.second) << "uneven, n " << r.n;
        std::vector<int> want(r.n + r.blocks, 0);
        for (int b = 0; b < r.blocks; ++b)
            for (unsigned z = 0; z < r.threads.z; ++z)
                for (unsigned yy = 0; yy < r.threads.y; ++yy)
                    for (unsigned xx = 0; xx < r.threads.x; ++xx) {
                        bool returned = false;
                        for (int i = b * (int)r.threads.x + (int)xx; i < r.n - (int)(xx % 3);
                             i += width) {
                            if (in[i] == -7 && yy == 0) {
                                returned = true;
                                break;
                            }
                            want[i] += in[i] * ((int)yy + 1);
                        }
                        if (!returned) want[r.n + b] += 1;
                    }
        EXPECT_EQ(uneven.second, want) << "uneven, n " << r.n;
    }
}

TEST(RegionLoops, AWalkNearTheTopOfItsRangeStopsAsWritten) {
    const int first = INT_MAX - 300, last = INT_MAX - 40;
    for (int threads : {256, 64}) {
        const auto got = both_paths([&] {
            device_vector<int> o(300);
            EXPECT_EQ(cudaMemset(o.get(), 0, sizeof(int) * 300), cudaSuccess);
            walk_near_the_top<<<1, threads>>>(o.get(), first, last);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(got.first, got.second) << threads;
        for (int k = 0; k < 300; ++k)
            EXPECT_EQ(got.second[k], k < last - first ? 1 : 0) << threads << " index " << k;
    }
}
