// A translation unit built for the per-thread default stream (CUDA_API_PER_THREAD_DEFAULT_STREAM
// on the command line, as nvcc's --default-stream per-thread defines it): its stream 0 is the
// calling thread's own stream.
#include "test_support.hpp"

#if !defined(CUDA_API_PER_THREAD_DEFAULT_STREAM)
#error "built without CUDA_API_PER_THREAD_DEFAULT_STREAM"
#endif

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Runs until released (or gives up after a bound, so that a wrong wait fails the test).
__global__ void held_kernel(std::atomic<int>* release, int* done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (release->load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    *done = release->load();
}

// Stream 0 of each host thread is its own: one thread's held grid leaves another's stream 0
// idle, while the legacy stream (named) still orders after blocking streams.
TEST(DefaultStream, StreamZeroIsTheCallingThreadsOwn) {
    std::atomic<int> release{0};
    int* done = nullptr;
    ASSERT_EQ(cudaMallocManaged(&done, sizeof(int)), cudaSuccess);
    *done = 0;
    std::atomic<int>* r = &release;
    void* args[] = {&r, &done};
    ASSERT_EQ(cudaLaunchKernel(held_kernel, dim3(1), dim3(1), args, 0, 0), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(0), cudaErrorNotReady);
    EXPECT_EQ(cudaStreamQuery(cudaStreamPerThread), cudaErrorNotReady);
    cudaError_t other_query = cudaErrorUnknown, other_sync = cudaErrorUnknown;
    int seen_by_other = -1;
    std::thread other([&] {
        other_query = cudaStreamQuery(0);
        other_sync = cudaStreamSynchronize(0);
        seen_by_other = *done;
    });
    other.join();
    EXPECT_EQ(other_query, cudaSuccess);
    EXPECT_EQ(other_sync, cudaSuccess);
    EXPECT_EQ(seen_by_other, 0) << "another thread's stream 0 waited for this thread's grid";
    // A host function on this thread's stream 0 runs after its grid.
    int order = 0;
    ASSERT_EQ(cudaLaunchHostFunc(
                  0, [](void* p) { *static_cast<int*>(p) = 1; }, &order),
              cudaSuccess);
    EXPECT_EQ(order, 0);
    release.store(1);
    EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    EXPECT_EQ(*done, 1);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(cudaFree(done), cudaSuccess);
}

}  // namespace
