// The CPU runtime's promises: codes, per-thread errors and devices, tracked memory, capacity,
// settings, fault injection, and the executor.
#include "test_support.hpp"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#if defined(_OPENMP)
#include <omp.h>
#endif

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
    EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
    float* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 64 * sizeof(float)), cudaSuccess);
    void* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 64), cudaSuccess);
    int on_stack = 0;
    EXPECT_EQ(cpurt::live_allocations(), live0 + 2);
    const std::uint64_t bytes = cpurt::live_bytes();
    // Every refusal changes nothing: both allocations stay live and counted.
    struct bad_free {
        const char* what;
        cudaError_t (*release)(void*);
        void* p;
    };
    const bad_free cases[] = {
        {"inside, but not the allocation", cudaFree, p + 1},
        {"one byte in", cudaFree, reinterpret_cast<char*>(p) + 1},
        {"page-locked host memory", cudaFree, pinned},
        {"device memory through cudaFreeHost", cudaFreeHost, p},
        {"a host variable", cudaFree, &on_stack},
        {"a host variable through cudaFreeHost", cudaFreeHost, &on_stack},
    };
    for (const bad_free& c : cases) {
        EXPECT_EQ(c.release(c.p), cudaErrorInvalidValue) << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue) << c.what;
        EXPECT_EQ(cpurt::live_allocations(), live0 + 2) << c.what;
        EXPECT_EQ(cpurt::live_bytes(), bytes) << c.what;
    }
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cpurt::live_bytes(), bytes - 64 * sizeof(float));
    EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);  // twice
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaErrorInvalidValue);
    cudaGetLastError();
}

namespace {
// The bytes at p (device memory is host memory on this backend, so the test reads it directly).
std::vector<unsigned char> bytes_at(const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(c, c + n);
}
}  // namespace

TEST_F(CpuRuntime, CopiesMustStayInsideOneAllocation) {
    std::vector<int> host(8, 7), back(8, 0);
    int* d = nullptr;
    int* freed = nullptr;
    void* pinned = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 8 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&freed, 8 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, 8 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaFree(freed), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(d, host.data(), 8 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    char* const dc = reinterpret_cast<char*>(d);
    const std::size_t all = 8 * sizeof(int);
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
        // One byte past the end, on either side and with every kind that names a device side.
        {dc + 1, host.data(), all, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {back.data(), dc + 1, all, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {d, dc + 1, all, cudaMemcpyDeviceToDevice, cudaErrorInvalidValue},
        {dc + 1, d, all, cudaMemcpyDeviceToDevice, cudaErrorInvalidValue},
        {back.data(), d, all + 1, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        // cudaMemcpyDefault: a side that starts in an allocation is device memory, whole.
        {dc + 1, host.data(), all, cudaMemcpyDefault, cudaErrorInvalidValue},
        {back.data(), dc + 1, all, cudaMemcpyDefault, cudaErrorInvalidValue},
        {d, dc + 4, all, cudaMemcpyDefault, cudaErrorInvalidValue},
        // Not device memory at all.
        {dc - 1, host.data(), 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {pinned, host.data(), 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {back.data(), freed, 4, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {back.data(), d, 4, cudaMemcpyDeviceToDevice, cudaErrorInvalidValue},
        {back.data(), nullptr, 4, cudaMemcpyDefault, cudaErrorInvalidValue},
        {d, host.data(), 4, (cudaMemcpyKind)5, cudaErrorInvalidMemcpyDirection},
    };
    const std::vector<unsigned char> pinned0 = bytes_at(pinned, all);
    for (const bad_copy& c : cases) {
        const std::size_t k = (std::size_t)(&c - cases);
        EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.n, c.kind), c.code) << "case " << k;
        EXPECT_EQ(cudaGetLastError(), c.code) << "case " << k;
        // Nothing was copied, to either buffer.
        EXPECT_EQ(back, std::vector<int>(8, 0)) << "case " << k;
        EXPECT_EQ(bytes_at(d, all), bytes_at(host.data(), all)) << "case " << k;
        EXPECT_EQ(bytes_at(pinned, all), pinned0) << "case " << k;
    }
    EXPECT_EQ(cudaMemcpy(back.data(), d, 8 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, host);
    EXPECT_EQ(cudaMemset(d, 0, 8 * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemset(d, 0, 9 * sizeof(int)), cudaErrorInvalidValue);
    cudaGetLastError();
    cudaFree(d);
    cudaFreeHost(pinned);
}

TEST_F(CpuRuntime, CopiesOfEveryKindMoveExactlyTheirBytes) {
    constexpr std::size_t n = 96;
    unsigned char h1[n], h2[n];
    void *d1 = nullptr, *d2 = nullptr, *m = nullptr, *pinned = nullptr;
    ASSERT_EQ(cudaMalloc(&d1, n), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d2, n), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&m, n), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, n), cudaSuccess);
    struct copy_case {
        const char* what;
        void* dst;
        void* src;
        cudaMemcpyKind kind;
    };
    const copy_case cases[] = {
        {"host to host", h2, h1, cudaMemcpyHostToHost},
        {"host to device", d1, h1, cudaMemcpyHostToDevice},
        {"device to host", h2, d1, cudaMemcpyDeviceToHost},
        {"device to device", d2, d1, cudaMemcpyDeviceToDevice},
        {"default, host to device", d1, h1, cudaMemcpyDefault},
        {"default, device to host", h2, d1, cudaMemcpyDefault},
        {"default, device to device", d1, d2, cudaMemcpyDefault},
        {"default, host to host", h1, h2, cudaMemcpyDefault},
        {"managed is device memory", m, d1, cudaMemcpyDeviceToDevice},
        {"managed to host", h2, m, cudaMemcpyDeviceToHost},
        {"page-locked to device", d2, pinned, cudaMemcpyHostToDevice},
        {"device to page-locked", pinned, d2, cudaMemcpyDefault},
    };
    for (const copy_case& c : cases) {
        // A fresh pattern in the source and a different one in the destination, then a copy of
        // all but the last byte: that one must keep the destination's pattern.
        for (std::size_t i = 0; i < n; ++i)
            static_cast<unsigned char*>(c.src)[i] = (unsigned char)(i * 7 + 3);
        std::memset(c.dst, 0xEE, n);
        EXPECT_EQ(cudaMemcpy(c.dst, c.src, n - 1, c.kind), cudaSuccess) << c.what;
        std::vector<unsigned char> want = bytes_at(c.src, n);
        want[n - 1] = 0xEE;
        EXPECT_EQ(bytes_at(c.dst, n), want) << c.what;
        // A copy of nothing succeeds and writes nothing, whatever the pointers.
        EXPECT_EQ(cudaMemcpy(c.dst, nullptr, 0, c.kind), cudaSuccess) << c.what;
        EXPECT_EQ(bytes_at(c.dst, n), want) << c.what;
    }
    cudaFree(d1);
    cudaFree(d2);
    cudaFree(m);
    cudaFreeHost(pinned);
}

TEST_F(CpuRuntime, MemsetWritesOnlyInsideOneAllocation) {
    constexpr std::size_t n = 64;
    unsigned char* d = nullptr;
    void *m = nullptr, *pinned = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&m, n), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, n), cudaSuccess);
    unsigned char host[n] = {};
    std::vector<unsigned char> model(n, 0);
    std::memset(d, 0, n);
    struct set_case {
        void* p;
        int value;
        std::size_t count;
        cudaError_t code;
    };
    const set_case cases[] = {
        {d, 0x5A, n, cudaSuccess},
        {d + 8, 0x1234, 8, cudaSuccess},  // only the low byte counts
        {d + n - 1, 0x77, 1, cudaSuccess},
        {nullptr, 1, 0, cudaSuccess},
        {d, 0x66, n + 1, cudaErrorInvalidValue},
        {d + 1, 0x66, n, cudaErrorInvalidValue},
        {d - 1, 0x66, 2, cudaErrorInvalidValue},
        {nullptr, 0x66, 4, cudaErrorInvalidValue},
        {host, 0x66, 4, cudaErrorInvalidValue},
        {pinned, 0x66, 4, cudaErrorInvalidValue},
    };
    for (const set_case& c : cases) {
        const std::size_t k = (std::size_t)(&c - cases);
        EXPECT_EQ(cudaMemset(c.p, c.value, c.count), c.code) << "case " << k;
        EXPECT_EQ(cudaGetLastError(), c.code) << "case " << k;
        if (c.code == cudaSuccess && c.count != 0)
            std::memset(model.data() + (static_cast<unsigned char*>(c.p) - d), c.value, c.count);
        EXPECT_EQ(bytes_at(d, n), model) << "case " << k;
    }
    EXPECT_EQ(bytes_at(host, n), std::vector<unsigned char>(n, 0));
    EXPECT_EQ(cudaMemset(m, 0x3C, n), cudaSuccess);  // managed memory is device memory too
    EXPECT_EQ(bytes_at(m, n), std::vector<unsigned char>(n, 0x3C));
    cudaFree(d);
    cudaFree(m);
    cudaFreeHost(pinned);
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
    // No place for the pointer, or nothing to allocate.
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 16), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocHost(static_cast<void**>(nullptr), 16), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMalloc(&none, 0), cudaSuccess);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(cpurt::live_allocations(), live0);
}

TEST_F(CpuRuntime, MemGetInfoCountsTheCurrentDevicesAllocations) {
    orvtest::env_scope devices("ROZIZADE3_CPU_DEVICES", "2");
    orvtest::env_scope memory("ROZIZADE3_CPU_MEMORY", "10000");
    struct step {
        int device;
        const char* what;  // "malloc", "managed", "pinned", "async" or "free"
        std::size_t bytes;
        cudaError_t code;
        std::size_t free0, free1;  // cudaMemGetInfo afterwards, on device 0 and 1
    };
    // Sizes are counted as asked (not rounded up); page-locked host memory is not counted.
    const step steps[] = {
        {0, "malloc", 1000, cudaSuccess, 9000, 10000},
        {1, "managed", 2500, cudaSuccess, 9000, 7500},
        {0, "pinned", 4000, cudaSuccess, 9000, 7500},
        {0, "async", 8000, cudaSuccess, 1000, 7500},
        {0, "malloc", 1001, cudaErrorMemoryAllocation, 1000, 7500},
        {0, "managed", 1001, cudaErrorMemoryAllocation, 1000, 7500},
        {0, "malloc", 1000, cudaSuccess, 0, 7500},  // exactly the capacity left
        {0, "malloc", 1, cudaErrorMemoryAllocation, 0, 7500},
        {1, "malloc", 7501, cudaErrorMemoryAllocation, 0, 7500},
        {1, "malloc", 7500, cudaSuccess, 0, 0},
        {0, "free", 0, cudaSuccess, 1000, 0},  // the first allocation of device 0 goes
    };
    std::vector<void*> owned;  // device and managed memory still live
    void* first = nullptr;     // the step the last one frees
    void* pinned = nullptr;
    for (const step& s : steps) {
        const std::size_t k = (std::size_t)(&s - steps);
        ASSERT_EQ(cudaSetDevice(s.device), cudaSuccess);
        void* p = reinterpret_cast<void*>(1);
        const std::string what = s.what;
        cudaError_t e = cudaSuccess;
        if (what == "malloc") e = cudaMalloc(&p, s.bytes);
        if (what == "managed") e = cudaMallocManaged(&p, s.bytes);
        if (what == "pinned") e = cudaMallocHost(&p, s.bytes);
        if (what == "async") e = cudaMallocAsync(&p, s.bytes, nullptr);
        if (what == "free") {
            e = cudaFree(first);
            first = nullptr;
        }
        EXPECT_EQ(e, s.code) << "step " << k;
        EXPECT_EQ(cudaGetLastError(), s.code) << "step " << k;
        if (what != "free" && e != cudaSuccess) {
            EXPECT_EQ(p, nullptr) << "step " << k;
        }
        if (what != "free" && e == cudaSuccess) {
            if (what == "pinned")
                pinned = p;
            else if (k == 0)
                first = p;
            else
                owned.push_back(p);
        }
        for (int dev = 0; dev < 2; ++dev) {
            std::size_t free = 1, total = 0;
            ASSERT_EQ(cudaSetDevice(dev), cudaSuccess);
            EXPECT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
            EXPECT_EQ(total, 10000u) << "step " << k;
            EXPECT_EQ(free, dev == 0 ? s.free0 : s.free1) << "step " << k << " device " << dev;
        }
    }
    std::size_t free = 0;
    EXPECT_EQ(cudaMemGetInfo(&free, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemGetInfo(nullptr, &free), cudaErrorInvalidValue);
    cudaGetLastError();
    cudaFreeHost(pinned);
    for (void* q : owned) cudaFree(q);
    cudaSetDevice(0);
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
        {"ROZIZADE3_CPU_STACK", "64k", "using the default 524288"},
        {"ROZIZADE3_CPU_STACK", "100", "using the default 524288"},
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
        for (int bad : {-1, 3, 64, INT_MAX, INT_MIN}) {
            EXPECT_EQ(cudaSetDevice(bad), cudaErrorInvalidDevice) << bad;
            EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice) << bad;
            cudaGetDevice(&d);
            EXPECT_EQ(d, 2) << bad;
        }
        // Every kind of device memory belongs to the device current when it was made.
        void *m = nullptr, *a = nullptr, *pinned = nullptr;
        ASSERT_EQ(cudaMallocManaged(&m, 64), cudaSuccess);
        ASSERT_EQ(cudaMallocAsync(&a, 64, nullptr), cudaSuccess);
        ASSERT_EQ(cudaMallocHost(&pinned, 64), cudaSuccess);
        ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
        void* q = nullptr;
        ASSERT_EQ(cudaMalloc(&q, 64), cudaSuccess);
        int local = 0;
        const std::pair<const void*, int> owners[] = {{p, 2},       {static_cast<char*>(p) + 99, 2},
                                                      {m, 2},       {a, 2},
                                                      {q, 1},       {pinned, -1},
                                                      {&local, -1}, {nullptr, -1}};
        for (const auto& o : owners) EXPECT_EQ(cpurt::device_of(o.first), o.second) << o.first;
        EXPECT_EQ(cpurt::live_bytes(2), 228u);
        EXPECT_EQ(cpurt::live_bytes(1), 64u);
        EXPECT_EQ(cpurt::live_bytes(0), 0u);
        // Freeing needs no particular current device.
        cudaFree(m);
        cudaFreeAsync(a, nullptr);
        cudaFreeHost(pinned);
        cudaFree(q);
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

namespace {
ORVCU_KERNEL void mark_kf(int* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = i * 10 + (int)gridDim.x;
}
}  // namespace

#if defined(_OPENMP)

namespace {
// Which host thread ran each GPU thread, and the OpenMP thread number it had there.
ORVCU_KERNEL void who_ran_kf(std::thread::id* ran_on, int* omp_thread, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    ran_on[i] = std::this_thread::get_id();
#if defined(_OPENMP)
    omp_thread[i] = omp_get_thread_num();
#else
    omp_thread[i] = 0;
#endif
}
}  // namespace

TEST_F(CpuRuntime, LaunchInsideACallersParallelRegionRunsOnTheCallingThread) {
    const int n = 4;
    std::vector<std::vector<int>> results(n);
    std::vector<std::vector<std::thread::id>> ran_on(n, std::vector<std::thread::id>(64));
    std::vector<std::vector<int>> omp_thread(n, std::vector<int>(64, -1));
    std::vector<std::thread::id> caller(n);
    std::vector<int> caller_omp(n, -1);
#pragma omp parallel for num_threads(n) schedule(static, 1)
    for (int k = 0; k < n; ++k) {
        caller[k] = std::this_thread::get_id();
        caller_omp[k] = omp_get_thread_num();
        int* d = nullptr;
        cudaMalloc(&d, 64 * sizeof(int));
        launch(mark_kf, 8, 8, d, 64);
        results[k].resize(64);
        cudaMemcpy(results[k].data(), d, 64 * sizeof(int), cudaMemcpyDeviceToHost);
        cudaFree(d);
        launch(who_ran_kf, 8, 8, ran_on[k].data(), omp_thread[k].data(), 64);
    }
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < 64; ++i) EXPECT_EQ(results[k][i], i * 10 + 8);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(ran_on[k][i], caller[k]) << "iteration " << k << ", GPU thread " << i;
            EXPECT_EQ(omp_thread[k][i], caller_omp[k]) << "iteration " << k << ", GPU thread " << i;
        }
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}
#endif  // _OPENMP

TEST_F(CpuRuntime, PitchedRowsAndTwoDimensionalCopiesStayInBounds) {
    struct pitch_case {
        std::size_t width, height;
    };
    // Each row starts at a multiple of 256 bytes, and no more than that is added to a row.
    for (const pitch_case& c : {pitch_case{1, 3}, pitch_case{100, 5}, pitch_case{256, 2},
                                pitch_case{257, 4}, pitch_case{1000, 1}, pitch_case{64, 0}}) {
        void* p = nullptr;
        std::size_t pitch = 0;
        const std::uint64_t bytes0 = cpurt::live_bytes();
        ASSERT_EQ(cudaMallocPitch(&p, &pitch, c.width, c.height), cudaSuccess) << c.width;
        EXPECT_EQ(pitch % 256, 0u) << c.width;
        EXPECT_GE(pitch, c.width);
        EXPECT_LT(pitch, c.width + 256);
        EXPECT_EQ(cpurt::live_bytes() - bytes0, pitch * c.height) << c.width;
        cudaFree(p);
    }
    std::size_t pitch = 0;
    void* none = nullptr;
    EXPECT_EQ(cudaMallocPitch(&none, nullptr, 16, 16), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);

    constexpr std::size_t w = 100, h = 5, hp = 120;  // host rows of w bytes, pitch hp
    unsigned char* d = nullptr;
    ASSERT_EQ(cudaMallocPitch(&d, &pitch, w, h), cudaSuccess);
    ASSERT_EQ(pitch, 256u);
    std::vector<unsigned char> src(hp * h), dst(hp * h, 0xEE);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = (unsigned char)(i * 13 + 1);
    std::memset(d, 0, pitch * h);
    // In with the host pitch, out with the same: each row's w bytes travel, the padding of
    // both sides stays as it was.
    EXPECT_EQ(cudaMemcpy2D(d, pitch, src.data(), hp, w, h, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2D(dst.data(), hp, d, pitch, w, h, cudaMemcpyDeviceToHost), cudaSuccess);
    for (std::size_t r = 0; r < h; ++r)
        for (std::size_t x = 0; x < hp; ++x) {
            EXPECT_EQ(dst[r * hp + x], x < w ? src[r * hp + x] : 0xEE) << r << "," << x;
            if (x < w) {
                EXPECT_EQ(d[r * pitch + x], src[r * hp + x]) << r << "," << x;
            }
        }
    for (std::size_t r = 0; r < h; ++r)
        EXPECT_EQ(bytes_at(d + r * pitch + w, pitch - w), std::vector<unsigned char>(pitch - w, 0));

    const std::vector<unsigned char> d0 = bytes_at(d, pitch * h), dst0 = dst;
    struct bad_2d {
        const char* what;
        void* dst;
        std::size_t dpitch;
        const void* src;
        std::size_t spitch, width, height;
        cudaMemcpyKind kind;
        cudaError_t code;
    };
    const std::size_t huge = ~std::size_t(0) / 2 + 1;
    const bad_2d cases[] = {
        {"width over the device pitch", d, pitch, src.data(), 300, 257, 1, cudaMemcpyHostToDevice,
         cudaErrorInvalidPitchValue},
        {"width over the host pitch", d, pitch, src.data(), hp, hp + 1, 1, cudaMemcpyHostToDevice,
         cudaErrorInvalidPitchValue},
        {"width over the destination pitch", dst.data(), hp, d, pitch, hp + 1, 1,
         cudaMemcpyDeviceToHost, cudaErrorInvalidPitchValue},
        {"a height past the allocation", d, pitch, src.data(), hp / 2, w / 2, h + 1,
         cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"a height past the allocation, reading", dst.data(), hp / 2, d, pitch, w / 2, h + 1,
         cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"the last row one byte past", d + 1, pitch, src.data(), pitch, pitch, h,
         cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"default kind, one byte past", d + 1, pitch, src.data(), pitch, pitch, h,
         cudaMemcpyDefault, cudaErrorInvalidValue},
        {"default kind, the second row read past", dst.data(), hp, d + (h - 2) * pitch + 200, pitch,
         w, 2, cudaMemcpyDefault, cudaErrorInvalidValue},
        {"a pitch whose rows wrap around memory", d, huge, src.data() + 7, hp, w, 3,
         cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"host memory as the device side", dst.data(), hp, src.data(), hp, w, 1,
         cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"an unknown kind", d, pitch, src.data(), hp, w, 1, (cudaMemcpyKind)6,
         cudaErrorInvalidMemcpyDirection},
    };
    for (const bad_2d& c : cases) {
        EXPECT_EQ(cudaMemcpy2D(c.dst, c.dpitch, c.src, c.spitch, c.width, c.height, c.kind), c.code)
            << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
        // Checked before the first row moves: nothing was copied.
        EXPECT_EQ(bytes_at(d, pitch * h), d0) << c.what;
        EXPECT_EQ(dst, dst0) << c.what;
    }
    // The whole allocation as one footprint, by the default kind.
    EXPECT_EQ(cudaMemcpy2D(d, pitch, src.data(), hp, hp, h, cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(bytes_at(d + (h - 1) * pitch, hp), bytes_at(src.data() + (h - 1) * hp, hp));
    cudaFree(d);
}

TEST_F(CpuRuntime, ManagedMemoryAndPrefetchCheckTheirRange) {
    orvtest::env_scope devices("ROZIZADE3_CPU_DEVICES", "2");
    int* m = nullptr;
    ASSERT_EQ(cudaMallocManaged(&m, 16 * sizeof(int)), cudaSuccess);
    for (int i = 0; i < 16; ++i) m[i] = i * i;  // usable from host code
    EXPECT_EQ(cpurt::live_bytes(0), 16 * sizeof(int));
    for (unsigned int flags :
         {0u, (unsigned)(cudaMemAttachGlobal | cudaMemAttachHost), (unsigned)cudaMemAttachSingle}) {
        int* bad = reinterpret_cast<int*>(1);
        EXPECT_EQ(cudaMallocManaged(&bad, 16, flags), cudaErrorInvalidValue) << flags;
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue) << flags;
        EXPECT_EQ(bad, nullptr) << flags;
    }
    EXPECT_EQ(cpurt::live_bytes(0), 16 * sizeof(int));
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
    int host[4] = {};
    cudaStream_t s = nullptr, gone = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(gone), cudaSuccess);
    const std::size_t all = 16 * sizeof(int);
    struct prefetch_case {
        const char* what;
        const void* p;
        std::size_t count;
        int device;
        cudaStream_t stream;
        cudaError_t code;
    };
    const prefetch_case cases[] = {
        {"all of it to device 0", m, all, 0, nullptr, cudaSuccess},
        {"part of it to device 1 on a stream", m + 4, 8, 1, s, cudaSuccess},
        {"to the host", m, all, cudaCpuDeviceId, nullptr, cudaSuccess},
        {"one byte past", m, all + 1, 0, nullptr, cudaErrorInvalidValue},
        {"device memory, not managed", d, 16, 0, nullptr, cudaErrorInvalidValue},
        {"host memory", host, 16, 0, nullptr, cudaErrorInvalidValue},
        {"null", nullptr, 16, 0, nullptr, cudaErrorInvalidValue},
        {"no such device", m, all, 2, nullptr, cudaErrorInvalidDevice},
        {"a destroyed stream", m, all, 0, gone, cudaErrorInvalidResourceHandle},
    };
    for (const prefetch_case& c : cases) {
        EXPECT_EQ(cudaMemPrefetchAsync(c.p, c.count, c.device, c.stream), c.code) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
        // The location form says the same, with the host as a location of its own.
        cudaMemLocation where{
            c.device == cudaCpuDeviceId ? cudaMemLocationTypeHost : cudaMemLocationTypeDevice,
            c.device};
        const cudaError_t want = c.code == cudaErrorInvalidDevice ? cudaErrorInvalidValue : c.code;
        EXPECT_EQ(cudaMemPrefetchAsync(c.p, c.count, where, 0, c.stream), want) << c.what;
        EXPECT_EQ(cudaGetLastError(), want) << c.what;
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i * i);  // prefetching moves no value
    cudaStreamDestroy(s);
    cudaFree(d);
    cudaFree(m);
}

TEST_F(CpuRuntime, StreamOrderedAllocationsAreDeviceMemory) {
    cudaStream_t s = nullptr, gone = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(gone), cudaSuccess);
    for (cudaStream_t on : {(cudaStream_t) nullptr, s}) {
        int* p = nullptr;
        const std::uint64_t bytes0 = cpurt::live_bytes();
        ASSERT_EQ(cudaMallocAsync(&p, 40, on), cudaSuccess);
        EXPECT_EQ(cpurt::live_bytes(), bytes0 + 40);
        EXPECT_EQ(cpurt::device_of(p), 0);
        const std::vector<int> v{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        std::vector<int> back(10, 0);
        EXPECT_EQ(cudaMemcpyAsync(p, v.data(), 40, cudaMemcpyHostToDevice, on), cudaSuccess);
        EXPECT_EQ(cudaMemcpyAsync(back.data(), p, 40, cudaMemcpyDeviceToHost, on), cudaSuccess);
        EXPECT_EQ(back, v);
        EXPECT_EQ(cudaFreeAsync(p, on), cudaSuccess);
        EXPECT_EQ(cpurt::live_bytes(), bytes0);
        EXPECT_EQ(cudaFreeAsync(p, on), cudaErrorInvalidValue);  // twice
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    }
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMallocAsync(&p, 40, gone), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaMallocAsync(static_cast<void**>(nullptr), 40, s), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    cudaStreamDestroy(s);
}

namespace {
__device__ int table_sym[8];
__constant__ double scale_sym = 2.5;
}  // namespace

TEST_F(CpuRuntime, SymbolCopiesStayInsideTheSymbol) {
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 8 * sizeof(int)), cudaSuccess);
    const int in[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    const std::vector<int> dev_in(in, in + 8);
    ASSERT_EQ(cudaMemcpy(d, in, sizeof in, cudaMemcpyHostToDevice), cudaSuccess);
    int out[8];
    struct symbol_case {
        const char* what;
        std::function<cudaError_t()> call;
        cudaError_t code;
        std::vector<int> table_after;  // the symbol's contents afterwards
        std::vector<int> out_after;    // what a read put in `out` (starts all -1)
    };
    const std::vector<int> zeros(8, 0), untouched(8, -1);
    const std::size_t I = sizeof(int);
    const symbol_case cases[] = {
        {"all of it", [&] { return cudaMemcpyToSymbol(table_sym, in, 8 * I); }, cudaSuccess, dev_in,
         untouched},
        {"read back from an offset",
         [&] { return cudaMemcpyFromSymbol(out, table_sym, 3 * I, 5 * I); },
         cudaSuccess,
         dev_in,
         {15, 16, 17, -1, -1, -1, -1, -1}},
        {"written at an offset",
         [&] { return cudaMemcpyToSymbol(table_sym, in, 2 * I, 1 * I); },
         cudaSuccess,
         {10, 10, 11, 13, 14, 15, 16, 17},
         untouched},
        {"up to the last byte",
         [&] { return cudaMemcpyToSymbol(table_sym, in + 4, I, 7 * I); },
         cudaSuccess,
         {10, 10, 11, 13, 14, 15, 16, 14},
         untouched},
        {"one byte past the end",
         [&] { return cudaMemcpyToSymbol(table_sym, in, I, 7 * I + 1); },
         cudaErrorInvalidValue,
         {10, 10, 11, 13, 14, 15, 16, 14},
         untouched},
        {"a count past the end",
         [&] { return cudaMemcpyToSymbol(table_sym, in, 8 * I + 1); },
         cudaErrorInvalidValue,
         {10, 10, 11, 13, 14, 15, 16, 14},
         untouched},
        {"an offset past the end",
         [&] { return cudaMemcpyToSymbol(table_sym, in, 0, 8 * I + 1); },
         cudaErrorInvalidValue,
         {10, 10, 11, 13, 14, 15, 16, 14},
         untouched},
        {"reading one byte past",
         [&] { return cudaMemcpyFromSymbol(out, table_sym, 2 * I, 6 * I + 1); },
         cudaErrorInvalidValue,
         {10, 10, 11, 13, 14, 15, 16, 14},
         untouched},
        {"device memory is not a symbol",
         [&] { return cudaMemcpyToSymbol(*d, in, I); },
         cudaErrorInvalidSymbol,
         {10, 10, 11, 13, 14, 15, 16, 14},
         untouched},
        {"nor to read from",
         [&] { return cudaMemcpyFromSymbol(out, *d, I); },
         cudaErrorInvalidSymbol,
         {10, 10, 11, 13, 14, 15, 16, 14},
         untouched},
        {"a write the wrong way",
         [&] { return cudaMemcpyToSymbol(table_sym, in, I, 0, cudaMemcpyDeviceToHost); },
         cudaErrorInvalidMemcpyDirection,
         {10, 10, 11, 13, 14, 15, 16, 14},
         untouched},
        {"a read the wrong way",
         [&] { return cudaMemcpyFromSymbol(out, table_sym, I, 0, cudaMemcpyHostToDevice); },
         cudaErrorInvalidMemcpyDirection,
         {10, 10, 11, 13, 14, 15, 16, 14},
         untouched},
        {"from device memory",
         [&] { return cudaMemcpyToSymbol(table_sym, d, 8 * I, 0, cudaMemcpyDeviceToDevice); },
         cudaSuccess, dev_in, untouched},
        {"from host memory said to be device memory",
         [&] {
             return cudaMemcpyToSymbol(table_sym, zeros.data(), I, 0, cudaMemcpyDeviceToDevice);
         },
         cudaErrorInvalidValue, dev_in, untouched},
        {"into device memory",
         [&] { return cudaMemcpyFromSymbol(d + 2, table_sym, 2 * I, 0, cudaMemcpyDeviceToDevice); },
         cudaSuccess, dev_in, untouched},
    };
    for (const symbol_case& c : cases) {
        std::fill(out, out + 8, -1);
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
        EXPECT_EQ(std::vector<int>(table_sym, table_sym + 8), c.table_after) << c.what;
        EXPECT_EQ(std::vector<int>(out, out + 8), c.out_after) << c.what;
    }
    std::vector<int> back(8);
    cudaMemcpy(back.data(), d, 8 * I, cudaMemcpyDeviceToHost);
    EXPECT_EQ(back, (std::vector<int>{10, 11, 10, 11, 14, 15, 16, 17}));
    double s = 0;
    EXPECT_EQ(cudaMemcpyFromSymbol(&s, scale_sym, sizeof s), cudaSuccess);
    EXPECT_EQ(s, 2.5);
    void* at = nullptr;
    EXPECT_EQ(cudaGetSymbolAddress(&at, table_sym), cudaSuccess);
    EXPECT_EQ(at, static_cast<void*>(table_sym));
    cudaFree(d);
}

TEST_F(CpuRuntime, StreamsAreCheckedByEveryCallThatTakesOne) {
    const std::size_t streams0 = cpurt::live_streams();
    struct create_case {
        unsigned int flags;
        cudaError_t code;
    };
    std::vector<cudaStream_t> made;
    for (const create_case& c :
         {create_case{cudaStreamDefault, cudaSuccess},
          create_case{cudaStreamNonBlocking, cudaSuccess}, create_case{2, cudaErrorInvalidValue},
          create_case{0xFFu, cudaErrorInvalidValue}}) {
        cudaStream_t s = nullptr;
        EXPECT_EQ(cudaStreamCreateWithFlags(&s, c.flags), c.code) << c.flags;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.flags;
        if (c.code == cudaSuccess) {
            EXPECT_NE(s, nullptr);
            made.push_back(s);
        }
        EXPECT_EQ(cpurt::live_streams(), streams0 + made.size()) << c.flags;
    }
    EXPECT_EQ(cudaStreamCreate(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamCreateWithFlags(nullptr, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cpurt::live_streams(), streams0 + 2);
    for (cudaStream_t s : made) {
        EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    }
    EXPECT_EQ(cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cpurt::live_streams(), streams0);
    cudaGetLastError();

    // A destroyed stream: every call refuses it, returns the code, leaves it pending, and
    // does nothing else.
    cudaStream_t gone = made[0];
    int* d = nullptr;
    int* m = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 8 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&m, 8 * sizeof(int)), cudaSuccess);
    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    std::memset(d, 0, 8 * sizeof(int));
    std::vector<int> host(8, 9), back(8, -1);
    void* const untouched = reinterpret_cast<void*>(1);
    void* got = untouched;
    struct refusal {
        const char* what;
        std::function<cudaError_t()> call;
    };
    const refusal calls[] = {
        {"cudaMemcpyAsync to the device",
         [&] { return cudaMemcpyAsync(d, host.data(), 32, cudaMemcpyHostToDevice, gone); }},
        {"cudaMemcpyAsync to the host",
         [&] { return cudaMemcpyAsync(back.data(), d, 32, cudaMemcpyDeviceToHost, gone); }},
        {"cudaMemsetAsync", [&] { return cudaMemsetAsync(d, 0x7F, 32, gone); }},
        {"cudaMallocAsync", [&] { return cudaMallocAsync(&got, 32, gone); }},
        {"cudaFreeAsync", [&] { return cudaFreeAsync(d, gone); }},
        {"cudaMemPrefetchAsync", [&] { return cudaMemPrefetchAsync(m, 32, 0, gone); }},
        {"cudaMemPrefetchAsync to a location",
         [&] {
             return cudaMemPrefetchAsync(m, 32, cudaMemLocation{cudaMemLocationTypeDevice, 0}, 0,
                                         gone);
         }},
        {"cudaStreamAttachMemAsync", [&] { return cudaStreamAttachMemAsync(gone, m, 32); }},
        {"cudaStreamSynchronize", [&] { return cudaStreamSynchronize(gone); }},
        {"cudaStreamQuery", [&] { return cudaStreamQuery(gone); }},
        {"cudaStreamDestroy", [&] { return cudaStreamDestroy(gone); }},
        {"cudaEventRecord", [&] { return cudaEventRecord(e, gone); }},
        {"a launch",
         [&] {
             launch(mark_kf, 1, 8, 0, gone, d, 8);
             return cudaPeekAtLastError();
         }},
    };
    const std::size_t live = cpurt::live_allocations();
    for (const refusal& c : calls) {
        EXPECT_EQ(c.call(), cudaErrorInvalidResourceHandle) << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle) << c.what;
        EXPECT_EQ(bytes_at(d, 32), std::vector<unsigned char>(32, 0)) << c.what;
        EXPECT_EQ(back, std::vector<int>(8, -1)) << c.what;
        // Only cudaMallocAsync clears its out-pointer.
        EXPECT_EQ(got, std::string(c.what) == "cudaMallocAsync" ? nullptr : untouched) << c.what;
        got = untouched;
        EXPECT_EQ(cpurt::live_allocations(), live) << c.what;
        EXPECT_EQ(cpurt::live_streams(), streams0) << c.what;
    }
    float ms = -1;
    EXPECT_EQ(cudaEventElapsedTime(&ms, e, e), cudaErrorInvalidResourceHandle);  // never recorded
    cudaGetLastError();
    // The same calls on the default stream work.
    EXPECT_EQ(cudaMemcpyAsync(d, host.data(), 32, cudaMemcpyHostToDevice, nullptr), cudaSuccess);
    EXPECT_EQ(cudaStreamAttachMemAsync(nullptr, m, 32), cudaSuccess);
    EXPECT_EQ(cudaEventRecord(e, nullptr), cudaSuccess);
    launch(mark_kf, 1, 8, 0, nullptr, d, 8);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> marks(8);
    cudaMemcpy(marks.data(), d, 32, cudaMemcpyDeviceToHost);
    EXPECT_EQ(marks, (std::vector<int>{1, 11, 21, 31, 41, 51, 61, 71}));
    cudaEventDestroy(e);
    cudaFree(m);
    cudaFree(d);
}

TEST_F(CpuRuntime, EventsTimeInMillisecondsAndRefuseWhatTheyCannotDo) {
    const std::size_t events0 = cpurt::live_events();
    struct create_case {
        unsigned int flags;
        cudaError_t code;
    };
    for (const create_case& c :
         {create_case{cudaEventDefault, cudaSuccess},
          create_case{cudaEventBlockingSync, cudaSuccess},
          create_case{cudaEventDisableTiming, cudaSuccess},
          create_case{cudaEventBlockingSync | cudaEventDisableTiming, cudaSuccess},
          create_case{0x10, cudaErrorInvalidValue}}) {
        cudaEvent_t e = nullptr;
        EXPECT_EQ(cudaEventCreateWithFlags(&e, c.flags), c.code) << c.flags;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.flags;
        EXPECT_EQ(cpurt::live_events(), events0 + (c.code == cudaSuccess)) << c.flags;
        if (c.code == cudaSuccess) {
            EXPECT_EQ(cudaEventQuery(e), cudaSuccess);  // never recorded: nothing to wait for
            EXPECT_EQ(cudaEventRecord(e), cudaSuccess);
            EXPECT_EQ(cudaEventSynchronize(e), cudaSuccess);
            EXPECT_EQ(cudaEventQuery(e), cudaSuccess);
            EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
        }
    }
    EXPECT_EQ(cudaEventCreate(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cpurt::live_events(), events0);

    // Elapsed time between two records around a host sleep, in milliseconds: at least the sleep,
    // at most what the host's own clock saw from the first record's issue to the second's end.
    // A record takes its time when its stream reaches it: the first is waited for before the
    // sleep.
    cudaEvent_t start = nullptr, stop = nullptr, untimed = nullptr, unrecorded = nullptr;
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&unrecorded), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(cudaEventRecord(start, s), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(start), cudaSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(cudaEventRecord(stop, s), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(untimed), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
    const auto t1 = std::chrono::steady_clock::now();
    float ms = -1;
    ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 25.0f);
    const float outer = std::chrono::duration<float, std::milli>(t1 - t0).count();
    EXPECT_LE(ms, outer);
    float back = 1;
    ASSERT_EQ(cudaEventElapsedTime(&back, stop, start), cudaSuccess);
    EXPECT_EQ(back, -ms);

    cudaEvent_t gone = nullptr;
    ASSERT_EQ(cudaEventCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(gone), cudaSuccess);
    ASSERT_EQ(cudaEventDestroy(gone), cudaSuccess);
    struct refusal {
        const char* what;
        std::function<cudaError_t(float*)> call;
        cudaError_t code;
    };
    const refusal calls[] = {
        {"timing disabled at the start",
         [&](float* t) { return cudaEventElapsedTime(t, untimed, stop); },
         cudaErrorInvalidResourceHandle},
        {"timing disabled at the end",
         [&](float* t) { return cudaEventElapsedTime(t, start, untimed); },
         cudaErrorInvalidResourceHandle},
        {"never recorded", [&](float* t) { return cudaEventElapsedTime(t, start, unrecorded); },
         cudaErrorInvalidResourceHandle},
        {"destroyed start", [&](float* t) { return cudaEventElapsedTime(t, gone, stop); },
         cudaErrorInvalidResourceHandle},
        {"destroyed end", [&](float* t) { return cudaEventElapsedTime(t, start, gone); },
         cudaErrorInvalidResourceHandle},
        {"null start", [&](float* t) { return cudaEventElapsedTime(t, nullptr, stop); },
         cudaErrorInvalidResourceHandle},
        {"no place for the result",
         [&](float*) { return cudaEventElapsedTime(nullptr, start, stop); }, cudaErrorInvalidValue},
        {"record a destroyed event", [&](float*) { return cudaEventRecord(gone); },
         cudaErrorInvalidResourceHandle},
        {"synchronize a destroyed event", [&](float*) { return cudaEventSynchronize(gone); },
         cudaErrorInvalidResourceHandle},
        {"query a destroyed event", [&](float*) { return cudaEventQuery(gone); },
         cudaErrorInvalidResourceHandle},
        {"destroy it again", [&](float*) { return cudaEventDestroy(gone); },
         cudaErrorInvalidResourceHandle},
        {"destroy null", [&](float*) { return cudaEventDestroy(nullptr); },
         cudaErrorInvalidResourceHandle},
    };
    for (const refusal& c : calls) {
        float t = -7;
        EXPECT_EQ(c.call(&t), c.code) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.what;
        EXPECT_EQ(t, -7.0f) << c.what;  // no time is made up
    }
    EXPECT_EQ(cpurt::live_events(), events0 + 4);
    for (cudaEvent_t e : {start, stop, untimed, unrecorded})
        EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    EXPECT_EQ(cpurt::live_events(), events0);
    cudaStreamDestroy(s);
}

TEST_F(CpuRuntime, DeviceResetReleasesEverythingOfTheCurrentDeviceOnly) {
    orvtest::env_scope devices("ROZIZADE3_CPU_DEVICES", "2");
    const std::size_t streams0 = cpurt::live_streams(), events0 = cpurt::live_events();
    struct owned {
        void *d = nullptr, *m = nullptr, *pinned = nullptr;
        cudaStream_t s = nullptr;
        cudaEvent_t e = nullptr;
    } on[2];
    for (int dev = 0; dev < 2; ++dev) {
        ASSERT_EQ(cudaSetDevice(dev), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&on[dev].d, 100 + dev), cudaSuccess);
        ASSERT_EQ(cudaMallocManaged(&on[dev].m, 200), cudaSuccess);
        ASSERT_EQ(cudaMallocHost(&on[dev].pinned, 300), cudaSuccess);
        ASSERT_EQ(cudaStreamCreate(&on[dev].s), cudaSuccess);
        ASSERT_EQ(cudaEventCreate(&on[dev].e), cudaSuccess);
    }
    EXPECT_EQ(cpurt::live_allocations(), live0 + 6);
    EXPECT_EQ(cudaSetDevice(7), cudaErrorInvalidDevice);  // left pending: the reset clears it
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);            // device 1
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cpurt::live_allocations(), live0 + 3);
    EXPECT_EQ(cpurt::live_bytes(1), 0u);
    EXPECT_EQ(cpurt::live_bytes(0), 300u);
    EXPECT_EQ(cpurt::live_streams(), streams0 + 1);
    EXPECT_EQ(cpurt::live_events(), events0 + 1);
    std::size_t free = 0, total = 0;
    EXPECT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, total);
    // What the reset released is gone; what device 0 owns still works.
    EXPECT_EQ(cudaStreamQuery(on[1].s), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecord(on[1].e), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaFree(on[1].d), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(on[1].pinned), cudaErrorInvalidValue);
    EXPECT_EQ(cpurt::device_of(on[1].m), -1);
    cudaGetLastError();
    EXPECT_EQ(cudaStreamQuery(on[0].s), cudaSuccess);
    EXPECT_EQ(cudaEventRecord(on[0].e, on[0].s), cudaSuccess);
    EXPECT_EQ(cpurt::device_of(on[0].m), 0);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cpurt::live_allocations(), live0);
    EXPECT_EQ(cpurt::live_bytes(), 0u);
    EXPECT_EQ(cpurt::live_streams(), streams0);
    EXPECT_EQ(cpurt::live_events(), events0);
}

TEST_F(CpuRuntime, PropertiesAndAttributesAreTheDocumentedNumbers) {
    orvtest::env_scope devices("ROZIZADE3_CPU_DEVICES", "2");
    orvtest::env_scope memory("ROZIZADE3_CPU_MEMORY", "123456789");
    int workers = 0;
    if (const char* w = std::getenv("OMP_NUM_THREADS")) workers = std::atoi(w);
    for (int dev = 0; dev < 2; ++dev) {
        cudaDeviceProp p;
        std::memset(&p, 0xFF, sizeof p);
        ASSERT_EQ(cudaGetDeviceProperties(&p, dev), cudaSuccess);
        EXPECT_NE(std::string(p.name).find("cpu"), std::string::npos) << p.name;
        EXPECT_EQ(p.totalGlobalMem, 123456789u);
        EXPECT_EQ(p.warpSize, 32);
        EXPECT_EQ(p.maxThreadsPerBlock, 1024);
        EXPECT_EQ(p.maxThreadsDim[0], 1024);
        EXPECT_EQ(p.maxThreadsDim[1], 1024);
        EXPECT_EQ(p.maxThreadsDim[2], 64);
        EXPECT_EQ(p.maxGridSize[0], 2147483647);
        EXPECT_EQ(p.maxGridSize[1], 65535);
        EXPECT_EQ(p.maxGridSize[2], 65535);
        EXPECT_EQ(p.sharedMemPerBlock, 48u * 1024);
        EXPECT_EQ(p.sharedMemPerBlockOptin, 227u * 1024);
        EXPECT_EQ(p.totalConstMem, 64u * 1024);
        EXPECT_EQ(p.regsPerBlock, 64 * 1024);
        EXPECT_EQ(p.memPitch, 2147483647u);
        EXPECT_EQ(p.managedMemory, 1);
        EXPECT_EQ(p.unifiedAddressing, 1);
        EXPECT_GE(p.multiProcessorCount, 1);
        if (workers > 0) {
            EXPECT_EQ(p.multiProcessorCount, workers);
        }
        struct attr_case {
            cudaDeviceAttr attr;
            long long want;  // -1: the worker count
        };
        const attr_case attrs[] = {
            {cudaDevAttrMaxThreadsPerBlock, 1024},
            {cudaDevAttrMaxBlockDimX, 1024},
            {cudaDevAttrMaxBlockDimY, 1024},
            {cudaDevAttrMaxBlockDimZ, 64},
            {cudaDevAttrMaxGridDimX, 2147483647},
            {cudaDevAttrMaxGridDimY, 65535},
            {cudaDevAttrMaxGridDimZ, 65535},
            {cudaDevAttrMaxSharedMemoryPerBlock, 49152},
            {cudaDevAttrMaxSharedMemoryPerBlockOptin, 232448},
            {cudaDevAttrTotalConstantMemory, 65536},
            {cudaDevAttrWarpSize, 32},
            {cudaDevAttrMaxRegistersPerBlock, 65536},
            {cudaDevAttrMaxPitch, 2147483647},
            {cudaDevAttrManagedMemory, 1},
            {cudaDevAttrUnifiedAddressing, 1},
            {cudaDevAttrHostRegisterReadOnlySupported, 1},
            {cudaDevAttrMultiProcessorCount, -1},
        };
        for (const attr_case& a : attrs) {
            int v = -12345;
            EXPECT_EQ(cudaDeviceGetAttribute(&v, a.attr, dev), cudaSuccess) << a.attr;
            EXPECT_EQ(v, a.want >= 0 ? a.want : p.multiProcessorCount) << "attribute " << a.attr;
        }
    }
    cudaDeviceProp p;
    int v = -12345;
    const std::pair<cudaError_t, cudaError_t> refusals[] = {
        {cudaGetDeviceProperties(&p, 2), cudaErrorInvalidDevice},
        {cudaGetDeviceProperties(&p, -1), cudaErrorInvalidDevice},
        {cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue},
        {cudaDeviceGetAttribute(&v, cudaDevAttrWarpSize, 2), cudaErrorInvalidDevice},
        {cudaDeviceGetAttribute(&v, (cudaDeviceAttr)1000, 0), cudaErrorInvalidValue},
        {cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, 0), cudaErrorInvalidValue},
    };
    for (const auto& r : refusals) EXPECT_EQ(r.first, r.second) << (&r - refusals);
    EXPECT_EQ(v, -12345);
    cudaGetLastError();
}

TEST_F(CpuRuntime, HostThreadsLaunchAtOnceAndEachGetsItsOwnResults) {
    const int threads = 4, rounds = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int id = 0; id < threads; ++id)
        pool.emplace_back([&, id] {
            const int n = 100 + 37 * id;
            int* d = nullptr;
            if (cudaMalloc(&d, n * sizeof(int)) != cudaSuccess) ++wrong;
            std::vector<int> back(n);
            for (int r = 0; r < rounds; ++r) {
                const int block = 32 * (1 + (r + id) % 4), grid = (n + block - 1) / block;
                launch(mark_kf, grid, block, d, n);
                if (cudaGetLastError() != cudaSuccess) ++wrong;
                cudaMemcpy(back.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost);
                for (int i = 0; i < n; ++i)
                    if (back[i] != i * 10 + grid) ++wrong;
            }
            cudaFree(d);
        });
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {
// Holds its grid running until the test lets it go.
ORVCU_KERNEL void hold_kf(std::atomic<int>* started, std::atomic<int>* release,
                          std::atomic<int>* done) {
    started->store(1);
    while (release->load() == 0) std::this_thread::yield();
    done->store(1);
}
}  // namespace

TEST_F(CpuRuntime, BlockingCallsWaitForAnotherHostThreadsGrid) {
    orvtest::env_scope devices("ROZIZADE3_CPU_DEVICES", "2");
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 16), cudaSuccess);
    char host[16] = {};
    struct waiting_call {
        const char* what;
        int device;  // the waiting thread's current device
        bool waits;
        std::function<cudaError_t()> call;
        int grid_device = 0;  // the launching thread's
    };
    const waiting_call cases[] = {
        {"cudaDeviceSynchronize", 0, true, [] { return cudaDeviceSynchronize(); }},
        {"cudaStreamSynchronize(0)", 0, true, [] { return cudaStreamSynchronize(nullptr); }},
        {"cudaMemcpy to the host", 0, true,
         [&] { return cudaMemcpy(host, d, 16, cudaMemcpyDeviceToHost); }},
        {"cudaMemcpy to the device", 0, true,
         [&] { return cudaMemcpy(d, host, 16, cudaMemcpyHostToDevice); }},
        {"cudaDeviceSynchronize on another device", 1, false,
         [] { return cudaDeviceSynchronize(); }},
        {"cudaDeviceSynchronize on the grid's second device", 1, true,
         [] { return cudaDeviceSynchronize(); }, 1},
        {"cudaDeviceSynchronize on device 0, the grid on 1", 0, false,
         [] { return cudaDeviceSynchronize(); }, 1},
    };
    for (const waiting_call& c : cases) {
        std::atomic<int> started{0}, release{0}, done{0}, seen{-1}, returned{0};
        std::thread launcher([&] {
            cudaSetDevice(c.grid_device);
            launch(hold_kf, 1, 1, &started, &release, &done);
        });
        while (started.load() == 0) std::this_thread::yield();
        std::thread waiter([&] {
            cudaSetDevice(c.device);
            const cudaError_t e = c.call();
            seen.store(done.load());  // did the grid finish before the call returned?
            returned.store(e == cudaSuccess ? 1 : 2);
        });
        // Give a call that does not wait time to return early (no timing is asserted: a call
        // that waits sees the grid done whenever it is released).
        for (int i = 0; i < 200 && returned.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.waits ? 0 : 10));
        if (c.waits) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        release.store(1);
        launcher.join();
        waiter.join();
        EXPECT_EQ(returned.load(), 1) << c.what;
        EXPECT_EQ(seen.load(), c.waits ? 1 : 0) << c.what;
        // The grid reads this iteration's flags: it ends before they go.
        std::thread([&] {
            cudaSetDevice(c.grid_device);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.what;
        }).join();
    }
    cudaFree(d);
}

namespace {
ORVCU_KERNEL void stopping_kf(int* hits) {  // lane 0 leaves, the rest name it in a shuffle
    if (threadIdx.x == 0) return;
    atomicAdd(hits, __shfl_sync(0xffffffffu, 1, 0));
}
}  // namespace

TEST_F(CpuRuntime, AStoppedGridsFaultIsReturnedByEverySynchronisingCall) {
    orvtest::env_scope devices("ROZIZADE3_CPU_DEVICES", "2");
    int* hits = nullptr;
    ASSERT_EQ(cudaMalloc(&hits, sizeof(int)), cudaSuccess);
    cudaStream_t s = nullptr;
    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(e), cudaSuccess);
    int host = 5;
    struct sync_case {
        const char* what;
        int device;         // the grid's device, current for the call as well
        bool other_thread;  // the call comes from another host thread
        std::function<cudaError_t()> call;
    };
    const auto to_host = [&] {
        return cudaMemcpy(&host, hits, sizeof host, cudaMemcpyDeviceToHost);
    };
    const sync_case cases[] = {
        {"cudaDeviceSynchronize", 0, false, [] { return cudaDeviceSynchronize(); }},
        {"cudaStreamSynchronize(0)", 0, false, [] { return cudaStreamSynchronize(nullptr); }},
        {"cudaStreamSynchronize(s)", 0, false, [&] { return cudaStreamSynchronize(s); }},
        {"cudaEventSynchronize", 0, false, [&] { return cudaEventSynchronize(e); }},
        {"cudaMemcpy to the host", 0, false, to_host},
        {"cudaMemcpy to the device", 0, false,
         [&] { return cudaMemcpy(hits, &host, sizeof host, cudaMemcpyHostToDevice); }},
        {"cudaDeviceSynchronize elsewhere", 0, true, [] { return cudaDeviceSynchronize(); }},
        {"cudaMemcpy elsewhere", 0, true, to_host},
        {"cudaDeviceSynchronize, device 1", 1, false, [] { return cudaDeviceSynchronize(); }},
        {"cudaMemcpy elsewhere, device 1", 1, true, to_host},
    };
    for (const sync_case& c : cases) {
        ASSERT_EQ(cudaSetDevice(c.device), cudaSuccess);
        host = 5;
        *hits = 77;  // device memory is host memory here; the grid stops before it writes
        cudaError_t first = cudaSuccess, second = cudaErrorUnknown, pending = cudaSuccess;
        int host_after = 0, hits_after = 0;
        auto twice = [&] {
            cudaSetDevice(c.device);
            first = c.call();
            host_after = host, hits_after = *hits;
            pending = cudaGetLastError();
            second = c.call();
        };
        const std::string out = orvtest::capture_stdout([&] {
            launch(stopping_kf, 2, 32, hits);
            // The launch itself succeeds: its grid has not run yet, or runs elsewhere.
            EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
            // The event and the stream come after the grid.
            ASSERT_EQ(cudaEventRecord(e), cudaSuccess);
            ASSERT_EQ(cudaStreamWaitEvent(s, e, 0), cudaSuccess);
            // The other device has no fault to report, and its calls leave this one's in place.
            ASSERT_EQ(cudaSetDevice(1 - c.device), cudaSuccess);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.what;
            ASSERT_EQ(cudaSetDevice(c.device), cudaSuccess);
            if (c.other_thread) {
                std::thread t(twice);
                t.join();
            } else {
                twice();
            }
        });
        EXPECT_EQ(out.rfind("rozizade3: kernel stopped in block (", 0), 0u) << out;
        EXPECT_EQ(first, cudaErrorLaunchFailure) << c.what;
        EXPECT_EQ(pending, cudaErrorLaunchFailure) << c.what;
        EXPECT_EQ(second, cudaErrorLaunchFailure) << c.what << ": the error is sticky";
        // Pending again only on the thread whose call returned it.
        EXPECT_EQ(cudaGetLastError(), c.other_thread ? cudaSuccess : cudaErrorLaunchFailure)
            << c.what;
        // The calls that reported the fault moved nothing.
        EXPECT_EQ(host_after, 5) << c.what;
        EXPECT_EQ(hits_after, 77) << c.what;
        EXPECT_EQ(*hits, 77) << c.what;
        orvtest::clear_stopped_grid();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.what;
    }
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaFree(hits);
}
