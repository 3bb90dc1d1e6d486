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

// -- Blocks run back to back: each thread sees its own indices --

// Every thread counts itself in the slot its indices name and writes them there, with the
// launch's dimensions: a thread run with another's indices leaves a slot at 0 or 2 (or counts
// itself in the extra slot at the end, when they lie outside the grid).
__device__ void record_indices(int* count, int* seen) {
    const unsigned b = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned n = blockDim.x * blockDim.y * blockDim.z, t = linear_thread();
    const unsigned total = gridDim.x * gridDim.y * gridDim.z * n;
    const unsigned g = b * n + t;
    if (blockIdx.x >= gridDim.x || blockIdx.y >= gridDim.y || blockIdx.z >= gridDim.z || t >= n) {
        atomicAdd(&count[total], 1);
        return;
    }
    atomicAdd(&count[g], 1);
    int* s = seen + 8 * g;
    s[0] = (int)blockIdx.x, s[1] = (int)blockIdx.y, s[2] = (int)blockIdx.z;
    s[3] = (int)threadIdx.x, s[4] = (int)threadIdx.y, s[5] = (int)threadIdx.z;
    s[6] = (int)(gridDim.x * 1000 + gridDim.y * 100 + gridDim.z);
    s[7] = (int)(blockDim.x * 10000 + blockDim.y * 100 + blockDim.z);
}
__global__ void indices_kernel(int* count, int* seen) { record_indices(count, seen); }

// What indices_kernel leaves for a grid of `grid` blocks of `block` threads.
std::vector<int> expected_indices(dim3 grid, dim3 block) {
    std::vector<int> e;
    for (unsigned bz = 0; bz < grid.z; ++bz)
        for (unsigned by = 0; by < grid.y; ++by)
            for (unsigned bx = 0; bx < grid.x; ++bx)
                for (unsigned tz = 0; tz < block.z; ++tz)
                    for (unsigned ty = 0; ty < block.y; ++ty)
                        for (unsigned tx = 0; tx < block.x; ++tx) {
                            const int v[8] = {(int)bx,
                                              (int)by,
                                              (int)bz,
                                              (int)tx,
                                              (int)ty,
                                              (int)tz,
                                              (int)(grid.x * 1000 + grid.y * 100 + grid.z),
                                              (int)(block.x * 10000 + block.y * 100 + block.z)};
                            e.insert(e.end(), v, v + 8);
                        }
    return e;
}

std::vector<int> ones_then_zero(unsigned threads) {
    std::vector<int> v(threads + 1, 1);
    v[threads] = 0;
    return v;
}

std::string shape_text(dim3 grid, dim3 block) {
    auto text = [](dim3 d) {
        return std::to_string(d.x) + "x" + std::to_string(d.y) + "x" + std::to_string(d.z);
    };
    return "grid " + text(grid) + " block " + text(block);
}

TEST(CpuThreadLoop, EveryThreadOfEveryBlockSeesItsOwnIndices) {
    // Grids whose rows and planes wrap between consecutive blocks, on any worker's range.
    const struct {
        dim3 grid, block;
    } shapes[] = {{dim3(40), dim3(64)},           {dim3(7, 5), dim3(3, 4)},
                  {dim3(3, 4, 5), dim3(2, 2, 2)}, {dim3(1, 9, 2), dim3(5)},
                  {dim3(65, 2), dim3(1)},         {dim3(2, 3), dim3(32, 2, 2)}};
    const char* names[] = {"<<< >>>", "launch(k)", "launch<k>"};
    for (const auto& c : shapes) {
        const unsigned threads =
            c.grid.x * c.grid.y * c.grid.z * (c.block.x * c.block.y * c.block.z);
        const std::vector<int> want = expected_indices(c.grid, c.block);
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(std::string(names[f]) + " " + shape_text(c.grid, c.block));
            orvtest::device_vector<int> count(std::vector<int>(threads + 1, 0));
            orvtest::device_vector<int> seen(std::vector<int>(8 * threads, -1));
            if (f == 0) indices_kernel<<<c.grid, c.block>>>(count.get(), seen.get());
            if (f == 1) orvcuda::launch(indices_kernel, c.grid, c.block, count.get(), seen.get());
            if (f == 2) orvcuda::launch<indices_kernel>(c.grid, c.block, count.get(), seen.get());
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_EQ(count.download(), ones_then_zero(threads));
            EXPECT_EQ(seen.download(), want);
        }
    }
}

// Block `waiter`'s first thread polls until the grid's last block has run: the worker starts
// the blocks after it beside it, so that blocks are taken out of order, by more than one thread.
// (The poll gives up after a while, so that indices gone wrong fail the test, not hang it.)
__global__ void out_of_order_kernel(int* count, int* seen, int* flag, unsigned waiter) {
    record_indices(count, seen);
    const unsigned b = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned last = gridDim.x * gridDim.y * gridDim.z - 1;
    if (b == waiter && linear_thread() == 0) {
        for (int k = 0; k < (1 << 22) && atomicAdd(&flag[0], 0) == 0; ++k) {
        }
        flag[1] = atomicAdd(&flag[0], 0);
    }
    if (b == last && linear_thread() == 0) atomicExch(&flag[0], 1);
}

TEST(CpuThreadLoop, BlocksTakenOutOfOrderSeeTheirOwnIndices) {
    const dim3 grid(3, 4), block(8, 4);
    const unsigned threads = 12 * 32;
    for (const unsigned waiter : {0u, 4u, 9u}) {
        SCOPED_TRACE("block " + std::to_string(waiter) + " waits for the last");
        orvtest::device_vector<int> count(std::vector<int>(threads + 1, 0));
        orvtest::device_vector<int> seen(std::vector<int>(8 * threads, -1));
        orvtest::device_vector<int> flag(std::vector<int>{0, 0});
        out_of_order_kernel<<<grid, block>>>(count.get(), seen.get(), flag.get(), waiter);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(flag.download(), (std::vector<int>{1, 1}));
        EXPECT_EQ(count.download(), ones_then_zero(threads));
        EXPECT_EQ(seen.download(), expected_indices(grid, block));
    }
}

// -- One element per thread, the bounds test inside the kernel --

__global__ void bounded_kernel(int n, const int* in, int* out) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = 3 * in[i] + 1;
}

TEST(CpuThreadLoop, AOneElementPerThreadKernelWritesItsElementsAndNoOthers) {
    const unsigned blocks = 6, threads = 64, total = blocks * threads;
    std::vector<int> in(total);
    for (unsigned i = 0; i < total; ++i) in[i] = (int)(i * 7 % 101) - 50;
    orvtest::device_vector<int> din(in);
    const char* names[] = {"<<< >>>", "launch(k)", "launch<k>"};
    // The bound before, at and after the edges of the first, a middle and the last block.
    for (const int n : {0, 1, 63, 64, 65, 200, 320, 383, 384, 1000, -5})
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(std::string(names[f]) + " n " + std::to_string(n));
            orvtest::device_vector<int> out(std::vector<int>(total, -7));
            const int* pin = din.get();
            if (f == 0) bounded_kernel<<<blocks, threads>>>(n, pin, out.get());
            if (f == 1) orvcuda::launch(bounded_kernel, blocks, threads, n, pin, out.get());
            if (f == 2) orvcuda::launch<bounded_kernel>(blocks, threads, n, pin, out.get());
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::vector<int> want(total, -7);
            for (int i = 0; i < n && i < (int)total; ++i) want[i] = 3 * in[i] + 1;
            EXPECT_EQ(out.download(), want);
        }
}

// -- The first wait after the plain loop has run some threads --

enum class late_wait { count, shuffle, poll };

// Threads below `cut` return at once; the others then wait in the way `how` says, so that the
// block's first wait comes after `cut` threads have run and returned.
__global__ void late_wait_kernel(int* out, int* flags, unsigned cut, late_wait how) {
    const unsigned n = blockDim.x * blockDim.y * blockDim.z, t = linear_thread();
    const unsigned i = blockIdx.x * n + t;
    if (t < cut) {
        out[i] = value_of(i);
        return;
    }
    switch (how) {
        case late_wait::count:  // counts only the threads that have not returned
            out[i] = __syncthreads_count(t % 2);
            return;
        case late_wait::shuffle:  // whole warps past the cut: each lane takes the next one's
            out[i] = __shfl_down_sync(0xffffffffu, value_of(i), 1);
            return;
        case late_wait::poll:  // the first thread past the cut waits for the block's last
            if (t == cut)
                while (atomicAdd(&flags[blockIdx.x], 0) == 0) {
                }
            if (t == n - 1) atomicExch(&flags[blockIdx.x], 1);
            out[i] = value_of(i);
            return;
    }
}

std::vector<int> expected_late(unsigned blocks, unsigned n, unsigned cut, late_wait how) {
    std::vector<int> e(blocks * n);
    unsigned odd = 0;
    for (unsigned t = cut; t < n; ++t) odd += t % 2;
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < n; ++t) {
            const unsigned i = b * n + t;
            if (t < cut || how == late_wait::poll)
                e[i] = value_of(i);
            else if (how == late_wait::count)
                e[i] = (int)odd;
            else
                e[i] = value_of(t % 32 == 31 ? i : i + 1);  // the last lane keeps its own
        }
    return e;
}

TEST(CpuThreadLoop, AThreadThatWaitsAfterOthersReturnedGoesOnWithTheRest) {
    const struct {
        dim3 block;
        unsigned cut;
        late_wait how;
        const char* what;
    } cases[] = {
        {dim3(64), 1, late_wait::count, "count, one thread before"},
        {dim3(16, 16), 128, late_wait::count, "count, half the block before"},
        {dim3(64), 63, late_wait::count, "count, the last thread alone"},
        {dim3(64), 32, late_wait::shuffle, "shuffle, the second warp"},
        {dim3(32, 8), 160, late_wait::shuffle, "shuffle, the last three warps"},
        {dim3(64), 1, late_wait::poll, "poll, one thread before"},
        {dim3(8, 8, 4), 100, late_wait::poll, "poll, a third of the block before"},
    };
    const unsigned blocks = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned n = c.block.x * c.block.y * c.block.z;
        orvtest::device_vector<int> out(std::vector<int>(blocks * n, -1));
        orvtest::device_vector<int> flags(std::vector<int>(blocks, 0));
        late_wait_kernel<<<blocks, c.block>>>(out.get(), flags.get(), c.cut, c.how);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(out.download(), expected_late(blocks, n, c.cut, c.how));
    }
}

#if defined(ORVCU_BACKEND_CPU)
// A fault in a kernel names the kernel and the thread whichever way it was launched (the
// inlined forms pass it as a functor, which must still name its function), wherever in its
// block and grid the thread is.
__global__ void null_store_kernel(int* none, int bad) {
    const unsigned n = blockDim.x * blockDim.y * blockDim.z;
    if ((int)(blockIdx.x * n + linear_thread()) == bad) *none = 1;
}

TEST(CpuThreadLoopDeathTest, EveryLaunchFormNamesTheKernelAndThreadOfAFault) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers own the fault signals";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        dim3 block;
        int bad;
        const char* where;  // as the line gives the block and the thread
    } cases[] = {
        {dim3(64), 77, "block: \\[1,0,0\\], thread: \\[13,0,0\\]"},
        {dim3(64), 0, "block: \\[0,0,0\\], thread: \\[0,0,0\\]"},
        {dim3(64), 255, "block: \\[3,0,0\\], thread: \\[63,0,0\\]"},
        {dim3(8, 4, 2), 64 + 45, "block: \\[1,0,0\\], thread: \\[5,1,1\\]"},
    };
    const char* names[] = {"<<< >>>", "launch(k)", "launch<k>"};
    for (const auto& c : cases)
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(std::string(names[f]) + " " + c.where);
            EXPECT_EXIT(
                {
                    const std::string out = orvtest::capture_stdout([&] {
                        int* none = nullptr;
                        if (f == 0) null_store_kernel<<<4, c.block>>>(none, c.bad);
                        if (f == 1) orvcuda::launch(null_store_kernel, 4, c.block, none, c.bad);
                        if (f == 2) orvcuda::launch<null_store_kernel>(4, c.block, none, c.bad);
                        cudaDeviceSynchronize();
                    });
                    std::fprintf(stderr, "%s", out.c_str());
                    std::_Exit(0);
                },
                testing::ExitedWithCode(0),
                std::string(c.where) + " of kernel .*null_store_kernel");
        }
}
#endif

}  // namespace
