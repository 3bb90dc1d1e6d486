// Memory faults inside region loops: the printed line (block, thread, address) and the code are
// the fiber path's, for a fault at any thread of any block, in a region that only loads and in
// one that stores; and those regions give the fiber path's bits when nothing faults.
#include "region_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using orvtest::both_paths;
using orvtest::compiled;
using orvtest::device_vector;
using orvtest::mix;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizers own the fault signals"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

namespace {

// The first region loads through a pointer and stores only to shared memory; the second
// stores through a pointer.
__global__ void load_then_store(const int* in, int n, int* out) {
    __shared__ int s[64];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = i < n ? in[i] : 0;
    __syncthreads();
    if (i < n) out[i] = s[blockDim.x - 1 - t] * 2 + t;
}

// The first region keeps a local per thread for the shuffles after it.
__global__ void warp_first(const int* in, int n, int* total) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    int v = i < n ? in[i] : 0;
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(0xffffffffu, v, d);
    if (threadIdx.x % 32 == 0) atomicAdd(total, v);
}

// A load region inside a loop: each round runs it again.
__global__ void rounds_of_tiles(const int* in, int rounds, int* out) {
    __shared__ int s[64];
    const int t = threadIdx.x;
    int acc = 0;
    for (int r = 0; r < rounds; ++r) {
        s[t] = in[(blockIdx.x * rounds + r) * blockDim.x + t];
        __syncthreads();
        acc += s[blockDim.x - 1 - t] * (r + 1);
        __syncthreads();
    }
    out[blockIdx.x * blockDim.x + t] = acc;
}

// A tree reduction: its first region only loads and stores, so it leaves threadIdx alone.
__global__ void tree_sum(const int* in, int n, int* total) {
    __shared__ int partial[64];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    partial[t] = i < n ? in[i] : 0;
    __syncthreads();
    for (int s = blockDim.x / 2; s > 0; s /= 2) {
        if (t < s) partial[t] += partial[t + s];
        __syncthreads();
    }
    if (t == 0) atomicAdd(total, partial[0]);
}

// The same first region without a condition.
__global__ void copy_sum(const int* in, int* total) {
    __shared__ int partial[64];
    const int t = threadIdx.x;
    partial[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    if (t == 0) {
        int sum = 0;
        for (int k = 0; k < (int)blockDim.x; ++k) sum += partial[k];
        atomicAdd(total, sum);
    }
}

// Rows of a 2-D block, flipped through shared memory.
__global__ void flip_rows(const int* in, int* out) {
    __shared__ int s[8][16];
    const int x = threadIdx.x, y = threadIdx.y;
    const int row = blockIdx.x * blockDim.y + y;
    s[y][x] = in[row * blockDim.x + x];
    __syncthreads();
    out[row * blockDim.x + x] = s[blockDim.y - 1 - y][x] + y;
}

// A region only one thread runs, after the barrier, through a pointer from memory: nothing
// in it reads threadIdx or the region's marker, which the compiler would drop if it could.
__global__ void one_thread_loads(const int* const* table, unsigned who, int* out) {
    __syncthreads();
    if (threadIdx.x == who) out[0] = table[0][who];
}

// Device output before the barrier, a load after it.
__global__ void print_then_load(const int* in, int* out) {
    __shared__ int s[64];
    const int t = threadIdx.x;
    printf("thread %d before the barrier\n", t);
    if (t == 0) printf("the first thread\n");
    s[t] = t;
    __syncthreads();
    out[t] = in[t] + s[blockDim.x - 1 - t];
}

// The block's first thread takes a turn; the load after the barrier reads element t on the
// block's first turn and element 0 on any later one, so the block run again does not fault.
__global__ void first_turn_reads(const int* in, int* turns, int* out) {
    __shared__ int turn;
    if (threadIdx.x == 0) turn = (*turns)++;
    __syncthreads();
    out[threadIdx.x] = in[turn == 0 ? threadIdx.x : 0];
}

// `::threadIdx` names the global index, which a region that leaves threadIdx alone would not
// have set: in a load region, and in the operands of a shuffle.
__global__ void qualified_index(const int* in, int* out) {
    __shared__ int s[64];
    s[::threadIdx.x] = in[::threadIdx.x];
    __syncthreads();
    out[threadIdx.x] = s[blockDim.x - 1 - threadIdx.x];
}
__global__ void qualified_operand(int* out) {
    int v = ::threadIdx.x * 3;
    v += __shfl_down_sync(0xffffffffu, v, 1);
    out[threadIdx.x] = v;
}

// Two pages, the second one unreadable: `at(k)` is an int pointer whose element k is the first
// unreadable int.
struct fault_page {
    char* map = nullptr;
    std::size_t page = (std::size_t)sysconf(_SC_PAGESIZE);
    fault_page() {
        void* p =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        if (mprotect(static_cast<char*>(p) + page, page, PROT_NONE) != 0) {
            munmap(p, 2 * page);
            return;
        }
        map = static_cast<char*>(p);
    }
    ~fault_page() {
        if (map != nullptr) munmap(map, 2 * page);
    }
    int* at(std::size_t k) const { return reinterpret_cast<int*>(map + page) - k; }
    std::string address() const {
        char s[32];
        std::snprintf(s, sizeof s, "%#lx", (unsigned long)(map + page));
        return s;
    }
};

}  // namespace

// A fault in a load region at a thread other than 0, of a block other than 0, and in the store
// region after it: the same line and code on both paths, naming the faulting thread. (After a
// barrier the fiber path runs the thread that arrived last first: a fault there is at the last
// thread, which both paths reach first.)
TEST(RegionFaults, AFaultNamesItsThreadOnBothPaths) {
    SKIP_UNDER_SANITIZERS();
    enum class kernel { load, store, warp, rounds };
    struct row {
        const char* what;
        kernel k;
        unsigned grid, block, fault_block, fault_thread;
        int round;  // rounds_of_tiles: the round that faults
    } rows[] = {
        {"load region, block 2", kernel::load, 3, 64, 2, 37, 0},
        {"load region, block 0", kernel::load, 1, 64, 0, 5, 0},
        {"store region after a load region", kernel::store, 2, 64, 1, 63, 0},
        {"kept local before shuffles", kernel::warp, 2, 64, 1, 33, 0},
        {"load region in a loop, third round", kernel::rounds, 1, 32, 0, 31, 2},
    };
    fault_page fp;
    ASSERT_NE(fp.map, nullptr);
    for (const row& c : rows) {
        const unsigned f = c.k == kernel::rounds ? (unsigned)c.round * c.block + c.fault_thread
                                                 : c.fault_block * c.block + c.fault_thread;
        const int n = (int)(c.grid * c.block);
        device_vector<int> in(std::vector<int>(n, 1)), out(std::vector<int>(n, 0)),
            total(std::vector<int>(1, 0));
        auto run = [&] {
            cudaError_t code = cudaSuccess;
            const std::string printed = orvtest::capture_stdout([&] {
                switch (c.k) {
                    case kernel::load:
                        load_then_store<<<c.grid, c.block>>>(fp.at(f), n, out.get());
                        break;
                    case kernel::store:
                        load_then_store<<<c.grid, c.block>>>(in.get(), n, fp.at(f));
                        break;
                    case kernel::warp:
                        warp_first<<<c.grid, c.block>>>(fp.at(f), n, total.get());
                        break;
                    case kernel::rounds:
                        rounds_of_tiles<<<c.grid, c.block>>>(fp.at(f), 4, out.get());
                        break;
                }
                code = cudaDeviceSynchronize();
            });
            cudaGetLastError();
            orvtest::clear_stopped_grid();
            return std::make_pair(printed, code);
        };
        const auto paths = both_paths(run);
        const std::string head = "rozizade3: an illegal address " + fp.address() +
                                 " (host memory, in no device allocation) in block: [" +
                                 std::to_string(c.fault_block) + ",0,0], thread: [" +
                                 std::to_string(c.fault_thread) + ",0,0]";
        EXPECT_EQ(paths.first.first.substr(0, head.size()), head) << c.what;
        EXPECT_EQ(paths.second.first, paths.first.first) << c.what;
        EXPECT_EQ(paths.first.second, cudaErrorIllegalAddress) << c.what;
        EXPECT_EQ(paths.second.second, cudaErrorIllegalAddress) << c.what;
    }
    EXPECT_EQ(orvcuda::cpurt::detail::is_region_kernel((const void*)&load_then_store), compiled());
    EXPECT_EQ(orvcuda::cpurt::detail::is_region_kernel((const void*)&warp_first), compiled());
    EXPECT_EQ(orvcuda::cpurt::detail::is_region_kernel((const void*)&rounds_of_tiles), compiled());
}

// Without a fault: partial last blocks, n not a multiple of the block, several rounds.
TEST(RegionFaults, LoadRegionsGiveTheFiberPathsBits) {
    struct row {
        int n;
        unsigned grid, block;
    } rows[] = {{1000, 16, 64}, {64, 1, 64}, {33, 2, 32}, {2047, 32, 64}, {5, 1, 32}};
    for (const row& c : rows) {
        std::vector<int> host(c.grid * c.block);
        for (std::size_t k = 0; k < host.size(); ++k)
            host[k] = (int)(mix((std::uint32_t)k) % 2001) - 1000;
        device_vector<int> in(host);
        const std::string what = "n " + std::to_string(c.n) + ", block " + std::to_string(c.block);
        const auto stored = both_paths([&] {
            device_vector<int> out(std::vector<int>(c.grid * c.block, -7));
            load_then_store<<<c.grid, c.block>>>(in.get(), c.n, out.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return out.download();
        });
        EXPECT_EQ(stored.first, stored.second) << what;
        long long want = 0;
        for (int i = 0; i < c.n; ++i) want += host[i];
        const auto sums = both_paths([&] {
            device_vector<int> total(std::vector<int>(1, 0));
            warp_first<<<c.grid, c.block>>>(in.get(), c.n, total.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return total.download();
        });
        EXPECT_EQ(sums.first, sums.second) << what;
        EXPECT_EQ(sums.second[0], (int)want) << what;
        std::vector<int> three(3 * host.size());
        for (std::size_t k = 0; k < three.size(); ++k) three[k] = host[k % host.size()] - (int)k;
        device_vector<int> in3(three);
        const auto tiles = both_paths([&] {
            device_vector<int> out(std::vector<int>(c.grid * c.block, -7));
            rounds_of_tiles<<<c.grid, c.block>>>(in3.get(), 3, out.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return out.download();
        });
        EXPECT_EQ(tiles.first, tiles.second) << what;
        // Regions that leave threadIdx alone: a tree, a copy without a condition, 2-D rows.
        const auto trees = both_paths([&] {
            device_vector<int> total(std::vector<int>(1, 0)), copied(std::vector<int>(1, 0));
            tree_sum<<<c.grid, c.block>>>(in.get(), c.n, total.get());
            copy_sum<<<c.grid, c.block>>>(in.get(), copied.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return std::make_pair(total.download(), copied.download());
        });
        EXPECT_EQ(trees.first, trees.second) << what;
        EXPECT_EQ(trees.second.first[0], (int)want) << what;
        const auto flipped = both_paths([&] {
            device_vector<int> out(std::vector<int>(c.grid * c.block, -7));
            flip_rows<<<c.grid, dim3(16, c.block / 16)>>>(in.get(), out.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return out.download();
        });
        EXPECT_EQ(flipped.first, flipped.second) << what;
    }
}

// A fault in a region that leaves threadIdx alone, at a thread other than 0, in a later block,
// in a partial last block, in a 2-D block: the same line and code as on the fiber path. (The
// fault is in the last block: a later one would fault too, at another worker.)
TEST(RegionFaults, AFaultInAQuietRegionNamesItsThread) {
    SKIP_UNDER_SANITIZERS();
    enum class kernel { tree, copy, rows, one };
    struct row {
        const char* what;
        kernel k;
        unsigned grid;
        dim3 block;
        int n;  // tree_sum's element count
        unsigned fault_block;
        uint3 fault_thread;
    } rows[] = {
        {"tree, block 3 of 4", kernel::tree, 4, dim3(64), 256, 3, {45, 0, 0}},
        {"tree, block 0, thread 1", kernel::tree, 1, dim3(64), 64, 0, {1, 0, 0}},
        {"tree, partial last block", kernel::tree, 3, dim3(64), 150, 2, {17, 0, 0}},
        {"no condition, block 1", kernel::copy, 2, dim3(32), 0, 1, {31, 0, 0}},
        {"2-D block", kernel::rows, 2, dim3(16, 4), 0, 1, {5, 2, 0}},
        {"one thread's region after the barrier", kernel::one, 1, dim3(64), 0, 0, {13, 0, 0}},
    };
    fault_page fp;
    ASSERT_NE(fp.map, nullptr);
    for (const row& c : rows) {
        const unsigned threads = c.block.x * c.block.y;
        const unsigned f =
            c.fault_block * threads + c.fault_thread.y * c.block.x + c.fault_thread.x;
        device_vector<int> out(std::vector<int>(c.grid * threads, 0)),
            total(std::vector<int>(1, 0));
        device_vector<const int*> table(std::vector<const int*>(1, fp.at(f)));
        auto run = [&] {
            cudaError_t code = cudaSuccess;
            const std::string printed = orvtest::capture_stdout([&] {
                switch (c.k) {
                    case kernel::tree:
                        tree_sum<<<c.grid, c.block>>>(fp.at(f), c.n, total.get());
                        break;
                    case kernel::copy:
                        copy_sum<<<c.grid, c.block>>>(fp.at(f), total.get());
                        break;
                    case kernel::rows:
                        flip_rows<<<c.grid, c.block>>>(fp.at(f), out.get());
                        break;
                    case kernel::one:
                        one_thread_loads<<<c.grid, c.block>>>(table.get(), c.fault_thread.x,
                                                              out.get());
                        break;
                }
                code = cudaDeviceSynchronize();
            });
            cudaGetLastError();
            orvtest::clear_stopped_grid();
            return std::make_pair(printed, code);
        };
        const auto paths = both_paths(run);
        const std::string head = "rozizade3: an illegal address " + fp.address() +
                                 " (host memory, in no device allocation) in block: [" +
                                 std::to_string(c.fault_block) + ",0,0], thread: [" +
                                 std::to_string(c.fault_thread.x) + "," +
                                 std::to_string(c.fault_thread.y) + ",0]";
        EXPECT_EQ(paths.first.first.substr(0, head.size()), head) << c.what;
        EXPECT_EQ(paths.second.first, paths.first.first) << c.what;
        EXPECT_EQ(paths.first.second, cudaErrorIllegalAddress) << c.what;
        EXPECT_EQ(paths.second.second, cudaErrorIllegalAddress) << c.what;
    }
    orvtest::expect_paths({{"tree_sum", (const void*)&tree_sum, true},
                           {"copy_sum", (const void*)&copy_sum, true},
                           {"flip_rows", (const void*)&flip_rows, true},
                           {"one_thread_loads", (const void*)&one_thread_loads, true}});
}

// The block that runs again to find the faulting thread prints nothing: the output is the
// fiber path's, each line once. (After the barrier the fiber path runs the last thread first.)
TEST(RegionFaults, TheBlockRunAgainPrintsNothing) {
    SKIP_UNDER_SANITIZERS();
    fault_page fp;
    ASSERT_NE(fp.map, nullptr);
    device_vector<int> out(std::vector<int>(64, 0));
    const auto paths = both_paths([&] {
        cudaError_t code = cudaSuccess;
        const std::string printed = orvtest::capture_stdout([&] {
            print_then_load<<<1, 64>>>(fp.at(63), out.get());
            code = cudaDeviceSynchronize();
        });
        cudaGetLastError();
        orvtest::clear_stopped_grid();
        return std::make_pair(printed, code);
    });
    std::string lines = "thread 0 before the barrier\nthe first thread\n";
    for (int t = 1; t < 64; ++t) lines += "thread " + std::to_string(t) + " before the barrier\n";
    const std::string fault = "rozizade3: an illegal address " + fp.address() +
                              " (host memory, in no device allocation) in block: [0,0,0], "
                              "thread: [63,0,0]";
    EXPECT_EQ(paths.first.first.substr(0, lines.size() + fault.size()), lines + fault);
    EXPECT_EQ(paths.second.first, paths.first.first);
    EXPECT_EQ(paths.second.second, cudaErrorIllegalAddress);
    orvtest::expect_paths({{"print_then_load", (const void*)&print_then_load, true}});
}

// A block whose fault depends on what it wrote before: run again, it does not fault. The grid
// still stops with the fault's code, sticky for the next synchronising call, and the line names
// the block and the address but no thread.
TEST(RegionFaults, AFaultTheBlockDoesNotRepeatStillStopsTheGrid) {
    SKIP_UNDER_SANITIZERS();
    fault_page fp;
    ASSERT_NE(fp.map, nullptr);
    device_vector<int> out(std::vector<int>(64, 0));
    const auto paths = both_paths([&] {
        device_vector<int> turns(std::vector<int>(1, 0));
        cudaError_t code = cudaSuccess, again = cudaSuccess;
        const std::string printed = orvtest::capture_stdout([&] {
            first_turn_reads<<<1, 64>>>(fp.at(63), turns.get(), out.get());
            code = cudaDeviceSynchronize();
            again = cudaDeviceSynchronize();
        });
        EXPECT_EQ(again, code);
        cudaGetLastError();
        orvtest::clear_stopped_grid();
        return std::make_pair(printed, code);
    });
    const std::string what =
        "rozizade3: an illegal address " + fp.address() + " (host memory, in no device allocation)";
    EXPECT_EQ(paths.first.first.substr(0, what.size()), what);
    EXPECT_EQ(paths.first.second, cudaErrorIllegalAddress);
    EXPECT_EQ(paths.second.second, cudaErrorIllegalAddress);
    const std::string placed = what + " in block: [0,0,0], thread: [63,0,0] of kernel ";
    EXPECT_EQ(paths.first.first.substr(0, placed.size()), placed);
    if (compiled()) {
        const std::string unplaced = what + " in block: [0,0,0] of kernel ";
        EXPECT_EQ(paths.second.first.substr(0, unplaced.size()), unplaced) << paths.second.first;
        EXPECT_NE(paths.second.first.find("the thread is not known"), std::string::npos);
        EXPECT_EQ(std::count(paths.second.first.begin(), paths.second.first.end(), '\n'), 1);
    } else {
        EXPECT_EQ(paths.second.first, paths.first.first);
    }
    orvtest::expect_paths({{"first_turn_reads", (const void*)&first_turn_reads, true}});
}

TEST(RegionFaults, AQualifiedThreadIdxIsTheThreadsOwn) {
    std::vector<int> host(64);
    for (int t = 0; t < 64; ++t) host[t] = 10 * t + 1;
    device_vector<int> in(host);
    const auto loaded = both_paths([&] {
        device_vector<int> out(std::vector<int>(64, -7));
        qualified_index<<<1, 64>>>(in.get(), out.get());
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        return out.download();
    });
    const auto shuffled = both_paths([&] {
        device_vector<int> out(std::vector<int>(64, -7));
        qualified_operand<<<1, 64>>>(out.get());
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        return out.download();
    });
    for (int t = 0; t < 64; ++t) {
        EXPECT_EQ(loaded.second[t], host[63 - t]) << t;
        // Lane 31 of a warp reads its own value.
        EXPECT_EQ(shuffled.second[t], 3 * t + 3 * (t % 32 < 31 ? t + 1 : t)) << t;
    }
    EXPECT_EQ(loaded.first, loaded.second);
    EXPECT_EQ(shuffled.first, shuffled.second);
    orvtest::expect_paths({{"qualified_index", (const void*)&qualified_index, true},
                           {"qualified_operand", (const void*)&qualified_operand, true}});
}
