// Loops of shuffle rounds (`for (d = 16; d > 0; d /= 2) v += __shfl_down_sync(m, v, d)`)
// through the block compiler: a block of whole, live warps under a full mask at width 32 runs
// each warp's rounds on its own; any other block, mask or width runs the rounds as regions.
// Each launch runs on the fibers and as region loops in one process and must give the same bits.
#include "region_paths.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using orvtest::bits;
using orvtest::both_paths;
using orvtest::device_vector;

namespace {

__device__ int linear_thread() {
    return (int)((threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x);
}

// Sums down each lane group of `width`; the last block may hold elements past n.
__global__ void rounds_down(const int* in, int n, unsigned mask, int width, int* out) {
    const int i = (int)(blockIdx.x * blockDim.x * blockDim.y * blockDim.z) + linear_thread();
    int v = i < n ? in[i] : 0;
    for (int d = width / 2; d > 0; d /= 2) v += __shfl_down_sync(mask, v, d, width);
    if (i < n) out[i] = v;
}

// Floats, whose order of operations the rounds keep.
__global__ void rounds_xor(const float* in, int n, unsigned mask, int width, float* out) {
    const int i = (int)(blockIdx.x * blockDim.x * blockDim.y * blockDim.z) + linear_thread();
    float v = i < n ? (float)in[i] : 0.0f;
    for (int d = 1; d < width; d *= 2) v = v * 0.5f + __shfl_xor_sync(mask, v, d, width);
    if (i < n) out[i] = v;
}

// Doubles (8-byte lanes), a result used in an expression.
__global__ void rounds_up(const float* in, int n, unsigned mask, int width, double* out) {
    const int i = (int)(blockIdx.x * blockDim.x * blockDim.y * blockDim.z) + linear_thread();
    double v = i < n ? (double)in[i] : 1.0;
    for (int d = 1; d < 32; d <<= 1) v += __shfl_up_sync(mask, v, d, width) * 0.25;
    if (i < n) out[i] = v;
}

// A source lane per round that the counter gives, and the counter in the statement.
__global__ void rounds_index(const int* in, int n, unsigned mask, int width, int* out) {
    const int i = (int)(blockIdx.x * blockDim.x * blockDim.y * blockDim.z) + linear_thread();
    int v = i < n ? in[i] : 7;
    for (int d = 0; d < 32; d += 5) v ^= __shfl_sync(mask, v, d, width) + d;
    if (i < n) out[i] = v;
}

// A kernel that may return before the rounds: its blocks take the warps' own rounds only while
// every thread lives (here all do).
__global__ void rounds_after_return(const int* in, int n, int* out) {
    const int i = (int)(blockIdx.x * blockDim.x) + (int)threadIdx.x;
    if (i >= n) return;
    int v = in[i];
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(0xffffffffu, v, d);
    out[i] = v;
}

// Each shuffle's rounds over the lane types, with distances the launch gives (each distance
// mod 4, past the warp, negative) and with a header of literals only, whose rounds the compiler
// may unroll. Every round mixes in the value moved so far, so a lane moved from the wrong
// source shows.
template <class T>
__global__ void moved_down(const T* in, T* out, int first, int step, int rounds) {
    T v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int r = 0, d = first; r < rounds; ++r, d += step)
        v = v * (T)3 + __shfl_down_sync(0xffffffffu, v, d);
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}
template <class T>
__global__ void moved_up(const T* in, T* out, int first, int step, int rounds) {
    T v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int r = 0, d = first; r < rounds; ++r, d += step)
        v = v * (T)3 + __shfl_up_sync(0xffffffffu, v, d);
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}
template <class T>
__global__ void moved_xor(const T* in, T* out, int first, int step, int rounds) {
    T v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int r = 0, d = first; r < rounds; ++r, d += step)
        v = v * (T)3 + __shfl_xor_sync(0xffffffffu, v, d);
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}
template <class T>
__global__ void moved_idx(const T* in, T* out, int first, int step, int rounds) {
    T v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int r = 0, d = first; r < rounds; ++r, d += step)
        v = v * (T)3 + __shfl_sync(0xffffffffu, v, d);
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}
template <class T>
__global__ void halving_down(const T* in, T* out, int, int, int) {
    T v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int d = 16; d > 0; d /= 2) v = v * (T)3 + __shfl_down_sync(0xffffffffu, v, d);
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}
template <class T>
__global__ void doubling_up(const T* in, T* out, int, int, int) {
    T v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int d = 1; d <= 16; d *= 2) v = v * (T)3 + __shfl_up_sync(0xffffffffu, v, d);
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}
template <class T>
__global__ void butterfly_xor(const T* in, T* out, int, int, int) {
    T v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int d = 1; d < 32; d <<= 1) v = v * (T)3 + __shfl_xor_sync(0xffffffffu, v, d);
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}
template <class T>
__global__ void stepped_idx(const T* in, T* out, int, int, int) {
    T v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int d = 3; d < 40; d += 9) v = v * (T)3 + __shfl_sync(0xffffffffu, v, d);
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}

enum class move { down, up, xor_, idx };

// Lane k's source for distance d under the full mask at width 32, or k itself (a negative
// distance of a move down or up is a large unsigned one).
int source_lane(move m, int k, int d) {
    switch (m) {
        case move::down:
            return (unsigned long long)k + (unsigned)d < 32u ? k + d : k;
        case move::up:
            return (unsigned)d <= (unsigned)k ? k - d : k;
        case move::xor_:
            return k ^ (d & 31);
        default:
            return (int)((unsigned)d % 32u);
    }
}

template <class T>
struct moved_case {
    const char* name;
    void (*kernel)(const T*, T*, int, int, int);
    move m;
    int first, step, rounds;
};

template <class T>
void check_moves(const char* type) {
    const int blocks = 3, threads = 96, n = blocks * threads;
    const moved_case<T> cases[] = {
        {"down 1..4", moved_down<T>, move::down, 1, 1, 4},
        {"down 5, 11, .., 35", moved_down<T>, move::down, 5, 6, 6},
        {"down 31, 32, 33", moved_down<T>, move::down, 31, 1, 3},
        {"down -3, -1, 1", moved_down<T>, move::down, -3, 2, 3},
        {"up 1..4", moved_up<T>, move::up, 1, 1, 4},
        {"up 6, 13, .., 34", moved_up<T>, move::up, 6, 7, 5},
        {"up 30, 32, 34", moved_up<T>, move::up, 30, 2, 3},
        {"xor 1..4", moved_xor<T>, move::xor_, 1, 1, 4},
        {"xor 7, 18, 29, 40", moved_xor<T>, move::xor_, 7, 11, 4},
        {"idx 0, 5, .., 35", moved_idx<T>, move::idx, 0, 5, 8},
        {"idx -1, 33", moved_idx<T>, move::idx, -1, 34, 2},
        {"halving down (literal header)", halving_down<T>, move::down, 16, 0, 5},
        {"doubling up (literal header)", doubling_up<T>, move::up, 1, 0, 5},
        {"butterfly xor (literal header)", butterfly_xor<T>, move::xor_, 1, 0, 5},
        {"stepped idx (literal header)", stepped_idx<T>, move::idx, 3, 9, 5},
    };
    std::vector<T> host(n);
    for (int i = 0; i < n; ++i) host[i] = (T)((i * 37 + 11) % 201 - 100);
    for (const moved_case<T>& c : cases) {
        const auto got = both_paths([&] {
            device_vector<T> in(n), out(n);
            in.upload(host);
            orvcuda::launch(c.kernel, blocks, threads, (const T*)in.get(), out.get(), c.first,
                            c.step, c.rounds);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << type << ", " << c.name;
            return bits(out.download());
        });
        EXPECT_EQ(got.first, got.second) << type << ", " << c.name;
        // The rounds as the lane rules give them, in the kernel's order of operations.
        std::vector<T> want = host;
        for (int w = 0; w < n; w += 32) {
            for (int r = 0, d = c.first; r < c.rounds;
                 ++r, d = c.step != 0 ? d + c.step : (c.m == move::down ? d / 2 : d * 2)) {
                const std::vector<T> was(want.begin() + w, want.begin() + w + 32);
                for (int k = 0; k < 32; ++k)
                    want[w + k] = was[k] * (T)3 + was[source_lane(c.m, k, d)];
            }
        }
        EXPECT_EQ(got.second, bits(want)) << type << ", " << c.name;
    }
    orvtest::expect_paths({{"moved_down", (const void*)&moved_down<T>, true},
                           {"moved_idx", (const void*)&moved_idx<T>, true},
                           {"halving_down", (const void*)&halving_down<T>, true},
                           {"stepped_idx", (const void*)&stepped_idx<T>, true}});
}

TEST(RegionRounds, EachShuffleMovesEachLaneTypeByEachDistance) {
    check_moves<int>("int");
    check_moves<float>("float");
    check_moves<double>("double");
    check_moves<long long>("long long");
    check_moves<unsigned>("unsigned");
}

enum class kernel { down, xor_, up, index };

struct row {
    const char* name;
    kernel k;
    dim3 block;
    int blocks, n;
    unsigned mask;
    int width;
};

std::vector<unsigned long long> run(const row& r) {
    const int total = r.blocks * (int)(r.block.x * r.block.y * r.block.z);
    std::vector<int> host(total);
    for (int i = 0; i < total; ++i) host[i] = (i * 37 + 11) % 201 - 100;
    std::vector<float> hostf(host.begin(), host.end());
    device_vector<int> in(total), out(total);
    device_vector<float> inf(total), outf(total);
    device_vector<double> outd(total);
    in.upload(host);
    inf.upload(hostf);
    cudaMemset(out.get(), 0, sizeof(int) * total);
    cudaMemset(outf.get(), 0, sizeof(float) * total);
    cudaMemset(outd.get(), 0, sizeof(double) * total);
    switch (r.k) {
        case kernel::down:
            rounds_down<<<r.blocks, r.block>>>(in.get(), r.n, r.mask, r.width, out.get());
            break;
        case kernel::xor_:
            rounds_xor<<<r.blocks, r.block>>>(inf.get(), r.n, r.mask, r.width, outf.get());
            break;
        case kernel::up:
            rounds_up<<<r.blocks, r.block>>>(inf.get(), r.n, r.mask, r.width, outd.get());
            break;
        case kernel::index:
            rounds_index<<<r.blocks, r.block>>>(in.get(), r.n, r.mask, r.width, out.get());
            break;
    }
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << r.name;
    std::vector<unsigned long long> got = bits(out.download());
    for (unsigned long long b : bits(outf.download())) got.push_back(b);
    for (unsigned long long b : bits(outd.download())) got.push_back(b);
    return got;
}

TEST(RegionRounds, SameBitsAsFibersForEveryBlockMaskAndWidth) {
    const unsigned full = 0xffffffffu;
    const row rows[] = {
        {"down, 256 a block, partial last block", kernel::down, dim3(256), 5, 1100, full, 32},
        {"down, 32 a block", kernel::down, dim3(32), 3, 96, full, 32},
        {"down, 1024 a block", kernel::down, dim3(1024), 2, 2000, full, 32},
        {"down, 16 x 4 (warps span rows)", kernel::down, dim3(16, 4), 3, 190, full, 32},
        {"down, 8 x 2 x 4", kernel::down, dim3(8, 2, 4), 2, 128, full, 32},
        {"down, width 16", kernel::down, dim3(128), 3, 300, full, 16},
        {"down, width 8", kernel::down, dim3(64), 2, 128, full, 8},
        {"down, 31 a block, its lanes' mask", kernel::down, dim3(31), 4, 120, 0x7fffffffu, 32},
        {"down, 1 a block, its lane's mask", kernel::down, dim3(1), 3, 3, 1u, 1},
        {"xor, 256 a block", kernel::xor_, dim3(256), 3, 700, full, 32},
        {"xor, 96 a block, width 4", kernel::xor_, dim3(96), 2, 192, full, 4},
        {"xor, 31 a block, its lanes' mask, width 16", kernel::xor_, dim3(31), 2, 62, 0x7fffffffu,
         16},
        {"up, 64 a block", kernel::up, dim3(64), 3, 150, full, 32},
        {"up, 1024 a block, width 8", kernel::up, dim3(1024), 1, 1024, full, 8},
        {"index, 128 a block", kernel::index, dim3(128), 2, 256, full, 32},
        {"index, 32 x 2 a block, width 16", kernel::index, dim3(32, 2), 2, 100, full, 16},
    };
    for (const row& r : rows) {
        const auto got = both_paths([&] { return run(r); });
        EXPECT_EQ(got.first, got.second) << r.name;
    }
    // One worked case: lane 0 of each warp holds its warp's sum.
    const row sum{"", kernel::down, dim3(64), 2, 128, full, 32};
    const auto got = both_paths([&] { return run(sum); });
    for (int w = 0; w < 4; ++w) {
        int want = 0;
        for (int i = w * 32; i < w * 32 + 32; ++i) want += (i * 37 + 11) % 201 - 100;
        EXPECT_EQ((int)got.second[w * 32], want) << w;
    }
}

TEST(RegionRounds, AKernelThatMayReturnGivesTheFiberPathsBits) {
    const auto got = both_paths([] {
        const int n = 96;
        std::vector<int> host(n);
        for (int i = 0; i < n; ++i) host[i] = i * 3 - 50;
        device_vector<int> in(n), out(n);
        in.upload(host);
        rounds_after_return<<<3, 32>>>(in.get(), n, out.get());
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        return out.download();
    });
    EXPECT_EQ(got.first, got.second);
    int want = 0;
    for (int i = 32; i < 64; ++i) want += i * 3 - 50;
    EXPECT_EQ(got.second[32], want);
}

// Rounds under a full mask over lanes that do not exist (a block of 33) or have returned (the
// threads past n): each path, in a child of its own (a stopped grid may leave the device
// unusable), reports what it printed and the code.
void stopped_rounds(bool regions, int which) {
    orvcuda::cpurt::detail::set_region_kernels_enabled(regions);
    int *in = nullptr, *out = nullptr;
    if (cudaMallocHost(&in, 64 * sizeof(int)) != cudaSuccess ||
        cudaMallocHost(&out, 64 * sizeof(int)) != cudaSuccess)
        std::_Exit(2);
    for (int t = 0; t < 64; ++t) in[t] = t;
    cudaError_t code = cudaSuccess;
    const std::string printed = orvtest::capture_stdout([&] {
        if (which == 0)
            rounds_down<<<1, 33>>>(in, 33, 0xffffffffu, 32, out);
        else
            rounds_after_return<<<2, 32>>>(in, 40, out);
        code = cudaDeviceSynchronize();
    });
    std::fprintf(stderr, "printed: %s|code %d\n", printed.c_str(), (int)code);
    std::_Exit(0);
}

TEST(RegionRoundsDeathTest, MasksOverMissingOrReturnedLanesStopAsOnFibers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string code = "\\|code " + std::to_string((int)cudaErrorLaunchFailure);
    const std::string missing =
        "block \\(0,0,0\\): warp 1 of block \\(0,0,0\\): mask 0xffffffff names lanes 1-31, which "
        "do not exist[^\n]*lane 0 at __shfl_down_sync\\)\n" +
        code;
    const std::string returned =
        "block \\(1,0,0\\): warp 0 of block \\(1,0,0\\): mask 0xffffffff names lanes 8-31, which "
        "have returned[^\n]*lane 0 at __shfl_down_sync\\)\n" +
        code;
    for (bool regions : {false, true}) {
        EXPECT_EXIT(stopped_rounds(regions, 0), testing::ExitedWithCode(0), missing) << regions;
        EXPECT_EXIT(stopped_rounds(regions, 1), testing::ExitedWithCode(0), returned) << regions;
    }
}

}  // namespace
