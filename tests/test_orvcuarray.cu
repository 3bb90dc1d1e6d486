// cuarray: resize, the mirror operations and every status, and kernels reading and writing
// mirrors.
#include "test_support.hpp"

#include <type_traits>

using namespace orvcuda;
using orvtest::capture_stdout;

namespace {

cuarray<float> iota(int n) {
    cuarray<float> a;
    a.resize(n);
    for (int i = 0; i < n; ++i) a.data[i] = (float)i;
    return a;
}

detail::cuarray_record<float> read_header(const cuarray<float>* mirror) {
    detail::cuarray_record<float> h{-1, nullptr};
    EXPECT_EQ(cudaMemcpy(&h, mirror, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    return h;
}

std::vector<float> read_elements(const cuarray<float>* mirror) {
    const auto h = read_header(mirror);
    std::vector<float> v((std::size_t)h.length);
    if (h.length > 0) {
        EXPECT_EQ(cudaMemcpy(v.data(), h.data, v.size() * sizeof(float), cudaMemcpyDeviceToHost),
                  cudaSuccess);
    }
    return v;
}

// 100 + i at every index: values no send of iota() produces.
cuarray<float> offset_iota(int n) {
    cuarray<float> a = iota(n);
    for (int i = 0; i < n; ++i) a.data[i] += 100.0f;
    return a;
}

std::vector<float> elements(const cuarray<float>& a) {
    return a.data == nullptr ? std::vector<float>() : std::vector<float>(a.data, a.data + a.length);
}

__global__ void odd_numbers_kf(cuarray<float>* a) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < a->length; i += blockDim.x * gridDim.x)
        a->data[i] = 2.0f * (float)i + 1.0f;
}

struct CuarrayMirror : ::testing::Test {
    void SetUp() override { live0 = orvtest::live_allocations(); }
    void TearDown() override {
        EXPECT_EQ(orvtest::live_allocations(), live0);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
    std::size_t live0 = 0;
};

}  // namespace

static_assert(!std::is_copy_constructible<cuarray<float>>::value, "no shallow copies");
static_assert(std::is_nothrow_move_constructible<cuarray<float>>::value, "moves hand over");
static_assert(sizeof(cuarray<int>) == 16 && offsetof(cuarray<int>, data) == 8, "header layout");

TEST(Cuarray, ResizeKeepsLeadingElementsAndZeroFills) {
    struct row {
        std::vector<int> before;
        int n;
        std::vector<int> after;
    };
    const row rows[] = {{{}, 4, {0, 0, 0, 0}},
                        {{1, 2, 3, 4, 5}, 3, {1, 2, 3}},
                        {{1, 2, 3}, 5, {1, 2, 3, 0, 0}},
                        {{1, 2, 3}, 0, {}},
                        {{1, 2, 3}, -4, {}}};
    for (const row& r : rows) {
        cuarray<int> a;
        a.resize((int)r.before.size());
        for (int i = 0; i < a.length; ++i) a.data[i] = r.before[i];
        EXPECT_EQ(a.resize(r.n), 1);
        ASSERT_EQ(a.length, (int)r.after.size());
        EXPECT_EQ(a.data == nullptr, r.after.empty());
        for (int i = 0; i < a.length; ++i) EXPECT_EQ(a.data[i], r.after[i]);
    }
    cuarray<float> big;
    big.resize(100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(big.data[i], 0.0f);
}

TEST(Cuarray, MoveHandsTheElementsOver) {
    cuarray<float> a = iota(3);
    float* p = a.data;
    cuarray<float> b(std::move(a));
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(b.data, p);
    a = std::move(b);
    EXPECT_EQ(a.data, p);
    EXPECT_EQ(a.length, 3);
}

TEST_F(CuarrayMirror, EmptyArraySendsAnEmptyHeader) {
    cuarray<float> empty;
    cuarray<float>* m = nullptr;
    EXPECT_EQ(empty.device_send(&m), 1);
    ASSERT_NE(m, nullptr);
    const auto h = read_header(m);
    EXPECT_EQ(h.length, 0);
    EXPECT_EQ(h.data, nullptr);
    empty.device_free(&m);
    EXPECT_EQ(m, nullptr);
}

TEST_F(CuarrayMirror, SendThenFreeTwice) {
    const cuarray<float> a = iota(100);
    cuarray<float>* m = nullptr;
    EXPECT_EQ(a.device_send(&m), 1);
    EXPECT_EQ(read_elements(m), std::vector<float>(a.data, a.data + 100));
    a.device_free(&m);
    EXPECT_EQ(m, nullptr);
    a.device_free(&m);  // nothing to do
    EXPECT_EQ(m, nullptr);
}

TEST_F(CuarrayMirror, SameLengthReusesTheAllocationsNewLengthRebuilds) {
    cuarray<float> a = iota(10);
    cuarray<float>* m = nullptr;
    ASSERT_EQ(a.device_send(&m), 1);
    cuarray<float>* header = m;
    float* block = read_header(m).data;
    a.data[3] = 42.0f;
    EXPECT_EQ(a.device_send(&m), 1);
    EXPECT_EQ(m, header);
    EXPECT_EQ(read_header(m).data, block);
    EXPECT_EQ(read_elements(m)[3], 42.0f);

    a.resize(12);
    const std::size_t live = orvtest::live_allocations();
    EXPECT_EQ(a.device_send(&m), 1);
    EXPECT_EQ(read_header(m).length, 12);
    EXPECT_EQ(read_elements(m)[3], 42.0f);
    EXPECT_EQ(orvtest::live_allocations(), live);  // the old header and block went first
    EXPECT_EQ(a._device_send_overwrite(&m), 1);
    EXPECT_EQ(orvtest::live_allocations(), live);
    a.device_free(&m);
}

TEST_F(CuarrayMirror, KernelSumsThroughTheMirror) {
    float sum = 0;
    const std::string out = capture_stdout([&] { sum = test_cuarray_sum(iota(100)); });
    EXPECT_EQ(out, "error: res=1\n");
    EXPECT_EQ(sum, 4950.0f);
}

TEST_F(CuarrayMirror, ReceiveBringsAKernelsResultsBack) {
    cuarray<float> a = iota(300);
    cuarray<float>* m = nullptr;
    ASSERT_EQ(a.device_send(&m), 1);
    cuarray<float>* const header = m;
    launch(odd_numbers_kf, 2, 64, m);  // fewer threads than elements: the stride loop runs
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    a.data[0] = -7.0f;  // a host change the copy-back overwrites
    EXPECT_EQ(a.device_receive(&m), 1);
    ASSERT_EQ(a.length, 300);
    std::vector<float> want(300);
    for (int i = 0; i < 300; ++i) want[(std::size_t)i] = 2.0f * (float)i + 1.0f;
    EXPECT_EQ(elements(a), want);
    EXPECT_EQ(m, header);  // the mirror stays, with the same elements
    EXPECT_EQ(read_elements(m), want);
    a.device_free(&m);
}

TEST_F(CuarrayMirror, ReceiveTakesTheMirrorsLength) {
    struct row {
        int host, mirror;
    };
    const row rows[] = {{3, 10}, {10, 3}, {0, 5}, {5, 0}, {0, 0}, {4, 4}};
    for (const row& r : rows) {
        const cuarray<float> source = offset_iota(r.mirror);
        cuarray<float>* m = nullptr;
        ASSERT_EQ(source.device_send(&m), 1);
        cuarray<float> a = iota(r.host);
        EXPECT_EQ(a.device_receive(&m), 1) << r.host << " " << r.mirror;
        EXPECT_EQ(a.length, r.mirror);
        EXPECT_EQ(a.data == nullptr, r.mirror == 0);
        EXPECT_EQ(elements(a), elements(source)) << r.host << " " << r.mirror;
        source.device_free(&m);
    }
}

TEST_F(CuarrayMirror, ReceiveWithoutAMirrorLeavesTheHostArray) {
    cuarray<float> a = iota(5);
    const float* const block = a.data;
    cuarray<float>* none = nullptr;
    EXPECT_EQ(a.device_receive(&none), -1);
    EXPECT_EQ(a.device_receive(nullptr), -1);
    EXPECT_EQ(a.data, block);
    EXPECT_EQ(elements(a), elements(iota(5)));
}

#if defined(ORVCU_BACKEND_CPU)
TEST_F(CuarrayMirror, FailedReceiveLeavesTheHostArrayAsItWas) {
    struct fault {
        int mirror_length;
        int copy;  // which copy fails: 1 reads the header, 2 the elements
        int status;
    };
    const fault faults[] = {{8, 1, -1}, {8, 2, -3}, {5, 1, -1}, {5, 2, -3}, {0, 1, -1}};
    for (const fault& f : faults) {
        const cuarray<float> source = offset_iota(f.mirror_length);
        cuarray<float>* m = nullptr;
        ASSERT_EQ(source.device_send(&m), 1);
        cuarray<float> a = iota(8);
        const float* const block = a.data;
        cpurt::fail_nth_copy(f.copy);
        EXPECT_EQ(a.device_receive(&m), f.status) << f.mirror_length << " " << f.copy;
        cpurt::clear_faults();
        cudaGetLastError();
        EXPECT_EQ(a.data, block);
        EXPECT_EQ(elements(a), elements(iota(8))) << f.mirror_length << " " << f.copy;
        // The mirror is untouched: a second try succeeds.
        EXPECT_EQ(a.device_receive(&m), 1);
        EXPECT_EQ(elements(a), elements(source));
        source.device_free(&m);
    }
}

TEST_F(CuarrayMirror, EveryFailureGivesItsStatusAndLeaksNothing) {
    const cuarray<float> full = iota(8);
    const cuarray<float> empty;
    struct fault {
        const cuarray<float>* array;
        int alloc, copy;  // which call fails (0: none)
        int status;
        bool mirror_left;
    };
    const fault faults[] = {
        {&full, 1, 0, -1, false},   // header allocation
        {&full, 2, 0, -2, false},   // data block allocation
        {&full, 0, 1, -1, false},   // header write
        {&full, 0, 2, -3, true},    // element copy: header stays correct
        {&empty, 1, 0, -4, false},  // header of an empty array
        {&empty, 0, 1, -4, false},  // its header write
    };
    for (const fault& f : faults) {
        cuarray<float>* m = nullptr;
        cpurt::fail_nth_allocation(f.alloc);
        cpurt::fail_nth_copy(f.copy);
        EXPECT_EQ(f.array->device_send(&m), f.status);
        cpurt::clear_faults();
        cudaGetLastError();
        EXPECT_EQ(m != nullptr, f.mirror_left) << f.status;
        if (m != nullptr) {
            EXPECT_EQ(read_header(m).length, 8);
        }
        f.array->device_free(&m);
    }
    // Same length: a failed element copy reports -1 and keeps the mirror.
    cuarray<float>* m = nullptr;
    ASSERT_EQ(full.device_send(&m), 1);
    cpurt::fail_nth_copy(2);  // the first copy reads the header back
    EXPECT_EQ(full.device_send(&m), -1);
    cudaGetLastError();
    EXPECT_NE(m, nullptr);
    full.device_free(&m);
    // A failed send of the sum self-test launches nothing on a missing mirror.
    cpurt::fail_nth_allocation(2);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(test_cuarray_sum(full), 0.0f); }), "error: res=-1\n");
    cudaGetLastError();
}
#endif
