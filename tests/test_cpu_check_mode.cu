// The check mode (run with ROZIZADE3_CPU_CHECK=1): a kernel's pointer argument into freed device
// memory or into host memory no runtime call made is refused with its position; writes into the
// red zones around an allocation are reported after the grid; freed memory faults on use, named;
// the library's wrappers refuse such buffers instead of reading them. Each refusal leaves
// cudaErrorIllegalAddress, and the next launch works.
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <orvcuarray_dops.hpp>

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_SANITIZERS 1
#endif

namespace {

__device__ int g_device_word;

// out[i] = a[i] + 1 for i < n, reading `a` at argument 2 and writing `out` at 3.
__global__ void copy_plus_one(int n, const int* a, int* out) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = a[i] + 1;
}

// Thread 0 writes `value` to p[index] (any index: the red zones are the point).
__global__ void write_at(int* p, long index, int value) {
    if (threadIdx.x == 0) p[index] = value;
}

// Thread `who` reads through the pointer a table holds (so that no argument shows it).
__global__ void read_through(int* const* table, unsigned who, int* out) {
    __syncthreads();
    if (threadIdx.x == who) out[0] = table[0][3];
}

const std::string copy_name = "(anonymous namespace)::copy_plus_one(int, int const*, int*)";
const std::string write_name = "(anonymous namespace)::write_at(int*, long, int)";

// Where a test's own cudaMalloc is said to have been made.
std::string made_in(const char* test) {
    return std::string("; allocated in (anonymous namespace)::CheckMode_") + test +
           "_Test::TestBody()";
}

std::string hex(const void* p) {
    char s[32];
    std::snprintf(s, sizeof s, "%#lx", (unsigned long)reinterpret_cast<std::uintptr_t>(p));
    return s;
}

// The grid's error is sticky, as a GPU's is after a fault: every synchronising call returns it
// until it is cleared.
void expect_stopped(cudaError_t code, const std::string& what) {
    EXPECT_EQ(cudaDeviceSynchronize(), code) << what;
    EXPECT_EQ(cudaGetLastError(), code) << what;
    EXPECT_EQ(cudaDeviceSynchronize(), code) << what;
    orvtest::clear_stopped_grid();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << what;
}

void expect_next_launch_works(const std::string& what) {
    orvtest::device_vector<int> a(std::vector<int>(100, 4));
    orvtest::device_vector<int> out(std::vector<int>(100, 0));
    const std::string printed = orvtest::capture_stdout([&] {
        orvcuda::launch(copy_plus_one, 1, 128, 100, a.get(), out.get());
        cudaDeviceSynchronize();
    });
    EXPECT_EQ(printed, "") << what;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << what;
    EXPECT_EQ(out.download(), std::vector<int>(100, 5)) << what;
}

TEST(CheckMode, IsOn) { EXPECT_TRUE(orvcuda::cpurt::detail::check_mode()); }

// Run alone with ROZIZADE3_CPU_CHECK=yes (see CMakeLists.txt): a value other than 0 or 1 is said
// once, at the runtime's first use, and leaves the mode off.
TEST(CheckModeSetting, AMalformedValueIsSaidAndLeavesTheModeOff) {
    const char* v = std::getenv("ROZIZADE3_CPU_CHECK");
    if (v == nullptr || std::string(v) != "yes")
        GTEST_SKIP() << "runs with ROZIZADE3_CPU_CHECK=yes";
    std::vector<int> host(64, 1);
    std::vector<int> result;
    const std::string printed = orvtest::capture_stdout([&] {
        orvtest::device_vector<int> out(std::vector<int>(64, 0));
        orvcuda::launch(copy_plus_one, 1, 64, 64, host.data(), out.get());
        result = out.download();
    });
    EXPECT_EQ(printed,
              "rozizade3: ROZIZADE3_CPU_CHECK=\"yes\" is not 0 or 1; the check mode is off\n");
    EXPECT_FALSE(orvcuda::cpurt::detail::check_mode());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(result, std::vector<int>(64, 2));  // the host pointer was not refused
}

// Arguments the kernel may not read are refused, each with its position, before any thread runs.
TEST(CheckMode, APointerArgumentOutsideDeviceMemoryIsRefused) {
    enum class where { host_heap, host_stack, freed_device, freed_at_offset };
    struct row {
        const char* what;
        where w;
        bool as_output;  // the bad pointer at argument 3 instead of 2
    };
    const row rows[] = {
        {"a host vector's data", where::host_heap, false},
        {"a host stack array, as the output", where::host_stack, true},
        {"freed device memory", where::freed_device, false},
        {"into freed device memory, as the output", where::freed_at_offset, true},
    };
    for (const row& c : rows) {
        std::vector<int> heap(64, 7);
        int stack_array[64] = {};
        orvtest::device_vector<int> good(std::vector<int>(64, 1));
        int* bad = nullptr;
        std::string what_it_is, made;
        void* freed = nullptr;
        if (c.w == where::host_heap || c.w == where::host_stack) {
            bad = c.w == where::host_heap ? heap.data() : stack_array;
            what_it_is =
                "an illegal address " + hex(bad) + " (host memory, in no device allocation)";
        } else {
            ASSERT_EQ(cudaMalloc(&freed, 4000), cudaSuccess);
            ASSERT_EQ(cudaFree(freed), cudaSuccess);
            const std::size_t offset = c.w == where::freed_at_offset ? 400 : 0;
            bad = static_cast<int*>(freed) + offset / sizeof(int);
            what_it_is = "an illegal address " + hex(bad) + " (" + std::to_string(offset) +
                         " bytes into the freed 4000-byte device allocation at " + hex(freed) + ")";
            made = made_in("APointerArgumentOutsideDeviceMemoryIsRefused");
        }
        const std::vector<int> heap_before = heap;
        const std::string printed = orvtest::capture_stdout([&] {
            if (c.as_output)
                orvcuda::launch(copy_plus_one, 1, 64, 64, good.get(), bad);
            else
                orvcuda::launch(copy_plus_one, 1, 64, 64, bad, good.get());
        });
        EXPECT_EQ(printed, "rozizade3: argument " + std::string(c.as_output ? "3" : "2") +
                               " of kernel " + copy_name + " is " + what_it_is +
                               ": the grid does not run" + made + "\n")
            << c.what;
        expect_stopped(cudaErrorIllegalAddress, c.what);
        // Nothing ran: the output is as it was.
        EXPECT_EQ(good.download(), std::vector<int>(64, 1)) << c.what;
        EXPECT_EQ(heap, heap_before) << c.what;
        for (int v : stack_array) EXPECT_EQ(v, 0) << c.what;
        expect_next_launch_works(c.what);
    }
}

// Memory a kernel may use runs as it would without the mode, each at either argument.
TEST(CheckMode, PointersTheRuntimeKnowsRun) {
    int* device = nullptr;
    int* managed = nullptr;
    int* pinned = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&managed, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, 64 * sizeof(int)), cudaSuccess);
    std::vector<int> registered(64, 0);
    ASSERT_EQ(cudaHostRegister(registered.data(), 64 * sizeof(int), 0), cudaSuccess);
    void* symbol = nullptr;
    ASSERT_EQ(cudaGetSymbolAddress(&symbol, g_device_word), cudaSuccess);
    struct row {
        const char* what;
        int* in;
        int* out;
        int n;
    };
    const row rows[] = {
        {"device to managed", device, managed, 64},
        {"managed to page-locked", managed, pinned, 64},
        {"page-locked to registered", pinned, registered.data(), 64},
        {"registered to device", registered.data(), device, 64},
        {"a __device__ variable's address", device, static_cast<int*>(symbol), 1},
        {"the end of an allocation, no element", device + 64, managed + 64, 0},
        {"null, no element", nullptr, nullptr, 0},
    };
    for (const row& c : rows) {
        const std::string printed = orvtest::capture_stdout(
            [&] { orvcuda::launch(copy_plus_one, 1, 64, c.n, c.in, c.out); });
        EXPECT_EQ(printed, "") << c.what;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
    }
    EXPECT_EQ(cudaHostUnregister(registered.data()), cudaSuccess);
    cudaFree(device);
    cudaFree(managed);
    cudaFreeHost(pinned);
}

// A write just outside an allocation is found in its red zone after the grid, said once, and the
// zone is whole again for the next grid.
TEST(CheckMode, AWriteIntoARedZoneIsReported) {
    struct row {
        const char* what;
        long index;         // the int written, from the allocation's base
        std::size_t bytes;  // of the allocation
        const char* where;  // as the line says it
    };
    const row rows[] = {
        {"just past the end", 1000, 4000, "0 to 3 bytes past the end"},
        {"into the rounding after an odd size", 250, 1001, "0 to 2 bytes past the end"},
        {"just before the start", -1, 4000, "1 to 4 bytes before the start"},
        {"the red zone's far end before", -64, 256, "253 to 256 bytes before the start"},
    };
    for (const row& c : rows) {
        void* p = nullptr;
        ASSERT_EQ(cudaMalloc(&p, c.bytes), cudaSuccess);
        const std::string printed = orvtest::capture_stdout([&] {
            orvcuda::launch(write_at, 1, 32, (int*)p, c.index, 5);
            cudaDeviceSynchronize();
        });
        EXPECT_EQ(printed, "rozizade3: an overrun: " + std::string(c.where) + " of the " +
                               std::to_string(c.bytes) + "-byte device allocation at " + hex(p) +
                               " changed during kernel " + write_name +
                               made_in("AWriteIntoARedZoneIsReported") + "\n")
            << c.what;
        expect_stopped(cudaErrorIllegalAddress, c.what);
        // Restored: a clean grid after it says nothing.
        const std::string again = orvtest::capture_stdout([&] {
            orvcuda::launch(write_at, 1, 32, (int*)p, 0L, 5);
            cudaDeviceSynchronize();
        });
        EXPECT_EQ(again, "") << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
        cudaFree(p);
        expect_next_launch_works(c.what);
    }
}

// Freed memory is kept out of use: the next allocations of the same size get other addresses.
TEST(CheckMode, FreedAddressesAreNotHandedOutAgainSoon) {
    for (std::size_t bytes : {std::size_t(16), std::size_t(4000), std::size_t(1) << 20}) {
        void* first = nullptr;
        ASSERT_EQ(cudaMalloc(&first, bytes), cudaSuccess);
        ASSERT_EQ(cudaFree(first), cudaSuccess);
        std::vector<void*> later(100, nullptr);
        for (void*& p : later) {
            ASSERT_EQ(cudaMalloc(&p, bytes), cudaSuccess);
            const auto a = reinterpret_cast<std::uintptr_t>(p);
            const auto f = reinterpret_cast<std::uintptr_t>(first);
            EXPECT_FALSE(a + bytes > f && a < f + bytes) << bytes << " bytes";
            EXPECT_EQ(a % 256, 0u) << bytes << " bytes";
        }
        for (void* p : later) cudaFree(p);
    }
}

// Uses that no argument shows (the pointer comes from a table) fault, and the line names the
// allocation: freed memory, and an access beyond the red zone after an allocation.
TEST(CheckMode, AnAccessToFreedMemoryOrPastTheZoneFaultsWithTheAllocation) {
#if defined(UNDER_SANITIZERS)
    GTEST_SKIP() << "the sanitizers own the fault signals";
#endif
    struct row {
        const char* what;
        bool freed;
        unsigned who;  // 0: the first thread; 13: one that waited, on a stack of its own
    };
    const row rows[] = {
        {"freed, the first thread", true, 0},
        {"freed, a thread that waited", true, 13},
        {"400 bytes past the end", false, 0},
        {"400 bytes past the end, a thread that waited", false, 13},
    };
    for (const row& c : rows) {
        void* alloc = nullptr;
        ASSERT_EQ(cudaMalloc(&alloc, 4000), cudaSuccess);
        ASSERT_EQ(cudaMemset(alloc, 1, 4000), cudaSuccess);
        int* const read_at = static_cast<int*>(alloc) + (c.freed ? 3 : 1100);
        std::string what_it_is =
            c.freed ? "12 bytes into the freed 4000-byte device allocation at "
                    : "400 bytes past the end of the 4000-byte device allocation at ";
        what_it_is += hex(alloc);
        if (c.freed) {
            ASSERT_EQ(cudaFree(alloc), cudaSuccess);
        }
        orvtest::device_vector<int*> table(std::vector<int*>{read_at - 3});
        orvtest::device_vector<int> out(std::vector<int>{0});
        const std::string printed = orvtest::capture_stdout([&] {
            orvcuda::launch(read_through, 1, 16, table.get(), c.who, out.get());
            cudaDeviceSynchronize();
        });
        EXPECT_EQ(printed, "rozizade3: an illegal address " + hex(read_at) + " (" + what_it_is +
                               ") in block: [0,0,0], thread: [" + std::to_string(c.who) +
                               ",0,0] of kernel (anonymous namespace)::read_through(int* const*, "
                               "unsigned int, int*)\n")
            << c.what;
        expect_stopped(cudaErrorIllegalAddress, c.what);
        EXPECT_EQ(out.download(), std::vector<int>{0}) << c.what;
        if (!c.freed) cudaFree(alloc);
        expect_next_launch_works(c.what);
    }
}

// The library's wrappers refuse a freed or foreign buffer: their kernel does not run, their own
// line follows the argument's, and nothing is read or written.
TEST(CheckMode, WrappersRefuseBuffersTheyMayNotRead) {
    std::vector<float> host(1000, 2.0f);
    float* freed = nullptr;
    ASSERT_EQ(cudaMalloc(&freed, 1000 * sizeof(float)), cudaSuccess);
    orvcuda::dbuff_setall(freed, 1000, 3.0f, 4, 64);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_FLOAT_EQ(orvcuda::dbuff_sum(freed, 1000), 3000.0f);
    ASSERT_EQ(cudaFree(freed), cudaSuccess);
    struct row {
        const char* what;
        float* buffer;
        std::string is, made;
    };
    const row rows[] = {
        {"freed", freed,
         "an illegal address " + hex(freed) + " (0 bytes into the freed 4000-byte device " +
             "allocation at " + hex(freed) + ")",
         made_in("WrappersRefuseBuffersTheyMayNotRead")},
        {"host", host.data(),
         "an illegal address " + hex(host.data()) + " (host memory, in no device allocation)", ""},
    };
    const std::string wrapper_line = std::string("orvcu::dbuff_sum error: ") +
                                     cudaGetErrorString(cudaErrorIllegalAddress) + "\n";
    for (const row& c : rows) {
        float sum = -1.0f;
        const std::string printed =
            orvtest::capture_stdout([&] { sum = orvcuda::dbuff_sum(c.buffer, 1000); });
        EXPECT_EQ(sum, 0.0f) << c.what;
        const std::string arg =
            "rozizade3: argument 1 of kernel void orvcuda::dbuff_sum_kf<float>("
            "float const*, int, float*) is " +
            c.is + ": the grid does not run" + c.made + "\n";
        ASSERT_GE(printed.size(), arg.size()) << c.what << ": " << printed;
        EXPECT_EQ(printed.substr(0, arg.size()), arg) << c.what;
        EXPECT_EQ(printed.substr(arg.size()), wrapper_line) << c.what;
        const std::string set =
            orvtest::capture_stdout([&] { orvcuda::dbuff_setall(c.buffer, 1000, 9.0f, 4, 64); });
        EXPECT_NE(set.find("rozizade3: argument 1 of kernel void orvcuda::dbuff_setall_kf<float>("),
                  std::string::npos)
            << c.what << ": " << set;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what << ": reported once";
        orvtest::clear_stopped_grid();
    }
    EXPECT_EQ(host, std::vector<float>(1000, 2.0f));
    expect_next_launch_works("after the wrappers");
}

}  // namespace
