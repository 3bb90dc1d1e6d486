// A block's threads give the same results whichever way the kernel is launched (<<< >>>,
// launch(k, ...), launch<k>(...)) and whatever they do: blocks that never wait, blocks where
// some threads return before the others wait, blocks where every thread waits, and a block
// whose only waiting thread is the last one left. On the cpu backend the threads of a block
// run as a plain loop until one waits, then on the fibers; these cases cross that line at the
// first, a middle and the last thread. The same file builds with nvcc.
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <string>
#include <vector>

namespace {

__device__ inline unsigned linear_thread() {
    return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
}

__host__ __device__ inline int value_of(unsigned i) { return (int)(i * 3 + 1); }

// What block b does depends on b % 4 (see expected below).
__global__ void mixed_kernel(int* out) {
    __shared__ int s[1024];
    const unsigned n = blockDim.x * blockDim.y * blockDim.z, t = linear_thread();
    const unsigned i = blockIdx.x * n + t;
    const int v = value_of(i);
    switch (blockIdx.x % 4) {
        case 0:  // never waits
            out[i] = v;
            return;
        case 1:  // a third return at once, the rest wait and count themselves
            if (t % 3 == 1) {
                out[i] = -v;
                return;
            }
            out[i] = v + 100000 * __syncthreads_count(1);
            return;
        case 2:  // every thread waits, then reads its neighbour's value
            s[t] = v;
            __syncthreads();
            out[i] = s[(t + 1) % n];
            return;
        default:  // all but the last return; the last one's barrier has nobody to wait for
            if (t + 1 < n) {
                out[i] = v;
                return;
            }
            out[i] = __syncthreads_count(1);
    }
}

std::vector<int> expected(unsigned blocks, unsigned n) {
    std::vector<int> e(blocks * n);
    for (unsigned b = 0; b < blocks; ++b) {
        unsigned waiting = 0;
        for (unsigned t = 0; t < n; ++t) waiting += t % 3 == 1 ? 0 : 1;
        for (unsigned t = 0; t < n; ++t) {
            const unsigned i = b * n + t;
            const int v = value_of(i);
            switch (b % 4) {
                case 0:
                    e[i] = v;
                    break;
                case 1:
                    e[i] = t % 3 == 1 ? -v : v + 100000 * (int)waiting;
                    break;
                case 2:
                    e[i] = value_of(b * n + (t + 1) % n);
                    break;
                default:
                    e[i] = t + 1 < n ? v : 1;
            }
        }
    }
    return e;
}

enum class launch_form { chevrons, pointer, constant };

void launch_mixed(launch_form form, unsigned blocks, dim3 block, int* out) {
    switch (form) {
        case launch_form::chevrons:
            mixed_kernel<<<blocks, block>>>(out);
            break;
        case launch_form::pointer:
            orvcuda::launch(mixed_kernel, blocks, block, out);
            break;
        case launch_form::constant:
            orvcuda::launch<mixed_kernel>(blocks, block, out);
            break;
    }
}

TEST(CpuThreadLoop, EveryLaunchFormGivesTheSameResultsWhetherThreadsWaitOrReturn) {
    const unsigned blocks = 9;  // every case twice, and a block that never waits after the rest
    const dim3 shapes[] = {dim3(1),    dim3(2),    dim3(7),      dim3(32),     dim3(256),
                           dim3(1024), dim3(5, 7), dim3(16, 16), dim3(3, 5, 7)};
    const launch_form forms[] = {launch_form::chevrons, launch_form::pointer,
                                 launch_form::constant};
    const char* names[] = {"<<< >>>", "launch(k)", "launch<k>"};
    for (const dim3 b : shapes) {
        const unsigned n = b.x * b.y * b.z;
        const std::vector<int> want = expected(blocks, n);
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(std::string(names[f]) + " block " + std::to_string(b.x) + "x" +
                         std::to_string(b.y) + "x" + std::to_string(b.z));
            orvtest::device_vector<int> out(blocks * n);
            launch_mixed(forms[f], blocks, b, out.get());
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_EQ(out.download(), want);
        }
    }
}

// Kernel arguments are each thread's own copy: a thread that changes one does not change what
// the next thread of the loop gets.
__global__ void own_copy_kernel(int* out, int base) {
    base += (int)threadIdx.x;
    out[blockIdx.x * blockDim.x + threadIdx.x] = base;
}

TEST(CpuThreadLoop, EachThreadGetsItsOwnCopyOfTheArguments) {
    const unsigned blocks = 3, threads = 64;
    orvtest::device_vector<int> a(blocks * threads), b(blocks * threads), c(blocks * threads);
    own_copy_kernel<<<blocks, threads>>>(a.get(), 10);
    orvcuda::launch(own_copy_kernel, blocks, threads, b.get(), 10);
    orvcuda::launch<own_copy_kernel>(blocks, threads, c.get(), 10);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> want(blocks * threads);
    for (unsigned i = 0; i < blocks * threads; ++i) want[i] = 10 + (int)(i % threads);
    EXPECT_EQ(a.download(), want);
    EXPECT_EQ(b.download(), want);
    EXPECT_EQ(c.download(), want);
}

#if defined(ORVCU_BACKEND_CPU)
// A fault in a kernel names the kernel and the thread whichever way it was launched (the
// inlined forms pass it as a functor, which must still name its function).
__global__ void null_store_kernel(int* none, int bad) {
    if ((int)(blockIdx.x * blockDim.x + threadIdx.x) == bad) *none = 1;
}

TEST(CpuThreadLoopDeathTest, EveryLaunchFormNamesTheKernelAndThreadOfAFault) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers own the fault signals";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* names[] = {"<<< >>>", "launch(k)", "launch<k>"};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(names[f]);
        EXPECT_EXIT(
            {
                const std::string out = orvtest::capture_stdout([&] {
                    int* none = nullptr;
                    if (f == 0) null_store_kernel<<<4, 64>>>(none, 77);
                    if (f == 1) orvcuda::launch(null_store_kernel, 4, 64, none, 77);
                    if (f == 2) orvcuda::launch<null_store_kernel>(4, 64, none, 77);
                    cudaDeviceSynchronize();
                });
                std::fprintf(stderr, "%s", out.c_str());
                std::_Exit(0);
            },
            testing::ExitedWithCode(0),
            "block: \\[1,0,0\\], thread: \\[13,0,0\\] of kernel .*null_store_kernel");
    }
}
#endif

}  // namespace
