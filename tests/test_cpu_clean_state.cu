// State that must not leak across launches or past the calls that end a launch's life: the
// floating-point modes a kernel changes, a forked child's first launch, memory freed while
// another host thread's grid still reads it, and the number of workers a grid runs on.
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xmmintrin.h>

#if defined(__SANITIZE_THREAD__)
// A forked child of this (threaded) test starts workers of its own, which is what it tests.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

extern char** environ;

namespace {

int workers() { return orvcuda::cpurt::worker_count(); }

// -- Floating-point modes --

constexpr unsigned ftz = 0x8000, daz = 0x0040;

struct fp_modes {
    const char* name;
    int round;
    unsigned bits;  // ftz and daz
};

void apply(const fp_modes& m) {
    std::fesetround(m.round);
    _mm_setcsr((_mm_getcsr() & ~(ftz | daz)) | m.bits);
}

// The calling thread's modes, as the cases name them.
fp_modes current_modes() { return {"", std::fegetround(), _mm_getcsr() & (ftz | daz)}; }

// The host thread's whole environment, back as it was at the end of a case.
struct fenv_guard {
    std::fenv_t saved;
    fenv_guard() { std::fegetenv(&saved); }
    ~fenv_guard() { std::fesetenv(&saved); }
};

// Values that each mode gives differently: 1/3 and -1/3 tell the four roundings apart, the
// product of two normal floats is subnormal (flushed under ftz), the subnormal input is read as
// zero under daz, and the long double quotient comes from the x87 unit.
struct probe {
    float q, nq, tiny, denormal;
    double dq, lq;
    bool operator==(const probe& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

ORVCU_HOST_DEVICE probe compute(const float* in) {
    probe p;
    p.q = in[0] / in[1];
    p.nq = -in[0] / in[1];
    p.tiny = in[2] * in[3];
    p.denormal = in[4] * in[5];
    p.dq = (double)in[0] / (double)in[1];
    p.lq = (double)((long double)in[0] / (long double)in[1]);
    return p;
}

const std::vector<float> probe_inputs = {1.0f, 3.0f, 2e-38f, 0.25f, 1e-40f, 3.0f};

__global__ void change_modes_kf(fp_modes m) { apply(m); }

__global__ void probe_kf(const float* in, probe* out) {
    out[blockIdx.x * blockDim.x + threadIdx.x] = compute(in);
}

const fp_modes nearest{"nearest", FE_TONEAREST, 0};
const fp_modes host_modes[] = {
    nearest,
    {"upward", FE_UPWARD, 0},
    {"downward", FE_DOWNWARD, 0},
    {"toward zero", FE_TOWARDZERO, 0},
    {"flush to zero", FE_TONEAREST, ftz},
    {"denormals are zero", FE_TONEAREST, daz},
    {"downward, ftz and daz", FE_DOWNWARD, ftz | daz},
};
const fp_modes kernel_modes[] = {
    {"upward", FE_UPWARD, 0},
    {"toward zero", FE_TOWARDZERO, 0},
    {"flush to zero and denormals are zero", FE_TONEAREST, ftz | daz},
    {"nearest", FE_TONEAREST, 0},
};

probe host_probe() {
    const std::vector<float> in = probe_inputs;
    return compute(in.data());
}

TEST(CleanState, EveryGridStartsFromTheLaunchersFloatingPointModesAndLeavesThemAsTheyWere) {
    constexpr int blocks = 64, threads = 32;
    orvtest::device_vector<float> in(probe_inputs);
    orvtest::device_vector<probe> out(blocks * threads);
    probe default_result{};
    {
        fenv_guard keep;
        apply(nearest);
        default_result = host_probe();
    }
    for (const fp_modes& h : host_modes) {
        for (const fp_modes& k : kernel_modes) {
            SCOPED_TRACE(std::string("host ") + h.name + ", kernel sets " + k.name);
            fenv_guard keep;
            apply(h);
            const probe expected = host_probe();
            // Each mode changes a value: a grid run in the wrong one is seen.
            if (&h != &host_modes[0]) {
                EXPECT_FALSE(expected == default_result);
            }
            orvcuda::launch(change_modes_kf, blocks, threads, k);
            ASSERT_EQ(cudaGetLastError(), cudaSuccess);
            const fp_modes after = current_modes();
            EXPECT_EQ(after.round, h.round);
            EXPECT_EQ(after.bits, h.bits);
            orvcuda::launch(probe_kf, blocks, threads, (const float*)in.get(), out.get());
            ASSERT_EQ(cudaGetLastError(), cudaSuccess);
            const std::vector<probe> got = out.download();
            int wrong = 0;
            for (const probe& p : got) wrong += !(p == expected);
            EXPECT_EQ(wrong, 0) << "of " << got.size() << " GPU threads";
        }
    }
}

// -- Frees that wait for the grids still reading the memory --

struct hold_flags {
    std::atomic<int> started{0}, release{0}, freed{0}, saw_freed{0};
};

constexpr int held_reads = 100000;

// Holds until released, then reads the buffer; notes if the free came back meanwhile.
__global__ void read_while_held_kf(const int* buf, int n, hold_flags* f, long long* sums) {
    f->started.fetch_add(1);
    while (f->release.load() == 0) std::this_thread::yield();
    long long s = 0;
    for (int i = 0; i < held_reads; ++i) {
        if (f->freed.load() != 0) {
            f->saw_freed.store(1);
            break;
        }
        s += buf[i % n];
        if ((i & 255) == 0) std::this_thread::yield();
    }
    sums[blockIdx.x] = s;
}

enum class memory { device, managed, page_locked, pooled };

TEST(CleanState, FreesWaitForAnotherHostThreadsGridStillReadingTheMemory) {
    struct free_case {
        const char* what;
        memory kind;
        cudaError_t (*release)(void*);
    };
    const free_case cases[] = {
        {"cudaFree of device memory", memory::device, [](void* p) { return cudaFree(p); }},
        {"cudaFree of managed memory", memory::managed, [](void* p) { return cudaFree(p); }},
        {"cudaFreeHost", memory::page_locked, [](void* p) { return cudaFreeHost(p); }},
        {"cudaFreeAsync on the default stream", memory::pooled,
         [](void* p) { return cudaFreeAsync(p, nullptr); }},
        {"cudaDeviceReset", memory::device,
         [](void*) {
             cudaDeviceReset();
             return cudaSuccess;
         }},
    };
    constexpr int n = 1024, blocks = 4;
    for (const free_case& c : cases) {
        SCOPED_TRACE(c.what);
        int* buf = nullptr;
        void** at = reinterpret_cast<void**>(&buf);
        const std::size_t bytes = n * sizeof(int);
        cudaError_t made = cudaErrorUnknown;
        switch (c.kind) {
            case memory::device:
                made = cudaMalloc(at, bytes);
                break;
            case memory::managed:
                made = cudaMallocManaged(at, bytes);
                break;
            case memory::page_locked:
                made = cudaMallocHost(at, bytes);
                break;
            case memory::pooled:
                made = cudaMallocAsync(at, bytes, nullptr);
                break;
        }
        ASSERT_EQ(made, cudaSuccess);
        const std::vector<int> ones(n, 1);
        ASSERT_EQ(cudaMemcpy(buf, ones.data(), bytes, cudaMemcpyDefault), cudaSuccess);
        hold_flags f;
        std::vector<long long> sums(blocks, -1);
        cudaError_t freed = cudaErrorUnknown;
        std::thread launcher([&] {
            orvcuda::launch(read_while_held_kf, blocks, 1, (const int*)buf, n, &f, sums.data());
        });
        std::thread freer([&] {
            while (f.started.load() == 0) std::this_thread::yield();
            f.release.store(1);
            freed = c.release(buf);
            f.freed.store(1);
        });
        launcher.join();
        freer.join();
        EXPECT_EQ(freed, cudaSuccess);
        EXPECT_EQ(f.saw_freed.load(), 0) << "the free returned while the grid still ran";
        for (int b = 0; b < blocks; ++b) EXPECT_EQ(sums[b], held_reads) << "block " << b;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
    EXPECT_EQ(orvcuda::cpurt::live_allocations(), 0u);
}

// -- fork() --

__global__ void add_index_kf(int* v) {
    v[blockIdx.x * blockDim.x + threadIdx.x] += (int)blockIdx.x;
}

// What a forked child checks: a launch on its own (new) workers, the synchronising and memory
// calls. Its exit status names the first step that failed.
int child_runs_a_grid() {
    alarm(60);  // a hang becomes a failure of the child rather than of the whole suite
    constexpr int blocks = 64, threads = 16;
    int* v = nullptr;
    if (cudaMalloc(&v, blocks * threads * sizeof(int)) != cudaSuccess) return 2;
    if (cudaMemset(v, 0, blocks * threads * sizeof(int)) != cudaSuccess) return 3;
    orvcuda::launch(add_index_kf, blocks, threads, v);
    if (cudaGetLastError() != cudaSuccess) return 4;
    if (cudaDeviceSynchronize() != cudaSuccess) return 5;
    std::vector<int> h(blocks * threads);
    if (cudaMemcpy(h.data(), v, h.size() * sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess)
        return 6;
    for (int i = 0; i < blocks * threads; ++i)
        if (h[i] != i / threads) return 7;
    if (cudaFree(v) != cudaSuccess) return 8;
    return 0;
}

__global__ void hold_kf(hold_flags* f) {
    f->started.fetch_add(1);
    while (f->release.load() == 0) std::this_thread::yield();
}

TEST(CleanState, AForkedChildsFirstLaunchRuns) {
    enum class before { grid_here, grid_running_elsewhere, allocations_elsewhere };
    struct fork_case {
        const char* what;
        before state;
    };
    const fork_case cases[] = {
        {"after a grid on the forking thread", before::grid_here},
        {"while another host thread's grid runs", before::grid_running_elsewhere},
        {"while another host thread allocates and frees", before::allocations_elsewhere},
    };
    for (const fork_case& c : cases) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's allocator does not take its own lock around fork: a child forked
        // while another thread is in malloc can hang in malloc, before any call of ours.
        if (c.state == before::allocations_elsewhere) continue;
#endif
        hold_flags f;
        std::atomic<bool> stop{false};
        std::thread other;
        if (c.state == before::grid_here) {
            EXPECT_EQ(child_runs_a_grid(), 0);  // the parent's team exists at the fork
            alarm(0);
        } else if (c.state == before::grid_running_elsewhere) {
            other = std::thread([&] { orvcuda::launch(hold_kf, 1, 1, &f); });
            while (f.started.load() == 0) std::this_thread::yield();
        } else {
            other = std::thread([&] {
                while (!stop.load()) {
                    void* p = nullptr;
                    if (cudaMalloc(&p, 64) == cudaSuccess) cudaFree(p);
                }
            });
        }
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) _exit(child_runs_a_grid());
        f.release.store(1);
        stop.store(true);
        if (other.joinable()) other.join();
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
        }
    }
    // The parent goes on with its own team.
    EXPECT_EQ(child_runs_a_grid(), 0);
    alarm(0);
}

// -- Worker count --

__global__ void note_thread_kf(pthread_t* ran_on) { ran_on[blockIdx.x] = pthread_self(); }

std::size_t distinct_threads(const std::vector<pthread_t>& ids) {
    std::set<pthread_t> s(ids.begin(), ids.end());
    return s.size();
}

TEST(CleanState, AWorkerThatCannotStartLeavesTheGridToTheOthers) {
    struct start_case {
        int failing_start;  // the n-th start fails; 0: none does
        int runs_on;        // threads the grid runs on, at most the worker count
    };
    const start_case cases[] = {{0, 1 << 20}, {1, 1}, {2, 2}, {3, 3}};
    constexpr int blocks = 64;
    for (const start_case& c : cases) {
        SCOPED_TRACE("failing start " + std::to_string(c.failing_start));
        const std::size_t expected = (std::size_t)std::min(c.runs_on, workers());
        // A fresh stream has no team yet: its first grid starts the workers.
        std::thread host([&] {
            cudaStream_t s = nullptr;
            ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
            orvcuda::cpurt::fail_nth_worker_start(c.failing_start);
            for (int launch = 0; launch < 2; ++launch) {
                std::vector<pthread_t> ran_on(blocks, pthread_t{});
                orvcuda::launch(note_thread_kf, blocks, 1, 0, s, ran_on.data());
                EXPECT_EQ(cudaGetLastError(), cudaSuccess);
                EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
                EXPECT_EQ(distinct_threads(ran_on), expected) << "launch " << launch;
            }
            orvcuda::cpurt::fail_nth_worker_start(0);
            EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
        });
        host.join();
    }
}

// Run in a child process with OMP_NUM_THREADS set (see the next test): the worker count, and
// the threads a grid wider than any cap runs on.
TEST(CleanState, DISABLED_ReportsItsWorkers) {
    std::printf("workers=%d\n", workers());
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    std::printf("multiprocessors=%d\n", p.multiProcessorCount);
    std::fflush(stdout);
}

TEST(CleanState, DISABLED_RunsAWideGrid) {
    constexpr int blocks = 2048;
    std::vector<pthread_t> ran_on(blocks, pthread_t{});
    orvcuda::launch(note_thread_kf, blocks, 1, ran_on.data());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::printf("ran on=%zu\n", distinct_threads(ran_on));
    std::fflush(stdout);
}

// Runs this test program's DISABLED_ReportsItsWorkers (and DISABLED_RunsAWideGrid when `wide`)
// with OMP_NUM_THREADS=value; returns what it printed and its wait status.
std::string run_with_workers(const std::string& value, bool wide, int* status) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0) env_text.push_back(*e);
    env_text.push_back("OMP_NUM_THREADS=" + value);
    std::vector<char*> env;
    for (std::string& s : env_text) env.push_back(&s[0]);
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=CleanState.DISABLED_ReportsItsWorkers";
    if (wide) filter += ":CleanState.DISABLED_RunsAWideGrid";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string self = "/proc/self/exe";
    char* argv[] = {&self[0], &filter[0], &disabled[0], nullptr};
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int e = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char chunk[4096];
    for (ssize_t got; e == 0 && (got = read(fds[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, (std::size_t)got);
    close(fds[0]);
    if (e != 0) return "spawn failed";
    waitpid(pid, status, 0);
    return out;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(CleanState, AWorkerCountPastTheCapIsCappedWithOneLine) {
    struct count_case {
        const char* value;
        int workers;
        bool said;  // the line naming the variable is printed
        bool wide;  // a grid of 2048 blocks runs on `workers` threads
    };
    const count_case cases[] = {
        {"3", 3, false, true},
        {"1024", 1024, false, false},
        {"1025", 1024, true, false},
        {"100000", 1024, true, true},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(std::string("OMP_NUM_THREADS=") + c.value);
        int status = -1;
        const std::string out = run_with_workers(c.value, c.wide, &status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        const std::string line = std::string("rozizade3: OMP_NUM_THREADS=\"") + c.value +
                                 "\" is not a worker count from 1 to 1024; using 1024\n";
        EXPECT_EQ(occurrences(out, line), c.said ? 1u : 0u) << out;
        EXPECT_EQ(occurrences(out, "rozizade3:"), c.said ? 1u : 0u) << out;
        const std::string n = std::to_string(c.workers);
        EXPECT_EQ(occurrences(out, "workers=" + n + "\n"), 1u) << out;
        EXPECT_EQ(occurrences(out, "multiprocessors=" + n + "\n"), 1u) << out;
        EXPECT_EQ(occurrences(out, "ran on=" + n + "\n"), c.wide ? 1u : 0u) << out;
    }
}

}  // namespace
