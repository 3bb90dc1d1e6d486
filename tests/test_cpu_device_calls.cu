// Device-side calls on the cpu backend: an assert, __trap() or exception in a GPU thread stops
// its grid as on a GPU (the GPU's line, its code pending and from the next synchronising call,
// nothing more of the grid, the program and the next launch going on, no stack kept); assert in
// host code stays the C library's; the device clocks; the scoped atomics; __match_all_sync;
// static and volatile __shared__ declarations.

// assert() is tested here in every build type (a Release build defines NDEBUG).
#undef NDEBUG
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// -- Threads that stop their grid --

enum class stop_how { assert_call, trap, thrown };
// Where the stopping thread is: running alone, resumed after a barrier, or stopping while the
// threads before it wait at a barrier.
enum class stop_when { plain, after_barrier, others_waiting };

// The failing kernel's name as assert() gives it, and the line of its assert (written by every
// block that stops, on any worker).
std::atomic<const char*> g_function{nullptr};
std::atomic<int> g_line{0};

// Thread `who` of block `fail_block` (of every block when it is -1) stops the grid. Per block:
// started[b] threads started, past[b] got past the point where `who` stops, reached[b] is set if
// `who` went on after it.
__global__ void stop_kernel(stop_how how, stop_when when, int fail_block, unsigned who,
                            int* started, int* past, int* reached) {
    const unsigned t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned b = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    atomicAdd(&started[b], 1);
    if (when == stop_when::after_barrier) __syncthreads();
    if (t == who && (fail_block < 0 || (unsigned)fail_block == b)) {
        g_function = __PRETTY_FUNCTION__;
        if (how == stop_how::trap) __trap();
        if (how == stop_how::thrown) throw std::runtime_error("boom");
        g_line = __LINE__ + 1;
        assert(t != who && "the stopping thread");
        reached[b] = 1;
    }
    if (when == stop_when::others_waiting) __syncthreads();
    atomicAdd(&past[b], 1);
}

__global__ void add_one(int* v, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) v[i] += 1;
}

// The launch after a stopped one runs completely and reports success.
void expect_next_launch_works(const std::string& what) {
    std::vector<int> host(1000, 4);
    orvtest::device_vector<int> d(host);
    orvcuda::launch(add_one, 8, 128, d.get(), 1000);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << what;
    EXPECT_EQ(d.download(), std::vector<int>(1000, 5)) << what;
}

std::string index_text(dim3 v) {
    return "[" + std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + "]";
}

cudaError_t code_of(stop_how how) {
    return how == stop_how::assert_call ? cudaErrorAssert : cudaErrorLaunchFailure;
}

// One thread of a grid stops it: the exact line, the code at the launch and at the next
// synchronising call (once), and the next launch.
TEST(DeviceStop, OneThreadPrintsItsLineAndLeavesItsCode) {
    struct row {
        stop_how how;
        stop_when when;
        dim3 grid, block, failing_block, failing_thread;
        const char* what;
    };
    const row rows[] = {
        {stop_how::assert_call, stop_when::plain, dim3(1), dim3(32), dim3(0, 0, 0), dim3(5, 0, 0),
         "assert, one block"},
        {stop_how::assert_call, stop_when::plain, dim3(3, 2, 2), dim3(4, 2, 3), dim3(2, 1, 0),
         dim3(3, 0, 2), "assert, three-dimensional indices"},
        {stop_how::assert_call, stop_when::after_barrier, dim3(2, 3, 1), dim3(8, 4, 1),
         dim3(1, 2, 0), dim3(7, 3, 0), "assert in a thread that waited"},
        {stop_how::assert_call, stop_when::others_waiting, dim3(1, 1, 2), dim3(64), dim3(0, 0, 1),
         dim3(40, 0, 0), "assert while others wait at a barrier"},
        {stop_how::trap, stop_when::plain, dim3(2, 2, 1), dim3(16, 2, 1), dim3(0, 1, 0),
         dim3(9, 1, 0), "__trap()"},
        {stop_how::trap, stop_when::after_barrier, dim3(2), dim3(64), dim3(1, 0, 0), dim3(33, 0, 0),
         "__trap() in a thread that waited"},
        {stop_how::thrown, stop_when::plain, dim3(2), dim3(32), dim3(1, 0, 0), dim3(31, 0, 0),
         "exception"},
        {stop_how::thrown, stop_when::after_barrier, dim3(1, 2), dim3(2, 16), dim3(0, 1, 0),
         dim3(0, 0, 0), "exception in a thread that waited"},
    };
    for (const row& c : rows) {
        const unsigned blocks = c.grid.x * c.grid.y * c.grid.z;
        const unsigned per_block = c.block.x * c.block.y * c.block.z;
        orvtest::device_vector<int> started(std::vector<int>(blocks, 0));
        orvtest::device_vector<int> past(std::vector<int>(blocks, 0));
        orvtest::device_vector<int> reached(std::vector<int>(blocks, 0));
        const unsigned fb =
            c.failing_block.x + c.grid.x * (c.failing_block.y + c.grid.y * c.failing_block.z);
        const unsigned ft =
            c.failing_thread.x + c.block.x * (c.failing_thread.y + c.block.y * c.failing_thread.z);
        ASSERT_LT(ft, per_block) << c.what;
        const std::string out = orvtest::capture_stdout([&] {
            orvcuda::launch(stop_kernel, c.grid, c.block, c.how, c.when, (int)fb, ft, started.get(),
                            past.get(), reached.get());
            cudaDeviceSynchronize();
        });
        std::string line;
        if (c.how == stop_how::trap)
            line = "rozizade3: __trap() stopped a kernel in block: ";
        else if (c.how == stop_how::thrown)
            line = "rozizade3: an exception (boom) left a kernel in block: ";
        else
            line = std::string(__FILE__) + ":" + std::to_string(g_line.load()) + ": " +
                   g_function.load() + ": block: ";
        line += index_text(c.failing_block) + ", thread: " + index_text(c.failing_thread);
        if (c.how == stop_how::assert_call)
            line += " Assertion `t != who && \"the stopping thread\"` failed.";
        else
            line +=
                " of kernel (anonymous namespace)::stop_kernel((anonymous namespace)::stop_how, "
                "(anonymous namespace)::stop_when, int, unsigned int, int*, int*, int*)";
        EXPECT_EQ(out, line + "\n") << c.what;
        EXPECT_EQ(cudaPeekAtLastError(), code_of(c.how)) << c.what;
        EXPECT_EQ(cudaDeviceSynchronize(), code_of(c.how)) << c.what;
        EXPECT_EQ(cudaDeviceSynchronize(), code_of(c.how)) << c.what;  // sticky
        EXPECT_EQ(cudaGetLastError(), code_of(c.how)) << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
        orvtest::clear_stopped_grid();
        EXPECT_EQ(reached.download()[fb], 0) << c.what << ": the stopping thread went on";
        if (c.when == stop_when::others_waiting) {
            EXPECT_EQ(past.download()[fb], 0) << c.what << ": a barrier let threads through";
        }
        EXPECT_LT(past.download()[fb], (int)per_block) << c.what;
        expect_next_launch_works(c.what);
    }
}

// A block that stops runs no more of its threads, and no worker starts another block: with every
// block's thread 3 stopping, each worker runs its first block only.
TEST(DeviceStop, TheAssertCodeHasItsName) {
    EXPECT_EQ((int)cudaErrorAssert, 710);
    EXPECT_STREQ(cudaGetErrorName(cudaErrorAssert), "cudaErrorAssert");
    EXPECT_STRNE(cudaGetErrorString(cudaErrorAssert), cudaGetErrorString(cudaErrorUnknown));
}

TEST(DeviceStop, NothingMoreOfTheGridRuns) {
    constexpr int blocks = 64, threads = 32;
    for (stop_how how : {stop_how::assert_call, stop_how::trap, stop_how::thrown})
        for (stop_when when :
             {stop_when::plain, stop_when::after_barrier, stop_when::others_waiting}) {
            orvtest::device_vector<int> started(std::vector<int>(blocks, 0));
            orvtest::device_vector<int> past(std::vector<int>(blocks, 0));
            orvtest::device_vector<int> reached(std::vector<int>(blocks, 0));
            orvtest::capture_stdout([&] {
                orvcuda::launch(stop_kernel, blocks, threads, how, when, -1, 3u, started.get(),
                                past.get(), reached.get());
                cudaDeviceSynchronize();
            });
            const std::string what =
                "case " + std::to_string((int)how) + "/" + std::to_string((int)when);
            EXPECT_EQ(cudaGetLastError(), code_of(how)) << what;
            EXPECT_EQ(cudaDeviceSynchronize(), code_of(how)) << what;
            EXPECT_EQ(cudaGetLastError(), code_of(how)) << what;  // set again by the sync
            orvtest::clear_stopped_grid();
            const std::vector<int> s = started.download(), p = past.download(),
                                   r = reached.download();
            int ran = 0;
            for (int b = 0; b < blocks; ++b) {
                EXPECT_EQ(r[b], 0) << what << ", block " << b;
                if (s[b] == 0) continue;
                ++ran;
                // Threads start in order, and the one that stops is the last to start unless
                // the block met a barrier first.
                EXPECT_EQ(s[b], when == stop_when::after_barrier ? threads : 4)
                    << what << ", block " << b;
                if (when == stop_when::others_waiting) {
                    EXPECT_EQ(p[b], 0) << what << ", block " << b;
                }
                EXPECT_LT(p[b], threads) << what << ", block " << b;
            }
            EXPECT_GE(ran, 1) << what;
            EXPECT_LE(ran, orvcuda::cpurt::worker_count()) << what;
            expect_next_launch_works(what);
        }
}

// The mappings of the process: a stack that a stopped block did not hand back stays mapped.
int mapping_count() {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) ++n;
    return n;
}

TEST(DeviceStop, ManyStoppedGridsKeepNoStacks) {
    const stop_how hows[] = {stop_how::assert_call, stop_how::trap, stop_how::thrown};
    const stop_when whens[] = {stop_when::plain, stop_when::after_barrier,
                               stop_when::others_waiting};
    constexpr int blocks = 16, threads = 64;
    orvtest::device_vector<int> started(blocks), past(blocks), reached(blocks);
    auto round = [&](int launches) {
        orvtest::capture_stdout([&] {
            for (int i = 0; i < launches; ++i)
                orvcuda::launch(stop_kernel, blocks, threads, hows[i % 3], whens[i / 3 % 3], -1,
                                (unsigned)(i % threads), started.get(), past.get(), reached.get());
            cudaDeviceSynchronize();
        });
        orvtest::clear_stopped_grid();
    };
    // Which worker runs a waiting block varies from launch to launch, and each worker's pool
    // grows to the most stacks a block of its has needed: the second round finds them all.
    round(150);
    const int before = mapping_count();
    round(150);
    // A stack kept per stopped launch would be three hundred mappings more (a guard each).
    EXPECT_LT(mapping_count() - before, 100);
    expect_next_launch_works("after many stopped grids");
}

// -- assert in host code: the C library's, unchanged --

const char* g_host_function = nullptr;
int g_host_line = 0;

void host_assert(int x) {
    g_host_function = __PRETTY_FUNCTION__;
    g_host_line = __LINE__ + 1;
    assert(x == 1);
}

TEST(HostAssertDeathTest, StaysTheCLibrarys) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    host_assert(1);  // sets the name and the line
    const std::string message = std::string(program_invocation_short_name) + ": " + __FILE__ + ":" +
                                std::to_string(g_host_line) + ": " + g_host_function +
                                ": Assertion `x == 1' failed.";
    EXPECT_EXIT(host_assert(2), testing::KilledBySignal(SIGABRT), orvtest::regex_quoted(message));
}

// -- NDEBUG turns the device assert off too --
#define NDEBUG
#include <assert.h>
__global__ void assert_off(int* count) {
    assert(false);
    atomicAdd(count, 1);
}
#undef NDEBUG
#include <assert.h>

TEST(DeviceStop, NdebugTurnsAssertOff) {
    orvtest::device_vector<int> count(std::vector<int>{0});
    const std::string out =
        orvtest::capture_stdout([&] { orvcuda::launch(assert_off, 4, 32, count.get()); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(count.download()[0], 128);
}

// -- Clocks --

__global__ void clock_across_sleep(long long* ticks, int ms) {
    const long long c0 = clock64();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ticks[0] = clock64() - c0;
}

TEST(DeviceClock, Clock64AdvancesAtTheReportedRate) {
    cudaDeviceProp prop;
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    ASSERT_EQ(prop.clockRate, 1000000);  // kHz: the tick is a nanosecond
    orvtest::device_vector<long long> ticks(1);
    orvcuda::launch(clock_across_sleep, 1, 1, ticks.get(), 20);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // 20 ms of sleep is 20,000,000 ticks at clockRate; a slower counter is a wrong rate.
    EXPECT_GE(ticks.download()[0], 10000000);
}

__global__ void clock_reads(long long* out) {
    const long long c = clock64();
    const clock_t d = orvcuda::cpurt::detail::device_clock();
    const long long e = clock64();
    out[0] = c;
    out[1] = (long long)d;
    out[2] = e;
    const unsigned ns[] = {100, 50000, 3000000};
    for (int k = 0; k < 3; ++k) {
        const long long t0 = clock64();
        __nanosleep(ns[k]);
        out[3 + k] = clock64() - t0;
    }
}

TEST(DeviceClock, ClockIsTheLowBitsAndNanosleepWaits) {
    orvtest::device_vector<long long> out(6);
    orvcuda::launch(clock_reads, 1, 1, out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<long long> v = out.download();
    EXPECT_GE(v[1], 0);
    EXPECT_LE(v[1], 0xFFFFFFFFLL);
    // Read between two clock64() reads: within them, modulo 2^32.
    EXPECT_LE((unsigned)v[1] - (unsigned)v[0], (unsigned)v[2] - (unsigned)v[0]);
    EXPECT_GE(v[3], 100);
    EXPECT_GE(v[4], 50000);
    EXPECT_GE(v[5], 1000000);  // the longest a sleep lasts
}

// -- Scoped atomics --

struct atomic_state {
    int add_i, sub_i, max_i, and_i;
    unsigned add_u, inc_u, dec_u, or_u;
    unsigned long long add_ull, xor_ull, max_ull;
    long long min_ll;
    float add_f;
    double add_d;
    int cas[256], cas_old[256], cas_again[256];
    float exch_old[256];
    float exch[256];
};

__global__ void scoped_atomics(atomic_state* s) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    atomicAdd_system(&s->add_i, 2);
    atomicSub_block(&s->sub_i, 3);
    atomicMax_system(&s->max_i, i);
    atomicAnd_block(&s->and_i, ~(1 << (i % 31)));
    atomicAdd_block(&s->add_u, 1u);
    atomicInc_system(&s->inc_u, 99u);
    atomicDec_block(&s->dec_u, 9u);
    atomicOr_system(&s->or_u, 1u << (i % 32));
    atomicAdd_system(&s->add_ull, 1ull << 33);
    atomicXor_block(&s->xor_ull, (unsigned long long)i * i);
    atomicMax_block(&s->max_ull, (unsigned long long)i << 40);
    atomicMin_system(&s->min_ll, -(long long)i);
    atomicAdd_block(&s->add_f, 0.25f);
    atomicAdd_system(&s->add_d, 0.5);
    s->cas_old[i] = atomicCAS_block(&s->cas[i], 0, i + 1);
    s->cas_again[i] = atomicCAS_system(&s->cas[i], 0, -1);  // not 0 any more: left alone
    s->exch_old[i] = atomicExch_system(&s->exch[i], (float)i);
}

TEST(ScopedAtomics, MeanThePlainOnes) {
    constexpr int n = 256;
    atomic_state init{};
    init.sub_i = 1000;
    init.and_i = -1;
    init.dec_u = 5;
    for (float& e : init.exch) e = -1.0f;
    atomic_state* d = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&d), sizeof init), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(d, &init, sizeof init, cudaMemcpyHostToDevice), cudaSuccess);
    orvcuda::launch(scoped_atomics, 4, 64, d);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    atomic_state s;
    ASSERT_EQ(cudaMemcpy(&s, d, sizeof s, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d);
    unsigned inc = 0, dec = 5;
    unsigned long long x = 0;
    for (int i = 0; i < n; ++i) {
        inc = inc >= 99u ? 0u : inc + 1u;
        dec = dec == 0u || dec > 9u ? 9u : dec - 1u;
        x ^= (unsigned long long)i * i;
    }
    EXPECT_EQ(s.add_i, 2 * n);
    EXPECT_EQ(s.sub_i, 1000 - 3 * n);
    EXPECT_EQ(s.max_i, n - 1);
    EXPECT_EQ(s.and_i, (int)0x80000000);
    EXPECT_EQ(s.add_u, (unsigned)n);
    EXPECT_EQ(s.inc_u, inc);
    EXPECT_EQ(s.dec_u, dec);
    EXPECT_EQ(s.or_u, 0xFFFFFFFFu);
    EXPECT_EQ(s.add_ull, (unsigned long long)n << 33);
    EXPECT_EQ(s.xor_ull, x);
    EXPECT_EQ(s.max_ull, (unsigned long long)(n - 1) << 40);
    EXPECT_EQ(s.min_ll, -(long long)(n - 1));
    EXPECT_EQ(s.add_f, 0.25f * n);
    EXPECT_EQ(s.add_d, 0.5 * n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(s.cas_old[i], 0) << i;
        EXPECT_EQ(s.cas_again[i], i + 1) << i;
        EXPECT_EQ(s.cas[i], i + 1) << i;
        EXPECT_EQ(s.exch_old[i], -1.0f) << i;
        EXPECT_EQ(s.exch[i], (float)i) << i;
    }
}

// -- __match_all_sync --

template <class T>
__global__ void match_all_kernel(const T* values, unsigned mask, unsigned* result, int* pred) {
    const int t = threadIdx.x;
    if (((mask >> (t % 32)) & 1u) == 0) return;
    int p = -1;
    result[t] = __match_all_sync(mask, values[t], &p);
    pred[t] = p;
}

template <class T>
void check_match_all(const char* type) {
    struct row {
        const char* what;
        unsigned mask;
        int odd_lane;  // in each warp, this lane differs (-1: none)
        bool signed_zero;
    };
    const row rows[] = {
        {"all equal", 0xFFFFFFFFu, -1, false},
        {"one lane differs", 0xFFFFFFFFu, 17, false},
        {"the odd lane is outside the mask", 0x0000FFFFu, 17, false},
        {"the odd lane is inside a sparse mask", 0xAAAAAAAAu, 31, false},
        {"one lane alone", 0x00000100u, 3, false},
        {"zero and minus zero", 0xFFFFFFFFu, 0, true},
    };
    constexpr int n = 64;  // two warps
    for (const row& c : rows) {
        std::vector<T> v(n, (T)5);
        if (c.signed_zero) v.assign(n, (T)0);
        for (int w = 0; w < n; w += 32)
            if (c.odd_lane >= 0) v[w + c.odd_lane] = c.signed_zero ? (T)-0.0 : (T)6;
        orvtest::device_vector<T> values(v);
        orvtest::device_vector<unsigned> result(std::vector<unsigned>(n, 7u));
        orvtest::device_vector<int> pred(std::vector<int>(n, 7));
        orvcuda::launch(match_all_kernel<T>, 1, n, (const T*)values.get(), c.mask, result.get(),
                        pred.get());
        ASSERT_EQ(cudaGetLastError(), cudaSuccess) << type << ": " << c.what;
        const std::vector<unsigned> r = result.download();
        const std::vector<int> p = pred.download();
        for (int t = 0; t < n; ++t) {
            const int lane = t % 32, base = t - lane;
            if (((c.mask >> lane) & 1u) == 0) {
                EXPECT_EQ(r[t], 7u) << type << ": " << c.what << ", thread " << t;
                continue;
            }
            bool same = true;  // the reference: bit for bit over the mask's lanes
            for (int l = 0; l < 32; ++l)
                if (((c.mask >> l) & 1u) && std::memcmp(&v[base + l], &v[t], sizeof(T)) != 0)
                    same = false;
            EXPECT_EQ(r[t], same ? c.mask : 0u) << type << ": " << c.what << ", thread " << t;
            EXPECT_EQ(p[t], same ? 1 : 0) << type << ": " << c.what << ", thread " << t;
        }
    }
}

TEST(MatchAll, AgainstAReferenceForEveryType) {
    check_match_all<int>("int");
    check_match_all<unsigned>("unsigned");
    check_match_all<long>("long");
    check_match_all<unsigned long>("unsigned long");
    check_match_all<long long>("long long");
    check_match_all<unsigned long long>("unsigned long long");
    check_match_all<float>("float");
    check_match_all<double>("double");
}

// -- static and volatile __shared__ --

__shared__ int namespace_shared[4];
static __shared__ int namespace_static_shared;

__device__ int block_tag() {
    static __shared__ int tag;  // in a device function too
    if (threadIdx.x == 0) tag = (int)blockIdx.x * 1000;
    __syncthreads();
    return tag;
}

__global__ void shared_declarations(int* out_x, float* out_y, int* out_ns, int* out_tag) {
    static __shared__ int x[8];
    volatile __shared__ float y;
    const int t = threadIdx.x, b = blockIdx.x;
    if (t < 8) x[t] = b * 10 + t;
    if (t == 0) y = b + 0.5f;
    if (t < 4) namespace_shared[t] = b * 100 + t;
    if (t == 1) namespace_static_shared = b * 7;
    __syncthreads();
    // Every thread reads what its own block wrote, never another block's.
    out_x[b * blockDim.x + t] = x[(t + 1) % 8];
    out_y[b * blockDim.x + t] = y;
    out_ns[b * blockDim.x + t] = namespace_shared[t % 4] + 1000000 * namespace_static_shared;
    out_tag[b * blockDim.x + t] = block_tag();
}

TEST(SharedDeclarations, StaticAndVolatileAreOnePerBlock) {
    constexpr int blocks = 32, threads = 64, n = blocks * threads;
    orvtest::device_vector<int> x(n), ns(n), tag(n);
    orvtest::device_vector<float> y(n);
    orvcuda::launch(shared_declarations, blocks, threads, x.get(), y.get(), ns.get(), tag.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> vx = x.download(), vns = ns.download(), vtag = tag.download();
    const std::vector<float> vy = y.download();
    for (int b = 0; b < blocks; ++b)
        for (int t = 0; t < threads; ++t) {
            const int i = b * threads + t;
            EXPECT_EQ(vx[i], b * 10 + (t + 1) % 8) << i;
            EXPECT_EQ(vy[i], b + 0.5f) << i;
            EXPECT_EQ(vns[i], b * 100 + t % 4 + 1000000 * b * 7) << i;
            EXPECT_EQ(vtag[i], b * 1000) << i;
        }
}

}  // namespace
