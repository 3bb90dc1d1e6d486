// Generators: the listed sequences and special values, own seeds against an independent
// reference, and the same numbers from inside a kernel.
#include "generator_reference.hpp"
#include "test_support.hpp"

#include <cmath>

using namespace orvcuda;
using orvtest::ref32_next;
using orvtest::ref32_normal;
using orvtest::ref64_next;

namespace {

// A normal variate within a few units of rounding of the reference (float logf, sqrtf, cosf).
bool near_normal(float got, long double want) {
    if (!std::isfinite(want)) return std::isnan(want) ? std::isnan(got) : got == (float)want;
    return std::fabs(got - want) <= 4e-6L * std::fabs(want) + 1e-6L;
}

// A seed whose next 32-bit state is t: s = (t - 1) / 25137 modulo 2^29.
int seed_before(int t) {
    unsigned inv = 25137u;  // Newton's iteration for the inverse modulo 2^32
    for (int k = 0; k < 5; ++k) inv *= 2u - 25137u * inv;
    return (int)(((unsigned)(t - 1) * inv) & 0x1FFFFFFFu);
}

// Each thread draws `draws` values of every variate from its own seed.
ORVCU_KERNEL void draw_kf(const int* seeds32, const long* seeds64, int draws, int* states32,
                          float* u32, float* n32, long* states64, double* d64, float* f64) {
    const int t = blockIdx.x * blockDim.x + threadIdx.x;
    int s = seeds32[t], sn = seeds32[t];
    long l = seeds64[t], lf = seeds64[t];
    for (int k = 0; k < draws; ++k) {
        const int o = t * draws + k;
        u32[o] = dpr32_randf(&s);
        states32[o] = s;
        n32[o] = dpr32_randnf(&sn);
        d64[o] = dpr64_randd(&l);
        states64[o] = l;
        f64[o] = dpr64_randf(&lf);
    }
}

}  // namespace

TEST(Dpr32, SequenceFromOne) {
    const int states[] = {25138, 95022995, 54337828, 90382309, 439272662};
    const float values[] = {4.6823174e-05f, 0.17699412f, 0.10121209f, 0.16835018f, 0.81820911f};
    int s = 1, u = 1;
    for (int k = 0; k < 5; ++k) {
        dpr32_nextseed(&s);
        EXPECT_EQ(s, states[k]);
        EXPECT_FLOAT_EQ(dpr32_randf(&u), values[k]);
        EXPECT_EQ(dpr32_randf(nullptr), 25138 * 0x1p-29f);
    }
}

TEST(Dpr64, SequenceFromZero) {
    const long states[] = {1, 1201634, 814057203, 2017707070, 1879451};
    const double values[] = {2.3283064376e-10, 0.00027977722, 0.18953746, 0.46978404,
                             0.00043759379};
    long s = 0, d = 0;
    for (int k = 0; k < 5; ++k) {
        dpr64_nextseed(&s);
        EXPECT_EQ(s, states[k]);
        EXPECT_NEAR(dpr64_randd(&d), values[k], values[k] * 1e-7);
    }
    EXPECT_EQ(dpr64_randd(nullptr), 1.0 / 4294967294.0);
    EXPECT_EQ(dpr64_randf(nullptr), 0x1p-32f);
}

// Values worked out apart from this suite (the recurrence, then Box-Muller in double).
TEST(Dpr32, NormalVariatesOfListedSeeds) {
    struct row {
        int seed;
        double value;
        int state;  // after the two steps
    };
    const row rows[] = {
        {1, 1.9771643899933118, 95022995},         {0, 6.340546742421513, 25138},
        {7, 0.2847282684909243, 128139225},        {12345, -0.8993488095852261, 222497995},
        {123456789, 0.6063322621099982, 94021671}, {536870911, 0.004291289874636791, 441898193},
        {-1, 0.004291289874636791, 441898193},     {99, -3.2578801213832262, 278007477},
    };
    for (const row& r : rows) {
        int s = r.seed;
        EXPECT_TRUE(near_normal(dpr32_randnf(&s), r.value)) << r.seed;
        EXPECT_EQ(s, r.state) << r.seed;
        long long rs = r.seed;
        EXPECT_TRUE(near_normal((float)r.value, ref32_normal(rs))) << r.seed;
        EXPECT_EQ(rs, r.state);
    }
    EXPECT_TRUE(near_normal(dpr32_randnf(nullptr), 1.9771643899933118));
}

TEST(Generators, OutOfRangeSeedsAndNullStates) {
    struct seed32 {
        int seed, next;
    };
    for (const seed32& c : {seed32{-1, 536845776},
                            {536870911, 536845776},
                            {0, 1},
                            {156125487, 0},
                            {2147483647, (int)ref32_next(2147483647)}}) {
        int s = c.seed;
        dpr32_nextseed(&s);
        EXPECT_EQ(s, c.next) << c.seed;
    }
    for (long seed : {-1L, 4294967294L}) {
        dpr64_nextseed(&seed);
        EXPECT_EQ(seed, 4293765663L);
    }
    long zero = 0;
    dpr64_nextseed(&zero);
    EXPECT_EQ(zero, 1);
    dpr32_nextseed(nullptr);
    dpr64_nextseed(nullptr);
    EXPECT_NEAR(dpr32_randnf(nullptr), 1.97716f, 1e-5f);
}

TEST(Generators, EndsOfTheUniformRanges) {
    int s = 156125487;
    EXPECT_EQ(dpr32_randf(&s), 0.0f);
    s = 156125487;
    EXPECT_EQ(dpr32_randnf(&s), INFINITY);
    for (int t = 536870896; t <= 536870911; ++t) {
        s = seed_before(t);
        EXPECT_EQ(dpr32_randf(&s), 1.0f) << t;
        EXPECT_EQ(s, t);
    }
    s = seed_before(536870895);
    EXPECT_LT(dpr32_randf(&s), 1.0f);
    s = seed_before(536870900);
    EXPECT_EQ(dpr32_randnf(&s), 0.0f);  // first uniform 1.0: zero radius
    s = 1;
    dpr32_randnf(&s);
    EXPECT_EQ(s, 95022995);  // two steps

    // 64-bit: the state before t is found by stepping the inverse map in exact arithmetic.
    auto before64 = [](long long t) {
        // 1201633^-1 modulo 4294967295 by the extended Euclidean algorithm.
        long long a = 1201633, m = 4294967295, x0 = 1, x1 = 0;
        while (m != 0) {
            const long long q = a / m;
            a -= q * m, std::swap(a, m);
            x0 -= q * x1, std::swap(x0, x1);
        }
        const __int128 s = ((__int128)(t - 1) * x0) % 4294967295;
        return (long)(s < 0 ? s + 4294967295 : s);
    };
    long l = before64(4294967294);
    EXPECT_EQ(dpr64_randd(&l), 1.0);
    l = before64(4294967168);
    EXPECT_EQ(dpr64_randf(&l), 1.0f);
    l = before64(4294967167);
    EXPECT_LT(dpr64_randf(&l), 1.0f);
}

TEST(Generators, OwnSeedsMatchTheReferenceInHostAndKernel) {
    const std::vector<int> seeds32 = {1, 0, -1, 7, 123456789, -987654321, 2147483647, 536870911};
    const std::vector<long> seeds64 = {0, 1, -1, 42, 4294967294, 1L << 39, -(1L << 39), 99991};
    const int threads = (int)seeds32.size(), draws = 50, n = threads * draws;
    orvtest::device_vector<int> ds32(seeds32), st32(n);
    orvtest::device_vector<long> ds64(seeds64), st64(n);
    orvtest::device_vector<float> u32(n), n32(n), f64(n);
    orvtest::device_vector<double> d64(n);
    launch(draw_kf, 1, threads, (const int*)ds32.get(), (const long*)ds64.get(), draws, st32.get(),
           u32.get(), n32.get(), st64.get(), d64.get(), f64.get());
    const auto gst32 = st32.download();
    const auto gu32 = u32.download(), gn32 = n32.download(), gf64 = f64.download();
    const auto gst64 = st64.download();
    const auto gd64 = d64.download();
    for (int t = 0; t < threads; ++t) {
        long long r32 = seeds32[t], r64 = seeds64[t], rn = seeds32[t];
        int host_n = seeds32[t];
        for (int k = 0; k < draws; ++k) {
            const int o = t * draws + k;
            r32 = ref32_next(r32);
            r64 = ref64_next(r64);
            EXPECT_EQ(gst32[o], r32);
            EXPECT_EQ(gu32[o], (float)r32 * 0x1p-29f);  // uniform variates are bit-exact
            EXPECT_EQ(gst64[o], r64);
            EXPECT_EQ(gd64[o], (double)r64 / 4294967294.0);
            EXPECT_EQ(gf64[o], (float)r64 * 0x1p-32f);
            EXPECT_TRUE(near_normal(gn32[o], ref32_normal(rn))) << seeds32[t] << " " << k;
            const float hn = dpr32_randnf(&host_n);
#if defined(ORVCU_BACKEND_CPU)
            EXPECT_TRUE(hn == gn32[o] || (std::isnan(hn) && std::isnan(gn32[o])));
#else
            EXPECT_NEAR(hn, gn32[o], 1e-5f * std::fabs(hn) + 1e-6f);  // device math library
#endif
        }
    }
}
