// The CPU runtime's promises: codes, per-thread errors and devices, tracked memory, capacity,
// settings, fault injection, and the executor.
#include "test_support.hpp"

#include <cstdlib>
#include <thread>

using namespace orvcuda;

namespace {

struct runtime_fixture : ::testing::Test {
    void SetUp() override {
        cpurt::clear_faults();
        cudaGetLastError();
        live0 = cpurt::live_allocations();
    }
    void TearDown() override {
        cpurt::clear_faults();
        EXPECT_EQ(cpurt::live_allocations(), live0);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
    std::size_t live0 = 0;
};

}  // namespace

using CpuRuntime = runtime_fixture;

TEST_F(CpuRuntime, CodesAreNumberedAsTheCudaRuntime) {
    EXPECT_EQ(cudaSuccess, 0);
    EXPECT_EQ(cudaErrorInvalidValue, 1);
    EXPECT_EQ(cudaErrorMemoryAllocation, 2);
    EXPECT_EQ(cudaErrorInvalidConfiguration, 9);
    EXPECT_EQ(cudaErrorInvalidDevicePointer, 17);
    EXPECT_EQ(cudaErrorInvalidMemcpyDirection, 21);
    EXPECT_EQ(cudaErrorNoDevice, 100);
    EXPECT_EQ(cudaErrorInvalidDevice, 101);
    EXPECT_EQ(cudaMemcpyHostToDevice, 1);
    EXPECT_EQ(cudaMemcpyDefault, 4);
    EXPECT_STREQ(cudaGetErrorName(cudaErrorMemoryAllocation), "cudaErrorMemoryAllocation");
    EXPECT_STRNE(cudaGetErrorString(cudaErrorInvalidValue), "");
}

TEST_F(CpuRuntime, LastErrorIsPendingUntilReadAndPeekKeepsIt) {
    EXPECT_EQ(cudaSetDevice(99), cudaErrorInvalidDevice);
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);  // a later success keeps the pending error
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(CpuRuntime, ErrorsBelongToTheirHostThread) {
    EXPECT_EQ(cudaFree(reinterpret_cast<void*>(0x1234)), cudaErrorInvalidValue);
    cudaError_t seen_elsewhere = cudaErrorUnknown, raised_elsewhere = cudaSuccess;
    std::thread other([&] {
        seen_elsewhere = cudaGetLastError();
        cudaSetDevice(-1);
        raised_elsewhere = cudaPeekAtLastError();
    });
    other.join();
    EXPECT_EQ(seen_elsewhere, cudaSuccess);
    EXPECT_EQ(raised_elsewhere, cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(CpuRuntime, FreeChecksItsAddress) {
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    float* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 64 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(cpurt::live_allocations(), live0 + 1);
    EXPECT_EQ(cudaFree(p + 1), cudaErrorInvalidValue);  // inside, but not the allocation
    EXPECT_EQ(cpurt::live_allocations(), live0 + 1);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);  // twice
    cudaGetLastError();
}

TEST_F(CpuRuntime, CopiesMustStayInsideOneAllocation) {
    std::vector<int> host(8, 7), back(8, 0);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 8 * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(d, host.data(), 8 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    struct bad_copy {
        void* dst;
        const void* src;
        std::size_t n;
        cudaMemcpyKind kind;
        cudaError_t code;
    };
    const bad_copy cases[] = {
        {d + 1, host.data(), 8 * sizeof(int), cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {back.data(), d, 9 * sizeof(int), cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {back.data(), host.data(), 4, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {d, back.data(), 4, cudaMemcpyDeviceToDevice, cudaErrorInvalidValue},
        {nullptr, d, 4, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {back.data(), d, 4, (cudaMemcpyKind)7, cudaErrorInvalidMemcpyDirection},
    };
    for (const bad_copy& c : cases) {
        EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.n, c.kind), c.code);
        EXPECT_EQ(cudaGetLastError(), c.code);
    }
    EXPECT_EQ(back, std::vector<int>(8, 0));  // nothing was copied
    EXPECT_EQ(cudaMemcpy(back.data(), d, 8 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, host);
    EXPECT_EQ(cudaMemset(d, 0, 8 * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemset(d, 0, 9 * sizeof(int)), cudaErrorInvalidValue);
    cudaGetLastError();
    cudaFree(d);
}

TEST_F(CpuRuntime, CapacityComesFromTheEnvironment) {
    {
        orvtest::env_scope env("ROZIZADE3_CPU_MEMORY", "4096");
        EXPECT_EQ(env.printed, "");
        EXPECT_EQ(cpurt::device_capacity(), 4096u);
        void* a = nullptr;
        void* b = reinterpret_cast<void*>(1);
        ASSERT_EQ(cudaMalloc(&a, 3000), cudaSuccess);
        EXPECT_EQ(cudaMalloc(&b, 2000), cudaErrorMemoryAllocation);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
        cudaFree(a);
        EXPECT_EQ(cudaMalloc(&b, 2000), cudaSuccess);  // released bytes count again
        cudaFree(b);
    }
    EXPECT_EQ(cpurt::device_capacity(), cpurt::default_device_memory);
}

TEST_F(CpuRuntime, MalformedSettingsSayWhichDefaultTheyUse) {
    struct setting {
        const char* name;
        const char* value;
        const char* default_text;
    };
    const setting cases[] = {
        {"ROZIZADE3_CPU_MEMORY", "lots", "using the default 8589934592"},
        {"ROZIZADE3_CPU_MEMORY", "-5", "using the default 8589934592"},
        {"ROZIZADE3_CPU_MEMORY", "0", "using the default 8589934592"},
        {"ROZIZADE3_CPU_DEVICES", "2x", "using the default 1"},
        {"ROZIZADE3_CPU_DEVICES", "0", "using the default 1"},
        {"ROZIZADE3_CPU_DEVICES", "", "using the default 1"},
        {"ROZIZADE3_CPU_STACK", "64k", "using the default 65536"},
        {"ROZIZADE3_CPU_STACK", "100", "using the default 65536"},
    };
    for (const setting& c : cases) {
        orvtest::env_scope env(c.name, c.value);
        const std::string& out = env.printed;
        EXPECT_EQ(cpurt::device_count(), 1);
        EXPECT_EQ(cpurt::device_capacity(), cpurt::default_device_memory);
        EXPECT_NE(out.find(c.name), std::string::npos) << out;
        EXPECT_NE(out.find(c.default_text), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

TEST_F(CpuRuntime, DevicesAreCurrentPerHostThread) {
    {
        orvtest::env_scope env("ROZIZADE3_CPU_DEVICES", "3");
        int n = 0, d = -1;
        ASSERT_EQ(cudaGetDeviceCount(&n), cudaSuccess);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(cudaSetDevice(2), cudaSuccess);
        void* p = nullptr;
        ASSERT_EQ(cudaMalloc(&p, 100), cudaSuccess);
        EXPECT_EQ(cpurt::device_of(p), 2);
        EXPECT_EQ(cpurt::live_bytes(2), 100u);
        int other = -1;
        std::thread t([&] { cudaGetDevice(&other); });
        t.join();
        EXPECT_EQ(other, 0);
        EXPECT_EQ(cudaSetDevice(3), cudaErrorInvalidDevice);
        cudaGetLastError();
        cudaGetDevice(&d);
        EXPECT_EQ(d, 2);  // a failed selection changes nothing
        cudaFree(p);
        cudaSetDevice(0);
    }
}

TEST_F(CpuRuntime, FaultInjectionFailsExactlyTheNthCall) {
    void* a = nullptr;
    void* b = nullptr;
    cpurt::fail_nth_allocation(2);
    EXPECT_EQ(cudaMalloc(&a, 16), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaMalloc(&b, 16), cudaSuccess);
    cudaGetLastError();

    char host[16] = {1};
    cpurt::fail_nth_copy(1, cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMemcpy(a, host, 16, cudaMemcpyHostToDevice), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMemcpy(a, host, 16, cudaMemcpyHostToDevice), cudaSuccess);

    // Injection belongs to the thread that asked for it.
    cpurt::fail_nth_allocation(1);
    cudaError_t elsewhere = cudaErrorUnknown;
    std::thread t([&] {
        void* c = nullptr;
        elsewhere = cudaMalloc(&c, 16);
        cudaFree(c);
    });
    t.join();
    EXPECT_EQ(elsewhere, cudaSuccess);
    cpurt::clear_faults();
    cudaFree(a);
    cudaFree(b);
}

#if defined(_OPENMP)
namespace {
ORVCU_KERNEL void mark_kf(int* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = i * 10 + (int)gridDim.x;
}
}  // namespace

TEST_F(CpuRuntime, LaunchInsideACallersParallelRegionRunsOnTheCallingThread) {
    const int n = 4;
    std::vector<std::vector<int>> results(n);
#pragma omp parallel for num_threads(n)
    for (int k = 0; k < n; ++k) {
        int* d = nullptr;
        cudaMalloc(&d, 64 * sizeof(int));
        launch(mark_kf, 8, 8, d, 64);
        results[k].resize(64);
        cudaMemcpy(results[k].data(), d, 64 * sizeof(int), cudaMemcpyDeviceToHost);
        cudaFree(d);
    }
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < 64; ++i) EXPECT_EQ(results[k][i], i * 10 + 8);
}
#endif  // _OPENMP
