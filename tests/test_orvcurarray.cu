// curarray: push/pull/resize/delete/release semantics, device selection with two simulated
// devices, and every allocation and copy of push and pull failing once with nothing leaked;
// then the coordinate hashes against a reference written out from their steps.
#include "test_support.hpp"

#include <cstdlib>

using namespace orvcuda;
using orvtest::capture_stdout;

namespace {

// Sub-array j holds j*10, j*10 + 1, ... with lengths `lens`.
curarray<int>* make(const std::vector<int>& lens) {
    auto* a = new curarray<int>;
    EXPECT_EQ(curarray_init(a, (int)lens.size()), 1);
    for (int j = 0; j < a->N; ++j) {
        curarray_resize_array(a, j, lens[j]);
        for (int k = 0; k < lens[j]; ++k) a->hostarr[j][k] = j * 10 + k;
    }
    return a;
}

void destroy(curarray<int>* a) {
    curarray_release(a);
    delete a;
}

// The GPU record and tables as the device holds them.
struct gpu_view {
    curarray<int> record;
    std::vector<int> lens;
    std::vector<int*> addrs;
};
gpu_view read_gpu(const curarray<int>* a) {
    gpu_view v;
    EXPECT_EQ(cudaMemcpy(&v.record, a->devptr, sizeof v.record, cudaMemcpyDeviceToHost),
              cudaSuccess);
    v.lens.resize(a->N);
    v.addrs.resize(a->N);
    cudaMemcpy(v.lens.data(), v.record.Narr, sizeof(int) * a->N, cudaMemcpyDeviceToHost);
    cudaMemcpy(v.addrs.data(), v.record.devarr, sizeof(int*) * a->N, cudaMemcpyDeviceToHost);
    return v;
}

std::vector<int> sub(const curarray<int>* a, int j) {
    return std::vector<int>(a->hostarr[j], a->hostarr[j] + a->Narr[j]);
}

}  // namespace

TEST(Curarray, KernelWritesThroughTheGpuSide) {
    const std::size_t live0 = orvtest::live_allocations();
    curarray<int>* a = make(std::vector<int>(100, 0));
    ASSERT_EQ(curarray_device_new(a), 1);
    for (int j = 0; j < 100; ++j) curarray_resize_array(a, j, j % 5);
    EXPECT_EQ(curarray_push(a), 1);
    launch(test_orvcurarray1_kf1, 128, 1, a->devptr);
    EXPECT_EQ(curarray_pull(a), 1);
    for (int j = 0; j < 100; ++j) {
        std::vector<int> want;
        for (int k = 0; k < j % 5; ++k) want.push_back(k);
        EXPECT_EQ(sub(a, j), want) << j;
    }
    destroy(a);
    EXPECT_EQ(orvtest::live_allocations(), live0);
}

TEST(Curarray, ResizeKeepsLeadingContents) {
    curarray<int>* a = make({3});
    for (int k = 0; k < 3; ++k) a->hostarr[0][k] = 7 + k;
    int* before = a->hostarr[0];
    curarray_resize_array(a, 0, 3);
    EXPECT_EQ(a->hostarr[0], before);  // same length changes nothing
    curarray_resize_array(a, 0, 5);
    EXPECT_EQ(sub(a, 0), (std::vector<int>{7, 8, 9, 0, 0}));
    curarray_resize_array(a, 0, 2);
    EXPECT_EQ(sub(a, 0), (std::vector<int>{7, 8}));
    curarray_resize_array(a, 1, 4);  // outside [0, N): nothing
    curarray_resize_array(a, -1, 4);
    EXPECT_EQ(a->N, 1);
    ASSERT_EQ(curarray_device_new(a), 1);
    curarray_resize_array(a, 0, 0);
    EXPECT_EQ(a->hostarr[0], nullptr);
    EXPECT_EQ(curarray_push(a), 1);
    const gpu_view g = read_gpu(a);
    EXPECT_EQ(g.lens[0], 0);
    EXPECT_EQ(g.addrs[0], nullptr);
    EXPECT_EQ(a->devarr[0], nullptr);
    destroy(a);
}

TEST(Curarray, PushReusesUnchangedBuffersAndReplacesChangedOnes) {
    curarray<int>* a = make({2, 3, 4, 5});
    ASSERT_EQ(curarray_device_new(a), 1);
    const std::vector<int*> first(a->devarr, a->devarr + 4);
    const std::size_t n_live = orvtest::live_allocations();
    a->hostarr[2][0] = 42;
    EXPECT_EQ(curarray_push(a), 1);
    EXPECT_EQ(std::vector<int*>(a->devarr, a->devarr + 4), first);
    EXPECT_EQ(orvtest::live_allocations(), n_live);  // contents alone allocate nothing
    curarray_resize_array(a, 1, 6);
    curarray_resize_array(a, 3, 1);
    EXPECT_EQ(curarray_push(a), 1);
    EXPECT_EQ(a->devarr[0], first[0]);
    EXPECT_EQ(a->devarr[2], first[2]);
    const gpu_view g = read_gpu(a);
    EXPECT_EQ(g.lens, (std::vector<int>{2, 6, 4, 1}));
    EXPECT_EQ(g.addrs, std::vector<int*>(a->devarr, a->devarr + 4));
    // The GPU copy of the record: same device and N, no devptr or host table.
    EXPECT_EQ(g.record.N, 4);
    EXPECT_EQ(g.record.devptr, nullptr);
    EXPECT_EQ(g.record.hostarr, nullptr);
    a->hostarr[2][0] = -1;
    EXPECT_EQ(curarray_pull(a), 1);
    EXPECT_EQ(a->hostarr[2][0], 42);
    destroy(a);
}

TEST(Curarray, DeleteAndReleaseStates) {
    const std::size_t live0 = orvtest::live_allocations();
    curarray<int>* a = make({1, 2});
    ASSERT_EQ(curarray_device_new(a), 1);
    EXPECT_EQ(curarray_device_delete(a), 1);
    EXPECT_EQ(a->device, -1);
    EXPECT_EQ(a->devptr, nullptr);
    EXPECT_EQ(a->devarr[0], nullptr);
    EXPECT_EQ(a->devarr[1], nullptr);
    EXPECT_EQ(sub(a, 1), (std::vector<int>{10, 11}));
    EXPECT_EQ(orvtest::live_allocations(), live0);
    EXPECT_EQ(curarray_device_delete(a), 1);  // nothing left to delete
    EXPECT_LT(curarray_push(a), 0);           // no GPU side: nothing touched
    EXPECT_LT(curarray_pull(a), 0);
    EXPECT_EQ(sub(a, 1), (std::vector<int>{10, 11}));
    // Releasing an array without a GPU side selects no device, so no error is left behind.
    const std::string out = capture_stdout([&] {
        curarray_release(a);
        cuda_errortrap("after release");
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(a->N, 0);
    EXPECT_EQ(a->Narr, nullptr);
    EXPECT_EQ(a->hostarr, nullptr);
    delete a;
    EXPECT_LT(curarray_push<int>(nullptr), 0);
    EXPECT_LT(curarray_pull<int>(nullptr), 0);
    // init on a non-empty array releases it first.
    a = make({3});
    ASSERT_EQ(curarray_device_new(a), 1);
    EXPECT_EQ(curarray_init(a, 2), 1);
    EXPECT_EQ(a->devptr, nullptr);
    EXPECT_EQ(a->Narr[0], 0);
    destroy(a);
    EXPECT_EQ(orvtest::live_allocations(), live0);
}

#if defined(ORVCU_BACKEND_CPU)
TEST(Curarray, OperationsKeepTheCallersDeviceAndUseTheArraysDevice) {
    orvtest::env_scope env("ROZIZADE3_CPU_DEVICES", "2");
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    curarray<int>* a = make({3, 0, 2});
    ASSERT_EQ(curarray_device_new(a), 1);
    EXPECT_EQ(a->device, 1);
    cudaSetDevice(0);
    auto current = [] {
        int d = -1;
        cudaGetDevice(&d);
        return d;
    };
    curarray_resize_array(a, 1, 4);
    EXPECT_EQ(curarray_push(a), 1);
    EXPECT_EQ(current(), 0);
    for (int j : {0, 1, 2}) EXPECT_EQ(cpurt::device_of(a->devarr[j]), 1) << j;
    EXPECT_EQ(cpurt::device_of(a->devptr), 1);
    EXPECT_EQ(curarray_pull(a), 1);
    EXPECT_EQ(current(), 0);
    EXPECT_EQ(curarray_device_delete(a), 1);
    EXPECT_EQ(current(), 0);
    EXPECT_EQ(cpurt::live_bytes(1), 0u);
    curarray_release(a);
    EXPECT_EQ(current(), 0);
    delete a;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

namespace {
// Which runtime call of `op` fails: the n-th allocation or the n-th copy.
enum class site { allocation, copy };

// Counts the calls of one kind that `op` makes on a fresh array.
template <class Op>
std::uint64_t calls_of(site s, Op op, bool with_gpu_side = true) {
    curarray<int>* a = make({2, 3, 1});
    if (with_gpu_side) curarray_device_new(a);
    curarray_resize_array(a, 0, 4);  // so that push reallocates one buffer
    const std::uint64_t before =
        s == site::allocation ? cpurt::allocation_calls() : cpurt::copy_calls();
    op(a);
    const std::uint64_t after =
        s == site::allocation ? cpurt::allocation_calls() : cpurt::copy_calls();
    destroy(a);
    return after - before;
}

template <class Op>
void sweep(const char* name, site s, Op op, const char* first_tag) {
    const std::uint64_t n_sites = calls_of(s, op);
    ASSERT_GT(n_sites, 0u) << name;
    for (std::uint64_t n = 1; n <= n_sites; ++n) {
        const std::size_t live0 = cpurt::live_allocations();
        curarray<int>* a = make({2, 3, 1});
        ASSERT_EQ(curarray_device_new(a), 1);
        curarray_resize_array(a, 0, 4);
        if (s == site::allocation)
            cpurt::fail_nth_allocation((int)n);
        else
            cpurt::fail_nth_copy((int)n);
        int status = 0;
        const std::string out = capture_stdout([&] { status = op(a); });
        cpurt::clear_faults();
        EXPECT_LT(status, 0) << name << " site " << n;
        EXPECT_NE(out.find(" :"), std::string::npos) << name << " site " << n << ": " << out;
        if (first_tag != nullptr) {
            EXPECT_EQ(out.find(first_tag), 0u) << out;
        }
        // The array is still sound: a clean push and pull bring both sides back together
        // (after a failed table write the GPU side is gone and is built again).
        if (a->devptr == nullptr) {
            EXPECT_EQ(a->device, -1);
            ASSERT_EQ(curarray_device_new(a), 1);
        }
        EXPECT_EQ(curarray_push(a), 1) << name << " site " << n;
        launch(test_orvcurarray1_kf1, 4, 1, a->devptr);
        EXPECT_EQ(curarray_pull(a), 1) << name << " site " << n;
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < a->Narr[j]; ++k) EXPECT_EQ(a->hostarr[j][k], k);
        destroy(a);
        EXPECT_EQ(cpurt::live_allocations(), live0) << name << " site " << n;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
}
}  // namespace

TEST(Curarray, EveryPushAndPullFailureIsReportedAndLeaksNothing) {
    auto push = [](curarray<int>* a) { return curarray_push(a); };
    auto pull = [](curarray<int>* a) { return curarray_pull(a); };
    sweep("push", site::allocation, push, "curarray_push cuda error: :");
    sweep("push", site::copy, push, "curarray_push cuda error: :");
    sweep("pull", site::copy, pull, nullptr);
    // device_new undoes what it made when one of its calls fails.
    for (site s : {site::allocation, site::copy}) {
        const std::uint64_t n_sites = calls_of(
            s, [](curarray<int>* a) { return curarray_device_new(a); }, false);
        for (std::uint64_t n = 1; n <= n_sites; ++n) {
            const std::size_t live0 = cpurt::live_allocations();
            curarray<int>* a = make({2, 3, 1});
            s == site::allocation ? cpurt::fail_nth_allocation((int)n)
                                  : cpurt::fail_nth_copy((int)n);
            EXPECT_LT(curarray_device_new(a), 0);
            cpurt::clear_faults();
            EXPECT_NE(cudaGetLastError(), cudaSuccess);  // left pending for the caller
            EXPECT_EQ(a->devptr, nullptr);
            EXPECT_EQ(cpurt::live_allocations(), live0);
            destroy(a);
        }
    }
}
// A GPU buffer that could not be allocated never costs the host its data: the GPU records no
// buffer (length 0, so kernels stay away), and the next pull keeps the host sub-array.
TEST(Curarray, FailedGpuAllocationKeepsTheHostData) {
    curarray<int>* a = make({0, 2});
    ASSERT_EQ(curarray_device_new(a), 1);
    curarray_resize_array(a, 0, 4);
    for (int k = 0; k < 4; ++k) a->hostarr[0][k] = 100 + k;
    cpurt::fail_nth_allocation(1);
    std::string out = capture_stdout([&] { EXPECT_EQ(curarray_push(a), -4); });
    cpurt::clear_faults();
    EXPECT_EQ(out, std::string("curarray_push cuda error: :") +
                       cudaGetErrorString(cudaErrorMemoryAllocation) + "\n");
    const gpu_view g = read_gpu(a);
    EXPECT_EQ(g.lens, (std::vector<int>{0, 2}));
    EXPECT_EQ(g.addrs[0], nullptr);
    out = capture_stdout([&] { EXPECT_EQ(curarray_pull(a), 1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(sub(a, 0), (std::vector<int>{100, 101, 102, 103}));
    EXPECT_EQ(sub(a, 1), (std::vector<int>{10, 11}));
    // The next push gives the sub-array its buffer, and a round trip keeps every value.
    EXPECT_EQ(curarray_push(a), 1);
    EXPECT_EQ(read_gpu(a).lens, (std::vector<int>{4, 2}));
    EXPECT_EQ(curarray_pull(a), 1);
    EXPECT_EQ(sub(a, 0), (std::vector<int>{100, 101, 102, 103}));
    destroy(a);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}
#endif  // ORVCU_BACKEND_CPU

// -- Coordinate hashes --

namespace {
struct hash_in {
    int kind;
    float x = 0, y = 0, z = 0, w = 0;
};
struct hash_eval {
    ORVCU_HOST_DEVICE float operator()(const hash_in& h) const {
        return h.kind == 1   ? fhash1d_su(h.x)
               : h.kind == 3 ? fhash3d_su(h.x, h.y, h.z)
                             : fhash4d_su(h.x, h.y, h.z, h.w);
    }
};

// The host hash, every operation rounded to float on its own; for the magnitudes here the
// products and sums of two floats are exact in double, so each step rounds once.
float rf(double x) { return (float)x; }
float ref_hash1(float x) {
    const float a = (float)std::fmod(std::fabs((double)x), 10000.0);  // NaN for infinities
    const float b =
        (float)std::fmod(rf(rf((double)a * rf((double)a + 3678.453f)) + 7890.453f), 10000.0);
    const float c = (float)std::fmod(rf((double)b * rf((double)b + 8927.214f)), 10000.0);
    const float d = (float)std::fmod(rf((double)c * rf((double)c + 3656.234f)), 10000.0);
    return d / 10000.0f;
}
float ref_chain(float h, float coordinate) {
    return ref_hash1(rf(rf((double)rf(1000.0 * h) * h) + coordinate));
}
float ref_hash(const hash_in& h) {
    return h.kind == 1   ? ref_hash1(h.x)
           : h.kind == 3 ? ref_chain(ref_chain(ref_hash1(h.z), h.y), h.x)
                         : ref_chain(ref_chain(ref_chain(ref_hash1(h.w), h.z), h.y), h.x);
}
}  // namespace

TEST(Hashes, HostValuesAndTheirGpuCounterparts) {
    const float qnan = std::nanf("");
    struct row {
        hash_in in;
        float host, gpu;  // gpu < 0: not listed
    };
    const row rows[] = {
        {{1, 0}, 0.6432f, -1},
        {{1, -0.0f}, 0.6432f, -1},
        {{1, 1}, 0.8328f, -1},
        {{1, -1}, 0.8328f, -1},
        {{1, 0.5f}, 0.8072f, -1},
        {{1, 2}, 0.6552f, -1},
        {{1, 3}, 0.9322f, -1},
        {{1, 100}, 0.4916f, -1},
        {{1, 10000}, 0.6432f, -1},
        {{3, 0, 0, 0}, 0.0656f, 0.9528f},
        {{3, 1, 2, 3}, 0.5534f, 0.5534f},
        {{4, 0, 0, 0, 0}, 0.9590f, -1},
        {{4, 1, 2, 3, 4}, 0.8212f, -1},
    };
    std::vector<hash_in> in;
    for (const row& r : rows) in.push_back(r.in);
    const auto got = orvtest::host_and_device(hash_eval{}, in);
    for (std::size_t k = 0; k < in.size(); ++k) {
        EXPECT_NEAR(got.first[k], rows[k].host, 5e-5f) << k;
        EXPECT_TRUE(orvtest::same(got.first[k], ref_hash(in[k]))) << k << ": " << got.first[k];
#if defined(ORVCU_BACKEND_CPU)
        EXPECT_TRUE(orvtest::same(got.second[k], ref_hash(in[k]))) << k;  // host rounding here
#else
        if (rows[k].gpu >= 0) EXPECT_NEAR(got.second[k], rows[k].gpu, 5e-5f) << k;
#endif
    }
    EXPECT_EQ(fhash1d_su(0.0f), 0.64319998f);
    EXPECT_NE(fhash3d_su(3, 2, 1), fhash3d_su(1, 2, 3));
    for (float bad : {INFINITY, -INFINITY, qnan}) EXPECT_TRUE(std::isnan(fhash1d_su(bad)));
    for (int i = -2000; i <= 2000; ++i) {
        const float h = fhash1d_su(i * 0.37f);
        ASSERT_TRUE(h >= 0.0f && h < 1.0f) << i;
        ASSERT_EQ(h, fhash1d_su(-i * 0.37f));
        ASSERT_EQ(h, ref_hash1(i * 0.37f)) << i;
        ASSERT_EQ(fhash3d_su(i * 0.37f, 1.5f, -2.0f), ref_hash({3, i * 0.37f, 1.5f, -2.0f})) << i;
    }
}
