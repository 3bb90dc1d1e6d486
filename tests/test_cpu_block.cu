// A block's threads against references written from the CUDA programming guide: __syncthreads
// releases every live thread and only once all have arrived, in 1-, 2- and 3-D blocks; the
// counting barriers over every pattern of predicates, with threads that return before and
// between barriers; one static __shared__ instance per running block; dynamic shared memory of
// the launch's size and alignment; the opt-in above the default per kernel; the launch
// configurations a GPU refuses. On the cpu backend also a block that stops: nothing more of the
// grid runs, the fault comes once, the next launch works. The same file builds with nvcc.
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#if defined(ORVCU_BACKEND_CPU)
#include <unistd.h>
#endif

namespace {

std::string shape_name(dim3 d) {
    return std::to_string(d.x) + "x" + std::to_string(d.y) + "x" + std::to_string(d.z);
}

__device__ inline unsigned linear_thread() {
    return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
}

// Block shapes: one thread, a partial warp, whole and partial warps, the largest block, and
// 2-D and 3-D blocks whose rows do not fill a warp.
const dim3 block_shapes[] = {dim3(1),       dim3(7),        dim3(32),       dim3(33),
                             dim3(96),      dim3(1024),     dim3(16, 8),    dim3(5, 7),
                             dim3(4, 4, 4), dim3(8, 8, 16), dim3(1, 1, 64), dim3(3, 5, 7)};

// -- __syncthreads: what is written before is seen after, round after round --

__host__ __device__ inline int round_value(unsigned t, int round, unsigned block) {
    return (int)(t * 7 + (unsigned)round * 1000 + block * 100000);
}

__global__ void barrier_rounds_kernel(int* out, int rounds) {
    int* s = orvcuda::dynamic_shared<int>();
    const unsigned n = blockDim.x * blockDim.y * blockDim.z, t = linear_thread();
    int acc = 0;
    for (int r = 0; r < rounds; ++r) {
        s[t] = round_value(t, r, blockIdx.x);
        __syncthreads();
        acc += s[(t + n / 2 + 1) % n];  // another thread's, most often in another warp
        __syncthreads();                // nobody overwrites it before every thread has read
    }
    out[blockIdx.x * n + t] = acc;
}

TEST(CpuBlock, SyncthreadsReleasesEveryThreadOnlyOnceAllHaveArrived) {
    const int blocks = 3, rounds = 5;
    for (const dim3 b : block_shapes) {
        const unsigned n = b.x * b.y * b.z;
        orvtest::device_vector<int> out(std::vector<int>(blocks * n, -1));
        orvcuda::launch(barrier_rounds_kernel, blocks, b, n * sizeof(int), 0, out.get(), rounds);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess) << shape_name(b);
        const std::vector<int> got = out.download();
        for (unsigned blk = 0; blk < (unsigned)blocks; ++blk)
            for (unsigned t = 0; t < n; ++t) {
                int want = 0;
                for (int r = 0; r < rounds; ++r) want += round_value((t + n / 2 + 1) % n, r, blk);
                ASSERT_EQ(got[blk * n + t], want)
                    << shape_name(b) << " block " << blk << " t " << t;
            }
    }
}

// -- __syncthreads_count/and/or over every pattern, with threads that return --

enum { p_none, p_all, p_one, p_half, p_last, p_first, pattern_count };

// Nonzero predicates other than 1: the barriers count threads, not values.
__host__ __device__ inline int predicate(int pattern, unsigned t, unsigned live) {
    switch (pattern) {
        case p_none:
            return 0;
        case p_all:
            return (int)t + 2;
        case p_one:
            return t == live / 2 ? -3 : 0;
        case p_half:
            return t % 2 == 1 ? 1 << 30 : 0;
        case p_last:
            return t == live - 1 ? 5 : 0;
        default:
            return t == 0 ? 1 : 0;
    }
}

// Threads past `live` return before any barrier, those past `later` after the first pattern.
__global__ void vote_kernel(int* out, unsigned live, unsigned later) {
    const unsigned n = blockDim.x * blockDim.y * blockDim.z, t = linear_thread();
    if (t >= live) return;
    for (int p = 0; p < pattern_count; ++p) {
        if (p == 1 && t >= later) return;
        const unsigned alive = p == 0 ? live : later;
        int* o = out + ((blockIdx.x * n + t) * pattern_count + p) * 3;
        o[0] = __syncthreads_count(predicate(p, t, alive));
        o[1] = __syncthreads_and(predicate(p, t, alive));
        o[2] = __syncthreads_or(predicate(p, t, alive));
    }
}

TEST(CpuBlock, CountingBarriersMatchAReferenceOverTheLiveThreads) {
    struct vote_case {
        dim3 block;
        unsigned live, later;  // threads at the first barrier, at the later ones
    };
    const vote_case cases[] = {
        {dim3(1), 1, 1},         {dim3(32), 32, 32},      {dim3(32), 32, 1},
        {dim3(33), 33, 32},      {dim3(96), 70, 40},      {dim3(1024), 1024, 1024},
        {dim3(1024), 1000, 513}, {dim3(16, 8), 128, 127}, {dim3(5, 7), 20, 20},
        {dim3(4, 4, 4), 64, 33}, {dim3(3, 5, 7), 100, 2}, {dim3(8, 8, 16), 1024, 31},
    };
    const int blocks = 2;
    for (const vote_case& c : cases) {
        const unsigned n = c.block.x * c.block.y * c.block.z;
        const std::string what = shape_name(c.block) + " live " + std::to_string(c.live) +
                                 " then " + std::to_string(c.later);
        orvtest::device_vector<int> out(std::vector<int>(blocks * n * pattern_count * 3, -7));
        orvcuda::launch(vote_kernel, blocks, c.block, out.get(), c.live, c.later);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess) << what;
        const std::vector<int> got = out.download();
        for (int p = 0; p < pattern_count; ++p) {
            const unsigned alive = p == 0 ? c.live : c.later;
            int count = 0;
            for (unsigned t = 0; t < alive; ++t) count += predicate(p, t, alive) != 0;
            const int want[3] = {count, count == (int)alive, count != 0};
            for (int blk = 0; blk < blocks; ++blk)
                for (unsigned t = 0; t < n; ++t)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(got[((blk * n + t) * pattern_count + p) * 3 + k],
                                  t < alive ? want[k] : -7)
                            << what << " pattern " << p << " barrier " << k << " t " << t;
        }
    }
}

// -- Static __shared__: one instance per running block --

// A thread that returns while others wait at a barrier releases no one: with thread 1 gone
// before the first of two barriers, each value read after a barrier is the one written before.
__host__ __device__ inline int skip_one(int i) { return i == 1 ? 2 : i; }
__global__ void return_amid_barriers_kernel(int* out) {
    __shared__ int a[64], b[64];
    const int t = threadIdx.x;
    if (t == 1) return;
    a[t] = t + 1;
    __syncthreads();
    b[t] = 2 * a[skip_one((t + 2) % 64)];
    __syncthreads();
    out[blockIdx.x * 64 + t] = b[skip_one((t + 3) % 64)];
}

TEST(CpuBlock, AThreadThatReturnsAmidBarriersReleasesNoOne) {
    const int blocks = 3;
    orvtest::device_vector<int> out(std::vector<int>(blocks * 64, -1));
    orvcuda::launch(return_amid_barriers_kernel, blocks, 64, out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> got = out.download();
    for (int blk = 0; blk < blocks; ++blk)
        for (int t = 0; t < 64; ++t) {
            const int want = t == 1 ? -1 : 2 * (skip_one((skip_one((t + 3) % 64) + 2) % 64) + 1);
            EXPECT_EQ(got[blk * 64 + t], want) << "block " << blk << ", thread " << t;
        }
}

// -- A thread's locals across its waits --

// What element i of thread g's array holds after round r (r = 0: as first written).
__host__ __device__ inline unsigned local_value(unsigned g, int i, int r) {
    unsigned v = g * 2654435761u ^ (unsigned)i * 40503u;
    for (int k = 1; k <= r; ++k)
        if (i % 3 == k % 3) v = v * 33u + (unsigned)k;
    return v;
}

// Each thread fills a local array, then waits round after round (a barrier, a shuffle with its
// neighbour lane, another barrier) and rewrites part of it between waits: every thread must
// resume on its own frames, whichever stack it was given and whoever used it before. Counts
// the elements and shuffled values that differ from the reference.
template <int N>
__global__ void locals_kernel(unsigned* bad, int rounds) {
    unsigned local[N];
    const unsigned n = blockDim.x * blockDim.y * blockDim.z, g = blockIdx.x * n + linear_thread();
    for (int i = 0; i < N; ++i) local[i] = local_value(g, i, 0);
    unsigned wrong = 0;
    for (int r = 1; r <= rounds; ++r) {
        __syncthreads();
        for (int i = r % 3; i < N; i += 3) local[i] = local[i] * 33u + (unsigned)r;
        const int probe = (r * 7) % N;
        wrong += __shfl_xor_sync(0xffffffffu, local[probe], 1) != local_value(g ^ 1u, probe, r);
        __syncthreads();
    }
    for (int i = 0; i < N; ++i) wrong += local[i] != local_value(g, i, rounds);
    bad[g] = wrong;
}

TEST(CpuBlock, AThreadsLocalsSurviveItsWaitsOnReusedStacks) {
    struct locals_case {
        void (*kernel)(unsigned*, int);
        const char* what;
        dim3 block;
        int blocks, rounds;
    };
    // Small frames in a full block, a 16 KiB frame, a 128 KiB frame (deep into each stack):
    // run twice, so that the second pass waits on stacks the first left dirty at every depth.
    const locals_case cases[] = {
        {locals_kernel<16>, "64 B", dim3(256), 8, 4},
        {locals_kernel<4096>, "16 KiB", dim3(32, 2), 8, 3},
        {locals_kernel<32768>, "128 KiB", dim3(32), 4, 2},
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const locals_case& c : cases) {
            const unsigned threads = c.block.x * c.block.y * c.block.z * c.blocks;
            orvtest::device_vector<unsigned> bad(std::vector<unsigned>(threads, 99u));
            orvcuda::launch(c.kernel, c.blocks, c.block, bad.get(), c.rounds);
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.what;
            EXPECT_EQ(bad.download(), std::vector<unsigned>(threads, 0u))
                << c.what << " locals, pass " << pass;
        }
}

__global__ void static_shared_kernel(int* out, int rounds) {
    __shared__ int tile[256];
    __shared__ int leader;
    const unsigned t = threadIdx.x, n = blockDim.x;
    int ok = 1;
    for (int r = 0; r < rounds; ++r) {
        if (t == 0) leader = (int)blockIdx.x * 1000 + r;
        tile[t] = (int)(blockIdx.x * 1000 + t) + r;
        __syncthreads();
        const unsigned u = (t + 1) % n;
        ok &= leader == (int)blockIdx.x * 1000 + r;
        ok &= tile[u] == (int)(blockIdx.x * 1000 + u) + r;
        __syncthreads();
    }
    out[blockIdx.x * n + t] = ok;
}

TEST(CpuBlock, StaticSharedMemoryIsOneInstancePerRunningBlock) {
    // Only values a block wrote itself are read: a GPU leaves the rest undefined.
    const int blocks = 64, threads = 128, rounds = 8;
    orvtest::device_vector<int> out(std::vector<int>(blocks * threads, 0));
    orvcuda::launch(static_shared_kernel, blocks, threads, out.get(), rounds);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(out.download(), std::vector<int>(blocks * threads, 1));
}

// -- Dynamic shared memory: the launch's size, aligned --

// Every byte written by one thread and checked by another; 1 where all held.
__global__ void dynamic_bytes_kernel(int* out, unsigned bytes) {
    unsigned char* s = orvcuda::dynamic_shared<unsigned char>();
    const unsigned t = threadIdx.x, n = blockDim.x;
    for (unsigned k = t; k < bytes; k += n) s[k] = (unsigned char)(k * 31 + blockIdx.x);
    __syncthreads();
    int ok = reinterpret_cast<std::uintptr_t>(s) % 16 == 0 ? 1 : 0;
    for (unsigned k = (t + 1) % n; k < bytes; k += n)
        ok &= s[k] == (unsigned char)(k * 31 + blockIdx.x);
    out[blockIdx.x * n + t] = ok;
}

TEST(CpuBlock, DynamicSharedMemoryHasTheLaunchsSizeAndIsAligned) {
    const int blocks = 3, threads = 128;
    // Growing and shrinking: each launch sees its own size whatever ran before.
    for (const unsigned bytes : {1u, 16u, 1000u, 4104u, 48u * 1024u, 100u, 40000u, 3u}) {
        orvtest::device_vector<int> out(std::vector<int>(blocks * threads, 0));
        orvcuda::launch(dynamic_bytes_kernel, blocks, threads, bytes, 0, out.get(), bytes);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess) << bytes;
        EXPECT_EQ(out.download(), std::vector<int>(blocks * threads, 1)) << bytes;
    }
}

// -- Above the default: per kernel, once the kernel has asked for it --

__global__ void optin_kernel(int* out, unsigned bytes) {
    unsigned* s = orvcuda::dynamic_shared<unsigned>();
    const unsigned t = threadIdx.x, n = blockDim.x, words = bytes / 4;
    for (unsigned k = t; k < words; k += n) s[k] = k ^ 0x5A5A5A5Au;
    __syncthreads();
    int ok = 1;
    for (unsigned k = (t + 1) % n; k < words; k += n) ok &= s[k] == (k ^ 0x5A5A5A5Au);
    atomicAdd(out, ok);
}
__global__ void other_kernel(int* out, unsigned bytes) {
    unsigned char* s = orvcuda::dynamic_shared<unsigned char>();
    if (threadIdx.x == 0 && bytes != 0) s[bytes - 1] = 1;
    atomicAdd(out, 1);
}

TEST(CpuBlock, SharedMemoryAboveTheDefaultNeedsTheKernelsOptIn) {
    int device = 0;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    cudaDeviceProp p;
    ASSERT_EQ(cudaGetDeviceProperties(&p, device), cudaSuccess);
    const unsigned base = (unsigned)p.sharedMemPerBlock, most = (unsigned)p.sharedMemPerBlockOptin;
    if (most <= base) GTEST_SKIP() << "this device offers nothing above the default";
    const int threads = 256;
    orvtest::device_vector<int> hits(std::vector<int>{0});
    auto run = [&](void (*k)(int*, unsigned), unsigned bytes) {
        hits.upload(std::vector<int>{0});
        orvcuda::launch(k, 1, threads, bytes, 0, hits.get(), bytes);
        const cudaError_t e = cudaGetLastError();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        return std::make_pair(e, hits.download()[0]);
    };
    const auto refused = std::make_pair(cudaErrorInvalidConfiguration, 0);
    const auto ran = std::make_pair(cudaSuccess, threads);
    cudaFuncAttributes fa;
    ASSERT_EQ(cudaFuncGetAttributes(&fa, optin_kernel), cudaSuccess);
    EXPECT_EQ(fa.maxDynamicSharedSizeBytes, (int)base);
    EXPECT_EQ(fa.preferredShmemCarveout, -1);  // no preference until one is set

    // Before: up to the default only.
    EXPECT_EQ(run(optin_kernel, base), ran);
    EXPECT_EQ(run(optin_kernel, base + 1), refused);
    EXPECT_EQ(run(optin_kernel, most), refused);

    // After: up to what the kernel asked for, and for that kernel only.
    ASSERT_EQ(
        cudaFuncSetAttribute(optin_kernel, cudaFuncAttributeMaxDynamicSharedMemorySize, (int)most),
        cudaSuccess);
    ASSERT_EQ(cudaFuncGetAttributes(&fa, optin_kernel), cudaSuccess);
    EXPECT_EQ(fa.maxDynamicSharedSizeBytes, (int)most);
    EXPECT_EQ(run(optin_kernel, most), ran);
    EXPECT_EQ(run(optin_kernel, base + 1), ran);
    EXPECT_EQ(run(optin_kernel, most + 1), refused);
    EXPECT_EQ(run(other_kernel, base + 1), refused);
    EXPECT_EQ(run(other_kernel, base), ran);
    ASSERT_EQ(cudaFuncGetAttributes(&fa, other_kernel), cudaSuccess);
    EXPECT_EQ(fa.maxDynamicSharedSizeBytes, (int)base);

    // More than the device offers is refused and changes nothing.
    EXPECT_EQ(cudaFuncSetAttribute(optin_kernel, cudaFuncAttributeMaxDynamicSharedMemorySize,
                                   (int)most + 1),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    ASSERT_EQ(cudaFuncGetAttributes(&fa, optin_kernel), cudaSuccess);
    EXPECT_EQ(fa.maxDynamicSharedSizeBytes, (int)most);

    // Asking for less lowers the limit again.
    ASSERT_EQ(
        cudaFuncSetAttribute(optin_kernel, cudaFuncAttributeMaxDynamicSharedMemorySize, (int)base),
        cudaSuccess);
    EXPECT_EQ(run(optin_kernel, base + 1), refused);
    EXPECT_EQ(run(optin_kernel, base), ran);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// -- Launch configurations a GPU refuses: nothing runs, the error is left once --

__global__ void mark_kernel(int* hits) { atomicAdd(hits, 1); }
__global__ void cover_kernel(int* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = i * 10 + (int)gridDim.x;
}

TEST(CpuBlock, InvalidConfigurationsRunNothing) {
    struct config {
        dim3 grid, block;
        std::size_t shared;
    };
    const unsigned all = 0xFFFFFFFFu;  // -1 as a dimension
    const config bad[] = {
        // A zero dimension.
        {dim3(0), dim3(32), 0},
        {dim3(0), dim3(4), 0},
        {dim3(1, 0), dim3(32), 0},
        {dim3(1, 1, 0), dim3(32), 0},
        {dim3(1), dim3(0), 0},
        {dim3(4), dim3(0), 0},
        {dim3(1), dim3(32, 0), 0},
        {dim3(1), dim3(32, 1, 0), 0},
        // A block over 1024 threads, or over 1024 x 1024 x 64.
        {dim3(1), dim3(1025), 0},
        {dim3(1), dim3(1, 1025), 0},
        {dim3(1), dim3(1, 1, 65), 0},
        {dim3(1), dim3(32, 32, 2), 0},
        {dim3(1), dim3(2048), 0},
        {dim3(1), dim3(all), 0},
        // A grid over (2^31 - 1) x 65535 x 65535.
        {dim3(2147483648u), dim3(1), 0},
        {dim3(all), dim3(4), 0},
        {dim3(all), dim3(all), 0},
        {dim3(1, 65536), dim3(1), 0},
        {dim3(1, 1, 65536), dim3(1), 0},
        // Dynamic shared memory over the default limit.
        {dim3(1), dim3(32), 48 * 1024 + 1},
        {dim3(1), dim3(32), 1 << 20},
    };
    orvtest::device_vector<int> hits(std::vector<int>{0});
    for (const config& c : bad) {
        const std::string what =
            shape_name(c.grid) + " / " + shape_name(c.block) + " / " + std::to_string(c.shared);
        orvcuda::launch(mark_kernel, c.grid, c.block, c.shared, 0, hits.get());
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << what;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << what;  // taken once
        EXPECT_EQ(hits.download(), std::vector<int>{0}) << what;
    }
    // The limits themselves are valid.
    orvcuda::launch(mark_kernel, dim3(1, 1, 1), dim3(16, 1, 64), hits.get());
    orvcuda::launch(mark_kernel, dim3(1, 65535), dim3(1), hits.get());
    orvcuda::launch(mark_kernel, dim3(2), dim3(1024), 48 * 1024, 0, hits.get());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(hits.download(), std::vector<int>{1024 + 65535 + 2048});
    // And a launch after the refused ones covers its grid: 9 threads for 8 elements.
    orvtest::device_vector<int> d(std::vector<int>(8, -1));
    orvcuda::launch(cover_kernel, 3, 3, d.get(), 8);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(d.download(), (std::vector<int>{3, 13, 23, 33, 43, 53, 63, 73}));
}

#if defined(ORVCU_BACKEND_CPU)
// -- A block that stops: nothing more of the grid runs --

// Block `stop` waits where a GPU would hang: half its warp at the block barrier, half at a
// warp barrier. Thread 0 of block `waiter` blocks until the runtime's stop message has come
// through `fd`, so that its worker looks for its next block only after the stop.
__global__ void stopping_kernel(int* ran, int* passed, int stop, int waiter, int fd) {
    if (threadIdx.x == 0) atomicAdd(&ran[blockIdx.x], 1);
    if ((int)blockIdx.x == stop) {
        if (threadIdx.x < 16)
            __syncthreads();
        else
            __syncwarp();
    }
    if ((int)blockIdx.x == waiter && threadIdx.x == 0) {
        char c = 0;
        while (read(fd, &c, 1) == 1 && c != '\n') {
        }
    }
    atomicAdd(&passed[blockIdx.x], 1);
}

TEST(CpuBlock, ABlockThatStopsStopsTheGridAndTheNextLaunchWorks) {
    const int blocks = 64, threads = 32, stop = 5;
    // Workers take contiguous ranges of blocks, the i-th of n from total * i / n on.
    const int nw = std::min(blocks, orvcuda::cpurt::worker_count());
    auto range_start = [&](int i) { return blocks * i / nw; };
    const int waiter = nw > 1 ? range_start(1) : -1;
    ASSERT_LT(stop, range_start(1));  // the stop is in the first range

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    orvtest::device_vector<int> ran(std::vector<int>(blocks, 0)),
        passed(std::vector<int>(blocks, 0));
    std::fflush(stdout);
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_GE(dup2(fds[1], 1), 0);
    orvcuda::launch(stopping_kernel, blocks, threads, ran.get(), passed.get(), stop, waiter,
                    fds[0]);
    const cudaError_t synced = cudaDeviceSynchronize();  // the grid's line goes to the pipe
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fds[1]);
    std::string printed;
    char buf[256];
    for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) printed.append(buf, got);
    close(fds[0]);

    // Every synchronising call reports the fault (sticky), until it is cleared.
    EXPECT_EQ(synced, cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    orvtest::clear_stopped_grid();
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> r = ran.download(), p = passed.download();
    if (waiter < 0 || r[waiter] == 0) {  // else the waiting thread has read the message
        EXPECT_NE(printed.find("rozizade3: kernel stopped in block (5,0,0)"), std::string::npos)
            << printed;
    }
    for (int i = 0; i < nw; ++i) {
        const int lo = range_start(i), hi = range_start(i + 1);
        // The stopped block's range runs up to it; the waiter's, nothing after the waiter.
        // Elsewhere the blocks that ran are a prefix of the range, each run completely.
        const int last = i == 0 ? stop : i == 1 ? waiter : hi - 1;
        bool prefix = true;
        for (int b = lo; b < hi; ++b) {
            const std::string at = "block " + std::to_string(b) + " of range " + std::to_string(i);
            if (b > last) {
                EXPECT_EQ(r[b], 0) << at;
                EXPECT_EQ(p[b], 0) << at;
                continue;
            }
            if (b == stop) {
                EXPECT_EQ(r[b], 1) << at;
                EXPECT_EQ(p[b], 0) << at;  // no thread got past the hang
                continue;
            }
            if (i == 0) {
                EXPECT_EQ(r[b], 1) << at;  // before the stop, in order
            }
            EXPECT_TRUE(r[b] == 0 || r[b] == 1) << at;
            EXPECT_EQ(p[b], r[b] * threads) << at;
            if (r[b] == 1) {
                EXPECT_TRUE(prefix) << at;
            }
            prefix = prefix && r[b] == 1;
        }
    }

    // Then a launch runs completely.
    ran.upload(std::vector<int>(blocks, 0));
    passed.upload(std::vector<int>(blocks, 0));
    orvcuda::launch(stopping_kernel, blocks, threads, ran.get(), passed.get(), -1, -1, -1);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(ran.download(), std::vector<int>(blocks, 1));
    EXPECT_EQ(passed.download(), std::vector<int>(blocks, threads));
}

// -- A grid launched from a running block: its dynamic shared memory is its own --

__global__ void overwrite_shared_kernel(int* out, unsigned bytes) {
    int* s = orvcuda::dynamic_shared<int>();
    for (unsigned k = threadIdx.x; k < bytes / 4; k += blockDim.x) s[k] = -1;
    __syncthreads();
    out[threadIdx.x] = threadIdx.x < bytes / 4 ? s[threadIdx.x] : -1;
}
__global__ void launching_kernel(int* out, int* child_out, unsigned child_bytes) {
    int* s = orvcuda::dynamic_shared<int>();  // held across the child's launch
    s[threadIdx.x] = 100 + (int)threadIdx.x;
    __syncthreads();
    if (threadIdx.x == 0)
        orvcuda::launch(overwrite_shared_kernel, 1, 32, child_bytes, 0,
                        child_out + blockIdx.x * blockDim.x, child_bytes);
    __syncthreads();
    const bool same_place = s == orvcuda::dynamic_shared<int>();
    out[blockIdx.x * blockDim.x + threadIdx.x] =
        s[threadIdx.x] + (same_place ? 0 : 1000) + (int)(blockIdx.x * 10000 + gridDim.x * 100000);
}

TEST(CpuBlock, AGridLaunchedFromABlockLeavesTheBlocksSharedMemory) {
    // Smaller than the launching block's, and large enough to need a buffer of its own.
    for (const unsigned child_bytes : {64u, 48u * 1024u}) {
        orvtest::device_vector<int> out(std::vector<int>(64, 0)), child(std::vector<int>(64, 0));
        orvcuda::launch(launching_kernel, 2, 32, 32 * sizeof(int), 0, out.get(), child.get(),
                        child_bytes);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess) << child_bytes;
        std::vector<int> want(64);  // the block's values, in its place, with its built-ins
        for (int i = 0; i < 64; ++i) want[i] = 100 + i % 32 + i / 32 * 10000 + 2 * 100000;
        EXPECT_EQ(out.download(), want) << child_bytes;
        EXPECT_EQ(child.download(), std::vector<int>(64, -1)) << child_bytes;
    }
}
#endif  // ORVCU_BACKEND_CPU

}  // namespace
