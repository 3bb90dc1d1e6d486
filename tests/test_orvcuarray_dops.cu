// Device-buffer fill, sum and min/max: geometry, combination order, neutral results, NaNs,
// error lines, and the stride-by-stride executor against the per-thread one.
#include "generator_reference.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_OPENMP)
#include <omp.h>
#endif

using namespace orvcuda;
using orvtest::capture_stdout;
using orvtest::device_vector;
using orvtest::ref32_seed_table;
using orvtest::ref64_seed_table;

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
    const row sum_rows[] = {{1, 1, 1},          {100, 1, 1},        {101, 10, 3},
                            {1000, 10, 10},     {2621439, 10, 511}, {2621440, 10, 512},
                            {25000000, 10, 512}};
    for (const row& r : sum_rows) {
        const detail::geometry g = detail::sum_geometry(r.n);
        EXPECT_EQ(g.blocks, r.blocks) << r.n;
        EXPECT_EQ(g.threads, r.threads) << r.n;
    }
    const row minmax_rows[] = {{25, 1, 1},   {26, 25, 1},        {99, 25, 1},
                               {100, 25, 2}, {6553599, 25, 511}, {6553600, 25, 512}};
    for (const row& r : minmax_rows) {
        const detail::geometry g = detail::minmax_geometry(r.n);
        EXPECT_EQ(g.blocks, r.blocks) << r.n;
        EXPECT_EQ(g.threads, r.threads) << r.n;
    }
}

// A null buffer or N <= 0: the neutral result, no line, no launch, nothing written.
TEST(Dbuff, NullBufferOrNonPositiveCountGivesTheNeutralResult) {
    device_vector<float> d(std::vector<float>(4, 1.0f));
    float* const p = d.get();
    int seed = 5;
    long seed64 = 5;
    float mn = -1, mx = -1;
    struct row {
        const char* what;
        std::function<void()> call;
        bool stores_ends;  // a minmax with both addresses: both ends become 0
    };
    const row rows[] = {
        {"sum of null", [&] { EXPECT_EQ(dbuff_sum<float>(nullptr, 10), 0.0f); }, false},
        {"sum, N = 0", [&] { EXPECT_EQ(dbuff_sum(p, 0), 0.0f); }, false},
        {"sum, N < 0", [&] { EXPECT_EQ(dbuff_sum(p, -3), 0.0f); }, false},
        {"minmax of null", [&] { dbuff_minmax<float>(nullptr, 4, &mn, &mx); }, true},
        {"minmax, N < 0", [&] { dbuff_minmax(p, -1, &mn, &mx); }, true},
        {"minmax, N = 0", [&] { dbuff_minmax(p, 0, &mn, &mx); }, true},
        {"minmax, N = 0, no addresses",
         [&] { dbuff_minmax(p, 0, (float*)nullptr, (float*)nullptr); }, false},
        {"setall of null", [&] { dbuff_setall<float>(nullptr, 4, 2.0f, 1, 1); }, false},
        {"setall, N = 0", [&] { dbuff_setall(p, 0, 2.0f, 1, 1); }, false},
        {"fill of null", [&] { dbuff_rand_dpr32(nullptr, 8, &seed, 1, 8); }, false},
        {"normal fill, N = 0", [&] { dbuff_rand_dpr32n(p, 0, &seed, 1, 8); }, false},
        {"fill, N < 0", [&] { dbuff_rand_dpr32(p, -2, &seed, 1, 8); }, false},
        {"64-bit fill of null", [&] { dbuff_rand_dpr64(nullptr, 8, &seed64, 1, 8); }, false},
        {"64-bit fill, N = 0", [&] { dbuff_rand_dpr64(p, 0, &seed64, 1, 8); }, false},
    };
    for (const row& r : rows) {
        mn = mx = -1;
        EXPECT_EQ(capture_stdout(r.call), "") << r.what;
        EXPECT_EQ(mn, r.stores_ends ? 0.0f : -1.0f) << r.what;
        EXPECT_EQ(mx, r.stores_ends ? 0.0f : -1.0f) << r.what;
        EXPECT_EQ(seed, 5) << r.what;
        EXPECT_EQ(seed64, 5) << r.what;
    }
    EXPECT_EQ(d.download(), std::vector<float>(4, 1.0f));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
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

// Small integers whose magnitudes add up to less than 2^24: every partial and every running
// total is exact in float, whatever the geometry, so the sum is the exact one.
TEST(DbuffSum, IntegerValuedFloatsSumExactly) {
    for (int n : {1, 7, 100, 101, 4097, 12345, 1000003, 2621441}) {
        std::vector<float> v(n);
        long long exact = 0;
        for (int i = 0; i < n; ++i) {
            v[i] = (float)((int)((i * 7919LL) % 13) - 6);
            exact += (long long)v[i];
        }
        device_vector<float> d(v);
        EXPECT_EQ(dbuff_sum(d.get(), n), (float)exact) << n;
        v[n - 1] += 3.0f;  // the last element counts too
        d.upload(v);
        EXPECT_EQ(dbuff_sum(d.get(), n), (float)(exact + 3)) << n;
    }
}

// Against the long double sum, within the bound of any order of float additions:
// (n - 1) u times the sum of magnitudes.
TEST(DbuffSum, RandomFloatsWithinTheRoundingBound) {
    for (int n : {7, 100, 101, 12345, 2621441}) {
        const std::vector<float> v = random_floats(n, 1000u + (unsigned)n);
        long double exact = 0, magnitude = 0;
        for (float x : v) exact += x, magnitude += std::fabs(x);
        device_vector<float> d(v);
        const long double err = std::fabs(dbuff_sum(d.get(), n) - exact);
        EXPECT_LE(err, (n - 1) * 0x1p-24L * magnitude) << n;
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
        // One address for both ends: the maximum is stored first, so the minimum stays.
        dbuff_minmax(d.get(), n, &only, &only);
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

#if defined(_OPENMP)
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
#endif  // _OPENMP

#if defined(ORVCU_BACKEND_CPU)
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

// -- Random fills --

namespace {

using fill_fn = void (*)(float*, int, int*, int, int);

std::vector<float> fill(fill_fn f, int n, int* seed, int blocks, int threads) {
    device_vector<float> d(std::vector<float>(n, -7.0f));
    f(d.get(), n, seed, blocks, threads);
    return d.download();
}

}  // namespace

// Element i is the (i / T + 1)-th variate of thread i % T, the thread seeds and the caller's
// next seed come from the chained table (in parallel for large T): states and uniform values
// from the recurrence, normal values bit for bit from the variate on those states.
TEST(DbuffRand, EachElementIsItsThreadsNextVariate) {
    enum kind { uniform32, normal32, uniform64 };
    struct fill_case {
        kind k;
        int blocks, threads, n;
        long long seed;
    };
    const fill_case cases[] = {
        {uniform32, 3, 5, 1003, 12345},
        {normal32, 3, 5, 1003, 12345},
        {uniform32, 2, 64, 10, 3},
        {uniform64, 4, 6, 777, 1LL << 35},
        {uniform32, 256, 512, 131089, 12345},
        {uniform64, 256, 512, 131089, 12345LL * 1000003},
        {uniform32, 333, 1000, 333017, -7},
        {uniform64, 333, 1000, 333017, -7LL * 1000003},
        {uniform32, 64, 1024, 65553, INT_MIN},
        {uniform64, 64, 1024, 65553, (long long)INT_MIN * 1000003},
        {uniform32, 1024, 1000, 1024017, INT_MAX},
        {uniform64, 1024, 1000, 1024017, (long long)INT_MAX * 1000003},
    };
    for (const fill_case& c : cases) {
        const int T = c.blocks * c.threads;
        SCOPED_TRACE(testing::Message() << "kind " << c.k << ", " << c.blocks << " x " << c.threads
                                        << ", N " << c.n << ", seed " << c.seed);
        device_vector<float> d(std::vector<float>(c.n, -7.0f));
        std::vector<long long> state(T);
        long long after = 0;
        if (c.k == uniform64) {
            long seed = (long)c.seed;
            dbuff_rand_dpr64(d.get(), c.n, &seed, c.blocks, c.threads);
            const std::vector<long> table = ref64_seed_table((long)c.seed, T);
            state.assign(table.begin(), table.end());
            after = seed;
        } else {
            int seed = (int)c.seed;
            (c.k == normal32 ? dbuff_rand_dpr32n : dbuff_rand_dpr32)(d.get(), c.n, &seed, c.blocks,
                                                                     c.threads);
            const std::vector<int> table = ref32_seed_table((int)c.seed, T);
            state.assign(table.begin(), table.end());
            after = seed;
        }
        EXPECT_EQ(after, state[T - 1]);
        const std::vector<float> v = d.download();
        for (int i = 0; i < c.n; ++i) {
            long long& s = state[i % T];
            float want;
            if (c.k == uniform64) {
                want = orvtest::ref64_uniform_f(s = orvtest::ref64_next(s));
            } else if (c.k == uniform32) {
                want = orvtest::ref32_uniform(s = orvtest::ref32_next(s));
            } else {
                int t = (int)s;
                want = dpr32_randnf(&t);
                const long double ref = orvtest::ref32_normal(s);
                ASSERT_EQ(t, s) << i;
                ASSERT_LE(std::fabs(want - ref), 4e-6L * std::fabs(ref) + 1e-6L) << i;
            }
            ASSERT_TRUE(same_bits(v[i], want)) << i << ": " << v[i] << " " << want;
        }
    }
}

TEST(DbuffRand, SeedBookkeeping) {
    const int n = 5000;
    int a = 99;
    const std::vector<float> first = fill(dbuff_rand_dpr32, n, &a, 4, 32);
    const int after_first = a;
    const std::vector<float> second = fill(dbuff_rand_dpr32, n, &a, 4, 32);
    EXPECT_NE(first, second);
    int b = after_first;
    EXPECT_EQ(fill(dbuff_rand_dpr32, n, &b, 4, 32), second);
    EXPECT_EQ(b, a);
    // A null seed behaves as 1 and writes nothing back.
    int one = 1;
    const std::vector<float> from_null = fill(dbuff_rand_dpr32, n, nullptr, 4, 32);
    EXPECT_EQ(fill(dbuff_rand_dpr32, n, nullptr, 4, 32), from_null);
    EXPECT_EQ(fill(dbuff_rand_dpr32, n, &one, 4, 32), from_null);
}

TEST(DbuffRand, NothingHappensWithoutABufferOrAGeometry) {
    device_vector<float> d(std::vector<float>(8, -7.0f));
    int seed = 5;
    const std::string bad = std::string("orvcu::dbuff_rand_dpr32 error: ") +
                            cudaGetErrorString(cudaErrorInvalidConfiguration) + "\n";
    // No table for a count that is not a positive int: the seed stays.
    const int no_table[][2] = {{0, 512}, {256, 0}, {-1, 1}, {65536, 65536}};
    for (const auto& g : no_table) {
        EXPECT_EQ(capture_stdout([&] { dbuff_rand_dpr32(d.get(), 8, &seed, g[0], g[1]); }), bad);
        EXPECT_EQ(capture_stdout([&] { dbuff_rand_dpr32n(d.get(), 8, &seed, g[0], g[1]); }), bad);
    }
    EXPECT_EQ(seed, 5);
    // A positive count that cannot launch derives its table and advances the seed first.
    struct advanced {
        int blocks, threads, seed_after;
    };
    for (const advanced& a :
         {advanced{1, 2048, 327995602}, advanced{2, 1025, 19402119}, advanced{-2, -3, 26229885}}) {
        for (fill_fn f : {dbuff_rand_dpr32, dbuff_rand_dpr32n}) {
            int s = 1234;
            EXPECT_EQ(capture_stdout([&] { f(d.get(), 8, &s, a.blocks, a.threads); }), bad);
            EXPECT_EQ(s, a.seed_after) << a.blocks << " x " << a.threads;
        }
    }
    EXPECT_EQ(d.download(), std::vector<float>(8, -7.0f));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(DbuffRand, StrideByStrideEqualsPerThread) {
    const int blocks = 7, threads = 9, n = 100003;
    int seed = 77;
    const std::vector<float> strided = fill(dbuff_rand_dpr32n, n, &seed, blocks, threads);
    device_vector<int> table(ref32_seed_table(77, blocks * threads));
    device_vector<float> d(n);
    launch(dbuff_rand_dpr32n_kf, blocks, threads, d.get(), n, (const int*)table.get());
    const std::vector<float> per_thread = d.download();
    ASSERT_EQ(strided.size(), per_thread.size());
    EXPECT_EQ(std::memcmp(strided.data(), per_thread.data(), n * sizeof(float)), 0);
}

// -- ndarray writer --

namespace {

cuarray<int> shape_of(const std::vector<int>& dims) {
    cuarray<int> s;
    s.resize((int)dims.size());
    for (int i = 0; i < s.length; ++i) s.data[i] = dims[i];
    return s;
}

cuarray<float> values_of(int n) {
    cuarray<float> v;
    v.resize(n);
    for (int i = 0; i < n; ++i) v.data[i] = 0.5f + i;
    return v;
}

std::vector<unsigned char> contents(FILE* fp) {
    std::fflush(fp);
    std::vector<unsigned char> bytes((std::size_t)std::ftell(fp));
    std::rewind(fp);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), fp), bytes.size());
    return bytes;
}

std::vector<unsigned char> ints_then_floats(const std::vector<int>& ints, int nfloats) {
    std::vector<unsigned char> b(ints.size() * 4 + (std::size_t)nfloats * 4);
    std::memcpy(b.data(), ints.data(), ints.size() * 4);
    for (int i = 0; i < nfloats; ++i) {
        const float f = 0.5f + i;
        std::memcpy(b.data() + ints.size() * 4 + i * 4, &f, 4);
    }
    return b;
}

}  // namespace

TEST(FwriteNdarray, RecordsByteForByte) {
    struct record {
        std::vector<int> dims;
        int nvalues;
        std::vector<unsigned char> bytes;
        std::string message;
    };
    const record rows[] = {
        {{2, 3}, 6, ints_then_floats({2, 2, 3}, 6), ""},
        {{3, 0}, 0, ints_then_floats({2, 3, 0}, 0), ""},
        {{3, -2}, 0, ints_then_floats({2, 3, -2}, 0), ""},
        {{}, 1, ints_then_floats({0}, 0), ""},
        {{}, 0, {}, "fwrite_ndarray: buffer is size 0, while shape is size 1\n"},
        {{4}, 5, {}, "fwrite_ndarray: buffer is size 5, while shape is size 4\n"},
        {{65536, 65536, 65536, 65536},
         3,
         {},
         "fwrite_ndarray: buffer is size 3, while shape is size 9223372036854775807\n"},
    };
    for (const record& r : rows) {
        FILE* fp = std::tmpfile();
        ASSERT_NE(fp, nullptr);
        const cuarray<int> shape = shape_of(r.dims);
        const cuarray<float> values = values_of(r.nvalues);
        const std::string out = capture_stdout([&] { fwrite_ndarray(fp, shape, values); });
        EXPECT_EQ(out, r.message);
        EXPECT_EQ(contents(fp), r.bytes) << r.dims.size();
        std::fclose(fp);
    }
}

TEST(FwriteNdarray, NullStreamAndBackToBackRecords) {
    const cuarray<int> shape = shape_of({2});
    const cuarray<float> values = values_of(2);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(fwrite_ndarray(nullptr, shape, values), 0); }),
              "fwrite_ndarray: fp=NULL\n");
    FILE* fp = std::tmpfile();
    EXPECT_EQ(fwrite_ndarray(fp, shape, values), 1);
    EXPECT_EQ(fwrite_ndarray(fp, shape, values), 1);
    std::vector<unsigned char> one = ints_then_floats({1, 2}, 2), two = one;
    two.insert(two.end(), one.begin(), one.end());
    EXPECT_EQ(contents(fp), two);
    std::fclose(fp);
    // int and double instances write their own element size.
    cuarray<double> dv;
    dv.resize(2);
    fp = std::tmpfile();
    fwrite_ndarray(fp, shape, dv);
    EXPECT_EQ(contents(fp).size(), 8u + 16u);
    std::fclose(fp);
}

// Its printed report is checked with the other self-tests' (the selftest_report test).
TEST(SelfTestRandFill, SaysWhenItCannotWriteAndWritesTwoRecords) {
    char dir[] = "/tmp/rozizade3_rand_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    const std::string no_dir = capture_stdout([] { test_dbuff_rand_dpr32(); });
    EXPECT_EQ(no_dir,
              "Tests of dbuff_rand_dpr32...\nError: Could not open "
              "./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
    ASSERT_EQ(mkdir("test_scripts", 0755), 0);
    capture_stdout([] { test_dbuff_rand_dpr32(); });
    FILE* fp = std::fopen("test_scripts/test_dbuff_rand_dpr32.bin", "rb");
    ASSERT_NE(fp, nullptr);
    std::fseek(fp, 0, SEEK_END);
    EXPECT_EQ(std::ftell(fp), 200000024L);
    int head[3];
    float first;
    std::fseek(fp, 100000012L, SEEK_SET);  // the second record
    ASSERT_EQ(std::fread(head, 4, 3, fp), 3u);
    EXPECT_EQ(head[0], 2);
    EXPECT_EQ(head[1], 5000);
    EXPECT_EQ(head[2], 5000);
    std::rewind(fp);
    std::fread(head, 4, 3, fp);
    ASSERT_EQ(std::fread(&first, 4, 1, fp), 1u);
    const std::vector<int> table = ref32_seed_table(15, 131072);
    EXPECT_EQ(first, orvtest::ref32_uniform(orvtest::ref32_next(table[0])));
    std::fclose(fp);
    std::remove("test_scripts/test_dbuff_rand_dpr32.bin");
    rmdir("test_scripts");
    EXPECT_EQ(chdir("/"), 0);
    rmdir(dir);
}
