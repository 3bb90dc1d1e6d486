// Streams as queues: launches and asynchronous work return at once and run in stream order;
// the legacy stream's implicit ordering; events and host work across streams; the calls that
// see other host threads' work; sticky errors; CUDA_LAUNCH_BLOCKING.
#include "test_support.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace orvcuda;

namespace {

bool launch_blocking() {
    const char* s = std::getenv("CUDA_LAUNCH_BLOCKING");
    return s != nullptr && std::strcmp(s, "1") == 0;
}

#define SKIP_WHEN_BLOCKING() \
    if (launch_blocking()) GTEST_SKIP() << "needs asynchronous launches"

// Flags a host thread and a grid share. A kernel that waits for one gives up after a bound and
// says so, so that a launch which cannot overlap fails the test instead of hanging it.
struct flags {
    std::atomic<int> release{0};
    std::atomic<int> done{0};
    std::atomic<int> gave_up{0};
};

bool wait_for(const std::atomic<int>& flag, std::atomic<int>& gave_up) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flag.load() == 0) {
        if (std::chrono::steady_clock::now() > until) {
            gave_up.store(1);
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Runs until the host releases it (every thread of every block), then counts its blocks.
ORVCU_KERNEL void held_kernel(flags* f, int* blocks_done) {
    wait_for(f->release, f->gave_up);
    if (threadIdx.x == 0) atomicAdd(blocks_done, 1);
    __syncthreads();
    if (blockIdx.x == 0 && threadIdx.x == 0) f->done.store(1);
}

// Notes whether the held grid had finished when this one ran.
ORVCU_KERNEL void observe_kernel(const flags* f, int* seen) { *seen = f->done.load(); }

ORVCU_KERNEL void store_kernel(int* out, int v) { out[threadIdx.x] = v; }

ORVCU_KERNEL void add_kernel(int* out, int v) { out[threadIdx.x] += v; }

// Lane 0 leaves; the others name it in a shuffle: the grid stops with cudaErrorLaunchFailure.
ORVCU_KERNEL void stopping_kernel(int* hits) {
    if (threadIdx.x == 0) return;
    atomicAdd(hits, __shfl_sync(0xffffffffu, 1, 0));
}

struct streams_fixture : ::testing::Test {
    void SetUp() override { cudaGetLastError(); }
    void TearDown() override {
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
};

}  // namespace

using Streams = streams_fixture;

// A kernel that waits for a host write made after its launch returned finishes: host work and
// the grid overlap.
TEST_F(Streams, AKernelWaitingForTheHostFinishes) {
    SKIP_WHEN_BLOCKING();
    flags f;
    int* blocks = nullptr;
    ASSERT_EQ(cudaMallocManaged(&blocks, sizeof(int)), cudaSuccess);
    *blocks = 0;
    launch(held_kernel, 8, 32, &f, blocks);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(nullptr), cudaErrorNotReady);
    EXPECT_EQ(f.done.load(), 0);
    f.release.store(1);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(f.gave_up.load(), 0) << "the grid ran before the host's write";
    EXPECT_EQ(*blocks, 8);
    EXPECT_EQ(cudaStreamQuery(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFree(blocks), cudaSuccess);
}

// One host thread launches on a stream, another queries and synchronises it: it sees the work.
TEST_F(Streams, TwoHostThreadsShareAStream) {
    SKIP_WHEN_BLOCKING();
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    flags f;
    int* blocks = nullptr;
    ASSERT_EQ(cudaMallocManaged(&blocks, sizeof(int)), cudaSuccess);
    *blocks = 0;
    std::atomic<int> launched{0};
    cudaError_t query = cudaSuccess, sync = cudaErrorUnknown;
    int after_sync = -1;
    std::thread launcher([&] {
        launch(held_kernel, 64, 32, 0, s, &f, blocks);
        launched.store(1);
    });
    std::thread waiter([&] {
        while (launched.load() == 0) std::this_thread::yield();
        query = cudaStreamQuery(s);
        f.release.store(1);
        sync = cudaStreamSynchronize(s);
        after_sync = *blocks;
    });
    launcher.join();
    waiter.join();
    EXPECT_EQ(query, cudaErrorNotReady);
    EXPECT_EQ(sync, cudaSuccess);
    EXPECT_EQ(after_sync, 64) << "blocks the other thread's synchronise saw";
    EXPECT_EQ(f.gave_up.load(), 0);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaFree(blocks), cudaSuccess);
}

// cudaFree and cudaFreeHost wait for a grid another host thread launched, as a GPU's do.
ORVCU_KERNEL void read_until_released(flags* f, const int* p, int* sum) {
    wait_for(f->release, f->gave_up);
    atomicAdd(sum, p[threadIdx.x]);
    f->done.store(1);
}

TEST_F(Streams, FreeWaitsForAnotherThreadsKernel) {
    SKIP_WHEN_BLOCKING();
    struct free_case {
        const char* what;
        bool host;  // page-locked host memory and cudaFreeHost
    };
    const free_case cases[] = {{"cudaFree", false}, {"cudaFreeHost", true}};
    for (const free_case& c : cases) {
        int* p = nullptr;
        if (c.host) {
            ASSERT_EQ(cudaMallocHost(&p, 32 * sizeof(int)), cudaSuccess);
        } else {
            ASSERT_EQ(cudaMallocManaged(&p, 32 * sizeof(int)), cudaSuccess);
        }
        for (int i = 0; i < 32; ++i) p[i] = 1;
        int* sum = nullptr;
        ASSERT_EQ(cudaMallocManaged(&sum, sizeof(int)), cudaSuccess);
        *sum = 0;
        flags f;
        std::thread([&] { launch(read_until_released, 1, 32, &f, (const int*)p, sum); }).join();
        std::atomic<int> freeing{0}, done_at_return{-1};
        cudaError_t freed = cudaErrorUnknown;
        std::thread other([&] {
            freeing.store(1);
            freed = c.host ? cudaFreeHost(p) : cudaFree(p);
            done_at_return.store(f.done.load());
        });
        while (freeing.load() == 0) std::this_thread::yield();
        // Room for a free that does not wait to return first (nothing is timed).
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(done_at_return.load(), -1) << c.what << " returned under a running grid";
        f.release.store(1);
        other.join();
        EXPECT_EQ(freed, cudaSuccess) << c.what;
        EXPECT_EQ(done_at_return.load(), 1) << c.what;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(*sum, 32) << c.what;
        EXPECT_EQ(cudaFree(sum), cudaSuccess);
    }
}

// The legacy stream and blocking streams (the per-thread stream among them) wait for each
// other's earlier work; a non-blocking stream waits for neither.
TEST_F(Streams, TheLegacyStreamOrdersBlockingStreamsOnly) {
    SKIP_WHEN_BLOCKING();
    struct order_case {
        const char* what;
        unsigned flags;       // of the created stream
        bool per_thread;      // the per-thread stream instead of a created one
        bool held_on_legacy;  // the held grid on the legacy stream, the observer on the other
        bool waits;
    };
    const order_case cases[] = {
        {"blocking stream after the legacy stream", cudaStreamDefault, false, true, true},
        {"legacy stream after a blocking stream", cudaStreamDefault, false, false, true},
        {"per-thread stream after the legacy stream", 0, true, true, true},
        {"legacy stream after the per-thread stream", 0, true, false, true},
        {"non-blocking stream after the legacy stream", cudaStreamNonBlocking, false, true, false},
        {"legacy stream after a non-blocking stream", cudaStreamNonBlocking, false, false, false},
    };
    for (const order_case& c : cases) {
        cudaStream_t other = cudaStreamPerThread;
        if (!c.per_thread) {
            ASSERT_EQ(cudaStreamCreateWithFlags(&other, c.flags), cudaSuccess);
        }
        flags f;
        int* cells = nullptr;
        ASSERT_EQ(cudaMallocManaged(&cells, 2 * sizeof(int)), cudaSuccess);
        cells[0] = 0, cells[1] = -1;
        const cudaStream_t held_on = c.held_on_legacy ? cudaStreamLegacy : other;
        const cudaStream_t observed_on = c.held_on_legacy ? other : cudaStreamLegacy;
        launch(held_kernel, 2, 32, 0, held_on, &f, cells);
        launch(observe_kernel, 1, 1, 0, observed_on, (const flags*)&f, cells + 1);
        if (c.waits) {
            EXPECT_EQ(cudaStreamQuery(observed_on), cudaErrorNotReady) << c.what;
        } else {
            // The observer runs, and its stream drains, while the held grid still runs.
            EXPECT_EQ(cudaStreamSynchronize(observed_on), cudaSuccess) << c.what;
            EXPECT_EQ(cells[1], 0) << c.what;
        }
        f.release.store(1);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.what;
        EXPECT_EQ(cells[1], c.waits ? 1 : 0) << c.what;
        EXPECT_EQ(cells[0], 2) << c.what;
        EXPECT_EQ(f.gave_up.load(), 0) << c.what;
        if (!c.per_thread) {
            EXPECT_EQ(cudaStreamDestroy(other), cudaSuccess);
        }
        EXPECT_EQ(cudaFree(cells), cudaSuccess);
    }
}

// An event completes when its stream reaches it; a stream that waits for it holds its later
// work until then; one that does not runs on.
TEST_F(Streams, EventsOrderWorkAcrossStreams) {
    SKIP_WHEN_BLOCKING();
    for (bool wait : {true, false}) {
        const std::string what = wait ? "with cudaStreamWaitEvent" : "without a wait";
        cudaStream_t a = nullptr, b = nullptr;
        ASSERT_EQ(cudaStreamCreateWithFlags(&a, cudaStreamNonBlocking), cudaSuccess);
        ASSERT_EQ(cudaStreamCreateWithFlags(&b, cudaStreamNonBlocking), cudaSuccess);
        cudaEvent_t start = nullptr, after = nullptr;
        ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
        ASSERT_EQ(cudaEventCreate(&after), cudaSuccess);
        flags f;
        int* cells = nullptr;
        ASSERT_EQ(cudaMallocManaged(&cells, 2 * sizeof(int)), cudaSuccess);
        cells[0] = 0, cells[1] = -1;
        ASSERT_EQ(cudaEventRecord(start, a), cudaSuccess);
        launch(held_kernel, 1, 32, 0, a, &f, cells);
        ASSERT_EQ(cudaEventRecord(after, a), cudaSuccess);
        if (wait) {
            ASSERT_EQ(cudaStreamWaitEvent(b, after, 0), cudaSuccess);
        }
        launch(observe_kernel, 1, 1, 0, b, (const flags*)&f, cells + 1);
        EXPECT_EQ(cudaEventQuery(after), cudaErrorNotReady) << what;
        float ms = -1;
        EXPECT_EQ(cudaEventElapsedTime(&ms, start, after), cudaErrorNotReady) << what;
        cudaGetLastError();
        if (wait) {
            EXPECT_EQ(cudaStreamQuery(b), cudaErrorNotReady) << what;
        } else {
            EXPECT_EQ(cudaStreamSynchronize(b), cudaSuccess) << what;
            EXPECT_EQ(cells[1], 0) << what;
        }
        f.release.store(1);
        EXPECT_EQ(cudaEventSynchronize(after), cudaSuccess) << what;
        EXPECT_EQ(cudaEventQuery(after), cudaSuccess) << what;
        EXPECT_EQ(cells[0], 1) << what << ": the event came after the grid";
        EXPECT_EQ(cudaStreamSynchronize(b), cudaSuccess) << what;
        EXPECT_EQ(cells[1], wait ? 1 : 0) << what;
        EXPECT_EQ(cudaEventElapsedTime(&ms, start, after), cudaSuccess) << what;
        EXPECT_GE(ms, 0.0f) << what;
        EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
        EXPECT_EQ(cudaEventDestroy(after), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(a), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(b), cudaSuccess);
        EXPECT_EQ(cudaFree(cells), cudaSuccess);
    }
}

// Host work on a stream waits for the stream's earlier grids and holds its later ones.
namespace {
struct host_order {
    std::vector<int> seen;
    const int* cell;
};
void CUDART_CB note_cell(void* user) {
    auto* h = static_cast<host_order*>(user);
    h->seen.push_back(*h->cell);
}
void CUDART_CB note_cell_callback(cudaStream_t, cudaError_t, void* user) { note_cell(user); }
}  // namespace

TEST_F(Streams, HostWorkRunsInOrderAndNotBeforeItsTurn) {
    SKIP_WHEN_BLOCKING();
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    flags f;
    int* cells = nullptr;
    ASSERT_EQ(cudaMallocManaged(&cells, 2 * sizeof(int)), cudaSuccess);
    cells[0] = 0, cells[1] = 0;
    host_order log{{}, cells + 1};
    launch(held_kernel, 1, 32, 0, s, &f, cells);
    for (int v = 1; v <= 4; ++v) {
        launch(store_kernel, 1, 1, 0, s, cells + 1, v);
        if (v % 2 == 0) {
            ASSERT_EQ(cudaLaunchHostFunc(s, note_cell, &log), cudaSuccess);
        } else {
            ASSERT_EQ(cudaStreamAddCallback(s, note_cell_callback, &log, 0), cudaSuccess);
        }
    }
    EXPECT_TRUE(log.seen.empty()) << "host work ran before the grid ahead of it";
    f.release.store(1);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(log.seen, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaFree(cells), cudaSuccess);
}

// Asynchronous copies and sets between device and page-locked memory wait their turn on the
// stream; a copy to pageable memory returns with the data there.
TEST_F(Streams, AsynchronousCopiesAndSetsRunInStreamOrder) {
    SKIP_WHEN_BLOCKING();
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    int* dev = nullptr;
    int* pinned = nullptr;
    int* blocks = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 32 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, 32 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&blocks, sizeof(int)), cudaSuccess);
    *blocks = 0;
    for (int i = 0; i < 32; ++i) pinned[i] = -1;
    flags f;
    launch(held_kernel, 1, 32, 0, s, &f, blocks);
    launch(store_kernel, 1, 32, 0, s, dev, 7);
    ASSERT_EQ(cudaMemcpyAsync(pinned, dev, 32 * sizeof(int), cudaMemcpyDeviceToHost, s),
              cudaSuccess);
    ASSERT_EQ(cudaMemsetAsync(dev, 0, 32 * sizeof(int), s), cudaSuccess);
    launch(add_kernel, 1, 32, 0, s, dev, 5);
    EXPECT_EQ(pinned[0], -1) << "the copy ran before the grids ahead of it";
    f.release.store(1);
    // Pageable memory: the call returns once the data is there.
    std::vector<int> pageable(32, -1);
    ASSERT_EQ(cudaMemcpyAsync(pageable.data(), dev, 32 * sizeof(int), cudaMemcpyDeviceToHost, s),
              cudaSuccess);
    EXPECT_EQ(pageable, std::vector<int>(32, 5));
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(std::vector<int>(pinned, pinned + 32), std::vector<int>(32, 7));
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaFree(dev), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFree(blocks), cudaSuccess);
}

// A launch copies its arguments when it is issued, as nvcc's launches do.
struct big_arg {
    int v[40];
};
ORVCU_KERNEL void big_arg_kernel(big_arg a, int* out) { out[threadIdx.x] = a.v[threadIdx.x]; }

TEST_F(Streams, ALaunchCopiesItsArgumentsWhenIssued) {
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&out, 40 * 8 * sizeof(int)), cudaSuccess);
    big_arg a{};
    for (int k = 0; k < 8; ++k) {  // small and large jobs alike
        for (int i = 0; i < 40; ++i) a.v[i] = k * 100 + i;
        launch(big_arg_kernel, 1, 40, a, out + 40 * k);
    }
    for (int i = 0; i < 40; ++i) a.v[i] = -1;
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < 40; ++i) EXPECT_EQ(out[40 * k + i], k * 100 + i);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

// A stopped grid's error comes back from every synchronising call until it is cleared, and
// cudaGetLastError reports what the calling thread's calls returned.
TEST_F(Streams, AStoppedGridsErrorIsSticky) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    int* hits = nullptr;
    ASSERT_EQ(cudaMalloc(&hits, sizeof(int)), cudaSuccess);
    int host = 3;
    struct sync_call {
        const char* what;
        std::function<cudaError_t()> call;
    };
    const sync_call calls[] = {
        {"cudaDeviceSynchronize", [] { return cudaDeviceSynchronize(); }},
        {"cudaStreamSynchronize(0)", [] { return cudaStreamSynchronize(nullptr); }},
        {"cudaStreamSynchronize(s)", [&] { return cudaStreamSynchronize(s); }},
        {"cudaStreamQuery(s)", [&] { return cudaStreamQuery(s); }},
        {"cudaEventSynchronize", [&] { return cudaEventSynchronize(e); }},
        {"cudaEventQuery", [&] { return cudaEventQuery(e); }},
        {"cudaMemcpy to the host",
         [&] { return cudaMemcpy(&host, hits, sizeof host, cudaMemcpyDeviceToHost); }},
        {"cudaMemcpy to the device",
         [&] { return cudaMemcpy(hits, &host, sizeof host, cudaMemcpyHostToDevice); }},
    };
    const std::string out = orvtest::capture_stdout([&] {
        launch(stopping_kernel, 1, 32, 0, s, hits);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the launch itself is valid";
        ASSERT_EQ(cudaEventRecord(e, s), cudaSuccess);
        ASSERT_EQ(cudaEventSynchronize(e), cudaErrorLaunchFailure);
    });
    EXPECT_EQ(out.rfind("rozizade3: kernel stopped in block (0,0,0)", 0), 0u) << out;
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    for (const sync_call& c : calls)
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(c.call(), cudaErrorLaunchFailure) << c.what << ", round " << round;
            EXPECT_EQ(cudaPeekAtLastError(), cudaErrorLaunchFailure) << c.what;
            EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.what;
            EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
        }
    EXPECT_EQ(host, 3) << "a copy that reported the error moved nothing";
    // Launches still run on the cpu backend, and a reset clears the error.
    EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 32 * sizeof(int)), cudaSuccess);
    launch(store_kernel, 1, 32, d, 9);
    std::vector<int> back(32, 0);
    EXPECT_EQ(cudaMemcpy(back.data(), d, 32 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, std::vector<int>(32, 9));
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// CUDA_LAUNCH_BLOCKING=1 (set for this test's second registration): every launch has run when
// it returns, on any stream.
TEST_F(Streams, LaunchBlockingMakesEveryLaunchSynchronous) {
    if (!launch_blocking()) GTEST_SKIP() << "runs with CUDA_LAUNCH_BLOCKING=1";
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&out, 64 * sizeof(int)), cudaSuccess);
    const cudaStream_t on[] = {nullptr, s, cudaStreamPerThread};
    for (int k = 0; k < 30; ++k) {
        launch(store_kernel, 1, 64, 0, on[k % 3], out, k);
        EXPECT_EQ(cudaStreamQuery(on[k % 3]), cudaSuccess) << "launch " << k;
        EXPECT_EQ(out[63], k) << "launch " << k;
    }
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}
