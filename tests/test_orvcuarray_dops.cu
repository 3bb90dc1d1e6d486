// Device-buffer fill, sum and min/max: geometry, combination order, neutral results, NaNs,
// error lines, and the stride-by-stride executor against the per-thread one.
#include "test_support.hpp"

#include <cmath>
#include <cstring>
#include <random>

#if defined(ORVCU_BACKEND_CPU)
#include <omp.h>
#endif

using namespace orvcuda;
using orvtest::capture_stdout;
using orvtest::device_vector;

namespace {

std::vector<float> random_floats(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    std::vector<float> v(n);
    for (float& x : v) x = u(gen);
    return v;
}

// The sum as the GPU geometry defines it, computed independently on the host.
float reference_sum(const std::vector<float>& v) {
    const detail::geometry g = detail::sum_geometry((int)v.size());
    const long long P = g.total();
    float total = 0.0f;
    for (long long I = 0; I < P; ++I) {
        float acc = 0.0f;
        for (long long i = I; i < (long long)v.size(); i += P) acc += v[i];
        total += acc;
    }
    return total;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(DbuffGeometry, FollowsTheSquareRootTable) {
    struct row {
        int n, blocks, threads;
    };
    const row sum_rows[] = {{1, 1, 1},      {100, 1, 1},        {101, 10, 3},
                            {1000, 10, 10}, {2621439, 10, 511}, {2621440, 10, 512},
                            {25000000, 10, 512}};
    for (const row& r : sum_rows) {
        const detail::geometry g = detail::sum_geometry(r.n);
        EXPECT_EQ(g.blocks, r.blocks) << r.n;
        EXPECT_EQ(g.threads, r.threads) << r.n;
    }
    const row minmax_rows[] = {{25, 1, 1},   {26, 25, 1},         {99, 25, 1},
                               {100, 25, 2}, {6553599, 25, 511}, {6553600, 25, 512}};
    for (const row& r : minmax_rows) {
        const detail::geometry g = detail::minmax_geometry(r.n);
        EXPECT_EQ(g.blocks, r.blocks) << r.n;
        EXPECT_EQ(g.threads, r.threads) << r.n;
    }
}

TEST(DbuffSum, NeutralForNullBufferAndNonPositiveCount) {
    device_vector<float> d(std::vector<float>(4, 1.0f));
    float mn = -1, mx = -1;
    const std::string out = capture_stdout([&] {
        EXPECT_EQ(dbuff_sum<float>(nullptr, 10), 0.0f);
        EXPECT_EQ(dbuff_sum(d.get(), 0), 0.0f);
        EXPECT_EQ(dbuff_sum(d.get(), -3), 0.0f);
        dbuff_minmax<float>(nullptr, 4, &mn, &mx);
        EXPECT_EQ(mn, 0.0f);
        EXPECT_EQ(mx, 0.0f);
        mn = mx = -1;
        dbuff_minmax(d.get(), -1, &mn, &mx);
        EXPECT_EQ(mn, 0.0f);
        EXPECT_EQ(mx, 0.0f);
        dbuff_minmax(d.get(), 0, (float*)nullptr, (float*)nullptr);
        dbuff_setall<float>(nullptr, 4, 2.0f, 1, 1);
        dbuff_setall(d.get(), 0, 2.0f, 1, 1);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(d.download(), std::vector<float>(4, 1.0f));
}

TEST(DbuffSum, OfOnesIsExactUpToTwoToTheTwentyFour) {
    const int sizes[] = {1, 99, 100, 101, 4097, 1000003, 16777216};
    device_vector<float> d(16777216);
    dbuff_setall(d.get(), d.size(), 1.0f, orvcu_defnblocks, orvcu_defnthreads);
    for (int n : sizes) EXPECT_EQ(dbuff_sum(d.get(), n), (float)n) << n;
}

TEST(DbuffSum, AddsPartialsInIndexOrderOfTheGpuGeometry) {
    for (int n : {7, 100, 101, 12345, 2621441}) {
        const std::vector<float> v = random_floats(n, (unsigned)n);
        device_vector<float> d(v);
        const float got = dbuff_sum(d.get(), n);
        EXPECT_TRUE(same_bits(got, reference_sum(v))) << n << ": " << got;
    }
}

TEST(DbuffSum, DoubleAndIntInstances) {
    device_vector<double> d(std::vector<double>(1001, 0.5));
    EXPECT_EQ(dbuff_sum(d.get(), 1001), 500.5);
    std::vector<int> iv(3000);
    for (int i = 0; i < 3000; ++i) iv[i] = i - 1000;
    device_vector<int> di(iv);
    EXPECT_EQ(dbuff_sum(di.get(), 3000), 1498500);
    int mn = 0, mx = 0;
    dbuff_minmax(di.get(), 3000, &mn, &mx);
    EXPECT_EQ(mn, -1000);
    EXPECT_EQ(mx, 1999);
}

TEST(DbuffMinmax, FindsExtremesAndSkipsNullAddresses) {
    for (int n : {1, 25, 26, 100, 99999}) {
        std::vector<float> v = random_floats(n, 7u + n);
        v[n / 2] = -500.0f;
        v[n - 1 - n / 3] = 500.0f;
        device_vector<float> d(v);
        float mn = 0, mx = 0;
        dbuff_minmax(d.get(), n, &mn, &mx);
        EXPECT_EQ(mn, n == 1 ? 500.0f : -500.0f) << n;
        EXPECT_EQ(mx, 500.0f) << n;
        float only = 0;
        dbuff_minmax(d.get(), n, (float*)nullptr, &only);
        EXPECT_EQ(only, 500.0f);
        dbuff_minmax(d.get(), n, &only, (float*)nullptr);
        EXPECT_EQ(only, n == 1 ? 500.0f : -500.0f);
    }
}

TEST(DbuffMinmax, NanNeverReplacesButStaysWhenFirst) {
    const float qnan = std::nanf("");
    struct nan_case {
        std::vector<float> v;
        bool nan_min, nan_max;
        float mn, mx;
    };
    const nan_case cases[] = {
        {{1.0f, qnan, 3.0f}, false, false, 1.0f, 3.0f},
        {{qnan, 1.0f, 3.0f}, true, true, 0, 0},  // single thread, NaN first
        {{2.0f, 2.0f, 2.0f}, false, false, 2.0f, 2.0f},
    };
    for (const nan_case& c : cases) {
        device_vector<float> d(c.v);
        float mn = 0, mx = 0;
        dbuff_minmax(d.get(), d.size(), &mn, &mx);
        EXPECT_EQ(std::isnan(mn), c.nan_min);
        EXPECT_EQ(std::isnan(mx), c.nan_max);
        if (!c.nan_min) {
            EXPECT_EQ(mn, c.mn);
        }
        if (!c.nan_max) {
            EXPECT_EQ(mx, c.mx);
        }
    }
    // 26 elements: 25 one-element threads; NaN in thread 0's slot wins, elsewhere it is lost.
    std::vector<float> v(26, 1.0f);
    v[3] = qnan;
    v[25] = 9.0f;
    device_vector<float> d(v);
    float mn = 0, mx = 0;
    dbuff_minmax(d.get(), 26, &mn, &mx);
    EXPECT_EQ(mn, 1.0f);
    EXPECT_EQ(mx, 9.0f);
    v[0] = qnan;
    d.upload(v);
    dbuff_minmax(d.get(), 26, &mn, &mx);
    EXPECT_TRUE(std::isnan(mn));
    EXPECT_TRUE(std::isnan(mx));
}

TEST(DbuffSetall, ThenSumAndMinmaxSeeTheValue) {
    device_vector<float> d(100000);
    dbuff_setall(d.get(), d.size(), 0.25f, 7, 33);
    EXPECT_EQ(dbuff_sum(d.get(), d.size()), 25000.0f);
    float mn = 0, mx = 0;
    dbuff_minmax(d.get(), d.size(), &mn, &mx);
    EXPECT_EQ(mn, 0.25f);
    EXPECT_EQ(mx, 0.25f);
}

TEST(DbuffSetall, BadGeometryPrintsTheLaunchErrorAndLeavesTheBuffer) {
    device_vector<float> d(std::vector<float>(10, 3.0f));
    const std::string want = std::string("orvcu::dbuff_setall error: ") +
                             cudaGetErrorString(cudaErrorInvalidConfiguration) + "\n";
    for (const auto& g : {std::pair<int, int>{0, 512}, {256, 0}, {-1, 4}, {1, 2048}}) {
        const std::string out =
            capture_stdout([&] { dbuff_setall(d.get(), 10, 9.0f, g.first, g.second); });
        EXPECT_EQ(out, want);
    }
    EXPECT_EQ(d.download(), std::vector<float>(10, 3.0f));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

namespace {
// The per-thread executor's result for the same kernel and geometry.
float per_thread_sum(const device_vector<float>& d) {
    const detail::geometry g = detail::sum_geometry(d.size());
    device_vector<float> partials((std::size_t)g.total());
    launch(dbuff_sum_kf<float>, g.blocks, g.threads, (const float*)d.get(), d.size(),
           partials.get());
    float acc = 0.0f;
    for (float p : partials.download()) acc += p;
    return acc;
}
}  // namespace

TEST(DbuffExecutor, StrideByStrideEqualsPerThreadOnOddSizes) {
    for (int n : {3, 101, 5119, 5121, 777777}) {
        const std::vector<float> v = random_floats(n, 99u + n);
        device_vector<float> d(v);
        EXPECT_TRUE(same_bits(dbuff_sum(d.get(), n), per_thread_sum(d))) << n;
        // The fill: stride path through the wrapper, per-thread path through launch.
        device_vector<float> a(n), b(n);
        dbuff_setall(a.get(), n, 0.0f, 3, 7);
        launch(dbuff_setall_kf<float>, 3, 7, b.get(), n, 0.0f);
        EXPECT_EQ(a.download(), b.download());
    }
}

#if defined(ORVCU_BACKEND_CPU)
TEST(DbuffExecutor, ResultsDoNotDependOnTheWorkerCount) {
    const std::vector<float> v = random_floats(1234567, 5);
    device_vector<float> d(v);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const float one = dbuff_sum(d.get(), d.size());
    float mn1, mx1;
    dbuff_minmax(d.get(), d.size(), &mn1, &mx1);
    omp_set_num_threads(4);
    const float four = dbuff_sum(d.get(), d.size());
    float mn4, mx4;
    dbuff_minmax(d.get(), d.size(), &mn4, &mx4);
    omp_set_num_threads(saved);
    EXPECT_TRUE(same_bits(one, four));
    EXPECT_EQ(mn1, mn4);
    EXPECT_EQ(mx1, mx4);
}

TEST(DbuffFailures, ScratchOrCopyFailurePrintsTheLineAndGivesZero) {
    device_vector<float> d(std::vector<float>(500, 2.0f));
    const std::size_t live = cpurt::live_allocations();
    const std::string oom = cudaGetErrorString(cudaErrorMemoryAllocation);
    std::string out = capture_stdout([&] {
        cpurt::fail_nth_allocation(1);
        EXPECT_EQ(dbuff_sum(d.get(), 500), 0.0f);
    });
    EXPECT_EQ(out, "orvcu::dbuff_sum error: " + oom + "\n");
    out = capture_stdout([&] {
        cpurt::fail_nth_copy(1);
        float mn = 5, mx = 5;
        dbuff_minmax(d.get(), 500, &mn, &mx);
        EXPECT_EQ(mn, 0.0f);
        EXPECT_EQ(mx, 0.0f);
    });
    EXPECT_EQ(out, std::string("orvcu::dbuff_minmax error: ") +
                       cudaGetErrorString(cudaErrorInvalidValue) + "\n");
    EXPECT_EQ(cpurt::live_allocations(), live);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(dbuff_sum(d.get(), 500), 1000.0f);
}
#endif  // ORVCU_BACKEND_CPU
