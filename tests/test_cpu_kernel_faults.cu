// Faults in kernels on the cpu backend: a memory fault in a GPU thread stops its grid with
// cudaErrorIllegalAddress and a line naming the block, the thread, the address and what it is;
// a stack overflow (small frames, or one large frame that would jump a guard) with
// cudaErrorLaunchOutOfResources; a launch that cannot get its stacks the same, in one line; and
// the program and the next launch go on, with no mapping left behind. Stacks are large enough
// for 80 KiB of locals, whether the thread waits or not.
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <csignal>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <dirent.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizers own the fault signals"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

namespace {

constexpr std::size_t mib = 1024 * 1024;

// -- Kernels --

// Thread `who` of block `fault_block` reads or writes p[index] (after a barrier when
// `wait_first`, so that it runs on a stack of its own); every thread counts itself in done[b].
__global__ void touch_kernel(int* p, std::size_t index, bool write, bool wait_first,
                             unsigned fault_block, unsigned who, int* done) {
    if (wait_first) __syncthreads();
    if (blockIdx.x == fault_block && threadIdx.x == who) {
        volatile int* q = p + index;
        if (write)
            *q = 1;
        else
            (void)*q;
    }
    atomicAdd(&done[blockIdx.x], 1);
}

[[gnu::noinline]] int deep(int depth) {
    volatile char pad[1024];
    pad[0] = (char)depth;
    if (depth > 0) return deep(depth - 1) + pad[0];
    return pad[0];
}

// A frame of `bytes` below what the caller holds: with no probes, its first write lands far
// below the stack pointer's old page.
template <std::size_t bytes>
[[gnu::noinline]] int big_frame(int v) {
    volatile char pad[bytes];
    pad[0] = (char)v;
    pad[bytes - 1] = (char)v;
    return pad[0] + pad[bytes - 1];
}

enum class stack_use { recursion, frame_60k, frame_200k, locals_80k };

// 16 KiB held, then a large frame below it: 1 when the frame ran.
[[gnu::noinline]] int hold_then_frame(stack_use use) {
    volatile char held[16 * 1024];
    held[0] = 1;
    held[sizeof held - 1] = 1;
    const int r = use == stack_use::frame_60k ? big_frame<60 * 1024>(held[0])
                                              : big_frame<200 * 1024>(held[0]);
    return r == 2 && held[sizeof held - 1] == 1 ? 1 : 0;
}

// 80 KiB of locals, every page of them written and read back: 1 when all came back.
[[gnu::noinline]] int large_locals() {
    volatile char locals[80 * 1024];
    for (std::size_t i = 0; i < sizeof locals; i += 512) locals[i] = (char)(i / 512);
    int same = 0;
    for (std::size_t i = 0; i < sizeof locals; i += 512) same += locals[i] == (char)(i / 512);
    return same == (int)(sizeof locals / 512) ? 1 : 0;
}

// Thread `who` uses its stack as `use` says (after a barrier when `wait_first`); every thread
// writes 1 to out[t] unless the stack let it down.
__global__ void stack_kernel(stack_use use, bool wait_first, unsigned who, int* out) {
    if (wait_first) __syncthreads();
    int r = 1;
    if (threadIdx.x == who) {
        if (use == stack_use::recursion)
            r = deep(1 << 20) >= 0 ? 1 : 0;
        else if (use == stack_use::locals_80k)
            r = large_locals();
        else
            r = hold_then_frame(use);
    }
    out[threadIdx.x] = r;
}

__global__ void add_one(int* v, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) v[i] += 1;
}

__global__ void sum_host_kernel(const int* host, int n, int* out) {
    __syncthreads();
    if (threadIdx.x == 0) {
        int s = 0;
        for (int i = 0; i < n; ++i) s += host[i];
        *out = s;
    }
}

// -- Helpers --

void expect_next_launch_works(const std::string& what) {
    orvtest::device_vector<int> d(std::vector<int>(1000, 4));
    orvcuda::launch(add_one, 8, 128, d.get(), 1000);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << what;
    EXPECT_EQ(d.download(), std::vector<int>(1000, 5)) << what;
}

// The code of a stopped grid (after a synchronising call): pending, and returned by every
// synchronising call until it is cleared.
void expect_code(cudaError_t code, const std::string& what) {
    EXPECT_EQ(cudaPeekAtLastError(), code) << what;
    EXPECT_EQ(cudaDeviceSynchronize(), code) << what;
    EXPECT_EQ(cudaDeviceSynchronize(), code) << what;
    EXPECT_EQ(cudaGetLastError(), code) << what;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << what;
    orvtest::clear_stopped_grid();
}

std::string hex(std::uintptr_t a) {
    char s[32];
    std::snprintf(s, sizeof s, "%#lx", (unsigned long)a);
    return s;
}

// The kernels' names, as a fault line gives them.
const std::string touch_name =
    "(anonymous namespace)::touch_kernel(int*, unsigned long, bool, bool, unsigned int, unsigned "
    "int, int*)";
const std::string stack_name =
    "(anonymous namespace)::stack_kernel((anonymous namespace)::stack_use, bool, unsigned int, "
    "int*)";

std::string where(unsigned block, unsigned thread, const std::string& kernel) {
    return " in block: [" + std::to_string(block) + ",0,0], thread: [" + std::to_string(thread) +
           ",0,0] of kernel " + kernel + "\n";
}

int mapping_count() {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) ++n;
    return n;
}

// A 64 MiB device allocation (large enough that freeing it unmaps it) directly below a
// reserved, inaccessible region, so that an address some MiB past its end is unmapped for sure.
struct overrun_setup {
    int* p = nullptr;
    void* reserved = nullptr;
    std::size_t reserved_bytes = 16 * mib;
    bool ready = false;
    std::vector<void*> misplaced, misplaced_reserved;
    overrun_setup(std::size_t bytes, std::size_t past) {
        for (int attempt = 0; attempt < 16 && !ready; ++attempt) {
            void* r = mmap(nullptr, reserved_bytes, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (r == MAP_FAILED) break;
            void* d = nullptr;
            if (cudaMalloc(&d, bytes) != cudaSuccess) {
                munmap(r, reserved_bytes);
                break;
            }
            const auto target = reinterpret_cast<std::uintptr_t>(d) + bytes + past;
            const auto lo = reinterpret_cast<std::uintptr_t>(r);
            if (target >= lo && target < lo + reserved_bytes) {
                p = static_cast<int*>(d), reserved = r, ready = true;
            } else {  // placed elsewhere: both kept until the end, so that the next try goes lower
                misplaced.push_back(d);
                misplaced_reserved.push_back(r);
            }
        }
    }
    ~overrun_setup() {
        for (void* d : misplaced) cudaFree(d);
        for (void* r : misplaced_reserved) munmap(r, reserved_bytes);
        if (ready) cudaFree(p), munmap(reserved, reserved_bytes);
    }
};

// -- Memory faults --

enum class target { null, freed, past_end, host_unmapped };

TEST(KernelFaults, AMemoryFaultStopsTheGridWithALineNamingTheAddress) {
    SKIP_UNDER_SANITIZERS();
    struct row {
        const char* what;
        target kind;
        bool write, wait_first;
        unsigned grid, block, fault_block, who;
    };
    // Host memory first, and past the end before freed memory: a freed allocation leaves a
    // hole where a later row's page or reserved region could go.
    const row rows[] = {
        {"inaccessible host memory", target::host_unmapped, false, false, 2, 2, 0, 1},
        {"null, read", target::null, false, false, 1, 32, 0, 5},
        {"null, write in a thread that waited", target::null, true, true, 3, 64, 2, 40},
        {"4 MB past the end of a live allocation", target::past_end, true, false, 2, 32, 1, 31},
        {"past the end, read after a barrier", target::past_end, false, true, 1, 4, 0, 2},
        {"freed device memory, read", target::freed, false, false, 4, 16, 3, 0},
        {"freed device memory, write after a barrier", target::freed, true, true, 2, 8, 1, 7},
    };
    for (const row& c : rows) {
        orvtest::device_vector<int> done(std::vector<int>(c.grid, 0));
        const std::size_t bytes = 64 * mib, past = 4 * mib;
        std::unique_ptr<overrun_setup> overrun;
        void* host_page = nullptr;
        int* p = nullptr;
        std::size_t index = 0;
        std::string line;
        if (c.kind == target::null) {
            index = 4;
            line = "rozizade3: an illegal address 0x10 (null, or near it)";
        } else if (c.kind == target::freed) {
            void* d = nullptr;
            ASSERT_EQ(cudaMalloc(&d, bytes), cudaSuccess);
            ASSERT_EQ(cudaFree(d), cudaSuccess);
            p = static_cast<int*>(d);
            index = 100;
            line = "rozizade3: an illegal address " +
                   hex(reinterpret_cast<std::uintptr_t>(p + index)) +
                   " (400 bytes into the freed 67108864-byte device allocation at " +
                   hex(reinterpret_cast<std::uintptr_t>(p)) + ")";
        } else if (c.kind == target::past_end) {
            overrun.reset(new overrun_setup(bytes, past));
            ASSERT_TRUE(overrun->ready) << c.what << ": no unmapped address past an allocation";
            p = overrun->p;
            index = (bytes + past) / sizeof(int);
            line = "rozizade3: an illegal address " +
                   hex(reinterpret_cast<std::uintptr_t>(p + index)) +
                   " (4194304 bytes past the end of the 67108864-byte device allocation at " +
                   hex(reinterpret_cast<std::uintptr_t>(p)) + ")";
        } else {
            host_page =
                mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            ASSERT_NE(host_page, MAP_FAILED);
            p = static_cast<int*>(host_page);
            line = "rozizade3: an illegal address " + hex(reinterpret_cast<std::uintptr_t>(p)) +
                   " (host memory, in no device allocation)";
        }
        line += where(c.fault_block, c.who, touch_name);
        const std::string out = orvtest::capture_stdout([&] {
            orvcuda::launch(touch_kernel, c.grid, c.block, p, index, c.write, c.wait_first,
                            c.fault_block, c.who, done.get());
            cudaDeviceSynchronize();
        });
        EXPECT_EQ(out, line) << c.what;
        expect_code(cudaErrorIllegalAddress, c.what);
        // The faulting block stopped short of its end.
        EXPECT_LT(done.download()[c.fault_block], (int)c.block) << c.what;
        if (host_page != nullptr) munmap(host_page, 4096);
        expect_next_launch_works(c.what);
    }
}

// Host code that faults after a kernel ran: as without the library's handler, with the
// program's own handler when it had one before the first launch.
int* volatile g_host_null = nullptr;

void exit_42(int) { _exit(42); }
void exit_43(int, siginfo_t*, void*) { _exit(43); }

enum class own_handler { none, plain, with_info };

void launch_then_fault_in_host(own_handler own) {
    if (own != own_handler::none) {
        struct sigaction sa = {};
        if (own == own_handler::plain) {
            sa.sa_handler = &exit_42;
        } else {
            sa.sa_sigaction = &exit_43;
            sa.sa_flags = SA_SIGINFO;
        }
        sigaction(SIGSEGV, &sa, nullptr);
    }
    orvtest::device_vector<int> done(std::vector<int>(2, 0));
    orvcuda::launch(touch_kernel, 2, 4, done.get(), (std::size_t)0, true, true, 0u, 0u, done.get());
    *g_host_null = 1;
}

TEST(KernelFaultsDeathTest, AFaultInHostCodeKeepsItsHandler) {
    SKIP_UNDER_SANITIZERS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(launch_then_fault_in_host(own_handler::none), testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(launch_then_fault_in_host(own_handler::plain), testing::ExitedWithCode(42), "");
    EXPECT_EXIT(launch_then_fault_in_host(own_handler::with_info), testing::ExitedWithCode(43), "");
}

// A host pointer is readable by a CPU's GPU threads: it runs (a GPU would fault).
TEST(KernelFaults, AHostPointerDoesNotFaultOnTheCpu) {
    const std::vector<int> host(300, 2);
    orvtest::device_vector<int> out(std::vector<int>{0});
    const std::string printed = orvtest::capture_stdout(
        [&] { orvcuda::launch(sum_host_kernel, 1, 8, host.data(), 300, out.get()); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(out.download(), std::vector<int>{600});
}

// -- Stacks --

struct stack_limit_scope {
    std::size_t old = 0;
    explicit stack_limit_scope(std::size_t bytes) {
        EXPECT_EQ(cudaDeviceGetLimit(&old, cudaLimitStackSize), cudaSuccess);
        EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, bytes), cudaSuccess);
    }
    ~stack_limit_scope() { cudaDeviceSetLimit(cudaLimitStackSize, old); }
};

TEST(KernelFaults, AStackOverflowStopsTheGridAndLargeLocalsRun) {
    SKIP_UNDER_SANITIZERS();
    struct row {
        const char* what;
        stack_use use;
        bool wait_first;
        std::size_t stack;  // 0: the default
        unsigned who;
        bool overflows;
    };
    const row rows[] = {
        {"small frames, deep recursion", stack_use::recursion, false, 0, 3, true},
        {"small frames, in a thread that waited", stack_use::recursion, true, 0, 0, true},
        {"a 60 KiB frame over 16 KiB held", stack_use::frame_60k, false, 64 * 1024, 1, true},
        {"a 60 KiB frame over 16 KiB held, waited", stack_use::frame_60k, true, 64 * 1024, 2, true},
        {"a 200 KiB frame, larger than any guard", stack_use::frame_200k, false, 64 * 1024, 0,
         true},
        {"80 KiB of locals, by default", stack_use::locals_80k, false, 0, 1, false},
        {"80 KiB of locals in a thread that waited", stack_use::locals_80k, true, 0, 3, false},
        {"a 60 KiB frame in a 128 KiB stack", stack_use::frame_60k, true, 128 * 1024, 0, false},
    };
    for (const row& c : rows) {
        std::size_t size = 0;
        ASSERT_EQ(cudaDeviceGetLimit(&size, cudaLimitStackSize), cudaSuccess);
        stack_limit_scope limit(c.stack != 0 ? c.stack : size);
        orvtest::device_vector<int> out(std::vector<int>(4, 0));
        const std::string printed = orvtest::capture_stdout([&] {
            orvcuda::launch(stack_kernel, 1, 4, c.use, c.wait_first, c.who, out.get());
            cudaDeviceSynchronize();
        });
        if (!c.overflows) {
            EXPECT_EQ(printed, "") << c.what;
            EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
            EXPECT_EQ(out.download(), std::vector<int>(4, 1)) << c.what;
            continue;
        }
        const std::string line =
            "rozizade3: a stack overflow \\(address 0x[0-9a-f]+, below the "
            "thread's " +
            std::to_string(c.stack != 0 ? c.stack : size) +
            "-byte stack: raise cudaLimitStackSize or ROZIZADE3_CPU_STACK\\)" +
            orvtest::regex_quoted(where(0, c.who, stack_name));
        EXPECT_TRUE(orvtest::matches_whole(printed, line)) << c.what << ": " << printed;
        expect_code(cudaErrorLaunchOutOfResources, c.what);
        expect_next_launch_works(c.what);
    }
}

TEST(KernelFaults, TheDefaultStackHoldsHalfAMebibyte) {
    std::size_t size = 0;
    ASSERT_EQ(cudaDeviceGetLimit(&size, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(size, 512u * 1024);
}

// A launch that cannot map its stacks (here: the address space is capped) fails in one line
// with cudaErrorLaunchOutOfResources, for the block's first stack and for a waiting thread's.
TEST(KernelFaults, ALaunchWithoutStacksFailsInOneLine) {
    SKIP_UNDER_SANITIZERS();
    struct row {
        const char* what;
        std::size_t stack;
        std::size_t room;  // address space left to the process
    };
    const row rows[] = {
        {"not even the block's first stack", (std::size_t(1) << 30) - 64 * 1024, 512 * mib},
        {"no stack for a thread that waits", std::size_t(1) << 30, 1536 * mib},
    };
    expect_next_launch_works("before");
    for (const row& c : rows) {
        stack_limit_scope limit(c.stack);
        orvtest::device_vector<int> out(std::vector<int>(4, 0));
        long pages = 0;
        {
            std::ifstream statm("/proc/self/statm");
            statm >> pages;
        }
        ASSERT_GT(pages, 0);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
        rlimit capped = old;
        capped.rlim_cur = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + c.room;
        ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
        const std::string printed = orvtest::capture_stdout([&] {
            orvcuda::launch(stack_kernel, 1, 4, stack_use::locals_80k, true, 0u, out.get());
            cudaDeviceSynchronize();
        });
        setrlimit(RLIMIT_AS, &old);
        const std::size_t usable = (c.stack + 8 * 1024 + 4095) / 4096 * 4096;
        EXPECT_EQ(printed,
                  "rozizade3: kernel stopped in block (0,0,0): no stack for a GPU "
                  "thread: cannot map a " +
                      std::to_string(usable) + "-byte fiber stack (Cannot allocate memory)\n")
            << c.what;
        expect_code(cudaErrorLaunchOutOfResources, c.what);
    }
    expect_next_launch_works("after");
}

__global__ void barrier_kernel(int* out) {
    __syncthreads();
    out[threadIdx.x] = 1;
}

long max_map_count() {
    std::ifstream f("/proc/sys/vm/max_map_count");
    long v = 0;
    f >> v;
    return v;
}

int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Stream executors end after the host threads that owned their streams, on their own: a bounded
// wait until no more than `n` threads are left.
void wait_for_threads(int n) {
    for (int i = 0; i < 1000 && thread_count() > n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(thread_count(), n);
}

// `threads` host threads, alive together until each has run `work`.
template <class Work>
void on_threads_together(int threads, Work work) {
    std::mutex m;
    std::condition_variable cv;
    int finished = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            work(t);
            std::unique_lock<std::mutex> lock(m);
            ++finished;
            cv.notify_all();
            cv.wait(lock, [&] { return finished == threads; });
        });
    for (std::thread& th : pool) th.join();
}

// Host threads that each hold a full block's worth of waiting threads' stacks: past the
// process's cap (a quarter of vm.max_map_count: two mappings a stack), a launch fails with one
// line instead of the process running out of mappings; once the threads are gone, so are their
// stacks.
TEST(KernelFaults, StacksPastTheProcessCapFailTheLaunch) {
    SKIP_UNDER_SANITIZERS();
    // Fiber stacks are what this counts: the kernel runs on fibers, not as region loops.
    struct fibers_only {
        bool was = orvcuda::cpurt::detail::region_kernels_enabled();
        fibers_only() { orvcuda::cpurt::detail::set_region_kernels_enabled(false); }
        ~fibers_only() { orvcuda::cpurt::detail::set_region_kernels_enabled(was); }
    } fibers;
    const long cap = max_map_count() / 4;
    const int threads = (int)(cap / 1024) + 2;
    if (cap <= 0 || threads > 40) GTEST_SKIP() << "vm.max_map_count is " << max_map_count();
    expect_next_launch_works("before");
    const int alive = thread_count();
    // Each thread's malloc arena stays after it, its stream executor's too: made here, before
    // the count.
    on_threads_together(threads, [](int) {
        int* p = nullptr;
        cudaMalloc(&p, 4096);
        orvcuda::launch(add_one, 1, 1, 0, cudaStreamPerThread, p, 1);
        cudaStreamSynchronize(cudaStreamPerThread);
        cudaFree(p);
    });
    wait_for_threads(alive);
    const int before = mapping_count();
    std::vector<std::vector<cudaError_t>> codes(threads);
    const std::string printed = orvtest::capture_stdout([&] {
        on_threads_together(threads, [&](int t) {
            int* out = nullptr;
            cudaMalloc(&out, 1024 * sizeof(int));
            // One block: on the executor of this thread's own stream, which keeps its stacks
            // for as long as the thread lives.
            orvcuda::launch(barrier_kernel, 1, 1024, 0, cudaStreamPerThread, out);
            codes[t].push_back(cudaStreamSynchronize(cudaStreamPerThread));
            codes[t].push_back(cudaGetLastError());
            cudaFree(out);
        });
    });
    // A stopped grid's code is the device's: any thread's synchronising call may be the one
    // that takes it.
    int failed = 0;
    for (int t = 0; t < threads; ++t)
        for (cudaError_t e : codes[t])
            if (e != cudaSuccess) {
                EXPECT_EQ(e, cudaErrorLaunchOutOfResources) << "thread " << t;
                ++failed;
            }
    EXPECT_GE(failed, 1);
    const std::string line =
        "rozizade3: kernel stopped in block (0,0,0): no stack for a GPU "
        "thread: the process has " +
        std::to_string(cap) + " fiber stacks mapped, the most it keeps\n";
    ASSERT_FALSE(printed.empty());
    for (std::size_t at = 0; at < printed.size(); at += line.size())
        EXPECT_EQ(printed.substr(at, line.size()), line);
    orvtest::clear_stopped_grid();
    wait_for_threads(alive);
    EXPECT_EQ(mapping_count(), before);
    expect_next_launch_works("after");
}

// Stopped grids hand every stack back: the process's mappings do not grow.
TEST(KernelFaults, ManyFaultingLaunchesKeepNoMappings) {
    SKIP_UNDER_SANITIZERS();
    orvtest::device_vector<int> done(std::vector<int>(4, 0));
    orvtest::device_vector<int> out(std::vector<int>(64, 0));
    auto round = [&](int launches) {
        orvtest::capture_stdout([&] {
            for (int i = 0; i < launches; ++i) {
                if (i % 2 == 0)
                    orvcuda::launch(touch_kernel, 4, 64, (int*)nullptr, (std::size_t)i, true,
                                    i % 4 == 0, (unsigned)(i % 4), (unsigned)(i % 64), done.get());
                else
                    orvcuda::launch(stack_kernel, 1, 64, stack_use::recursion, i % 3 == 0,
                                    (unsigned)(i % 64), out.get());
                cudaDeviceSynchronize();
                orvtest::clear_stopped_grid();
            }
        });
    };
    round(12);  // the pools fill
    const int before = mapping_count();
    round(60);
    // A leak grows with the launches (two mappings per stack); a thread the runtime starts late
    // (a worker, an executor) brings its own stack once.
    EXPECT_LE(mapping_count(), before + 8);
    expect_next_launch_works("after the faults");
}

}  // namespace
