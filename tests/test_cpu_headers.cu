// The CUDA header set: the vector types with the sizes and alignments of CUDA's table, their
// make_* functions, and the headers a CUDA program includes beside <cuda_runtime.h>. The values
// are written from the CUDA documentation, so built for cuda the same tables check the toolkit.
#include "test_support.hpp"

#include <cuda_runtime.h>
#include <cuComplex.h>
#include <cuda_profiler_api.h>
#include <math_constants.h>
#include <vector_functions.h>

#if defined(ORVCU_BACKEND_CUDA)
// CUDA 13 deprecates the 16-byte-aligned 4-vectors of 64-bit elements, which are checked here.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

#include <cstddef>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// -- Vector types: size, alignment, and members laid out as an array of the element type --

struct layout_row {
    const char* name;
    std::size_t size, align, want_size, want_align;
    std::size_t offsets[4];  // of x, y, z, w (those the type has)
    std::size_t elem, n;
};

template <class V>
constexpr std::size_t elem_size() {
    return sizeof(V::x);
}

#define ORVT_OFFSETS1(V) \
    { offsetof(V, x), 0, 0, 0 }
#define ORVT_OFFSETS2(V) \
    { offsetof(V, x), offsetof(V, y), 0, 0 }
#define ORVT_OFFSETS3(V) \
    { offsetof(V, x), offsetof(V, y), offsetof(V, z), 0 }
#define ORVT_OFFSETS4(V) \
    { offsetof(V, x), offsetof(V, y), offsetof(V, z), offsetof(V, w) }
#define ORVT_ROW(V, N, SIZE, ALIGN) \
    { #V, sizeof(V), alignof(V), SIZE, ALIGN, ORVT_OFFSETS##N(V), elem_size < V>(), N }

constexpr std::size_t L = sizeof(long);

const layout_row layout_table[] = {
    ORVT_ROW(char1, 1, 1, 1),
    ORVT_ROW(char2, 2, 2, 2),
    ORVT_ROW(char3, 3, 3, 1),
    ORVT_ROW(char4, 4, 4, 4),
    ORVT_ROW(uchar1, 1, 1, 1),
    ORVT_ROW(uchar2, 2, 2, 2),
    ORVT_ROW(uchar3, 3, 3, 1),
    ORVT_ROW(uchar4, 4, 4, 4),
    ORVT_ROW(short1, 1, 2, 2),
    ORVT_ROW(short2, 2, 4, 4),
    ORVT_ROW(short3, 3, 6, 2),
    ORVT_ROW(short4, 4, 8, 8),
    ORVT_ROW(ushort1, 1, 2, 2),
    ORVT_ROW(ushort2, 2, 4, 4),
    ORVT_ROW(ushort3, 3, 6, 2),
    ORVT_ROW(ushort4, 4, 8, 8),
    ORVT_ROW(int1, 1, 4, 4),
    ORVT_ROW(int2, 2, 8, 8),
    ORVT_ROW(int3, 3, 12, 4),
    ORVT_ROW(int4, 4, 16, 16),
    ORVT_ROW(uint1, 1, 4, 4),
    ORVT_ROW(uint2, 2, 8, 8),
    ORVT_ROW(uint3, 3, 12, 4),
    ORVT_ROW(uint4, 4, 16, 16),
    ORVT_ROW(long1, 1, L, L),
    ORVT_ROW(long2, 2, 2 * L, 2 * L),
    ORVT_ROW(long3, 3, 3 * L, L),
    ORVT_ROW(ulong1, 1, L, L),
    ORVT_ROW(ulong2, 2, 2 * L, 2 * L),
    ORVT_ROW(ulong3, 3, 3 * L, L),
    ORVT_ROW(longlong1, 1, 8, 8),
    ORVT_ROW(longlong2, 2, 16, 16),
    ORVT_ROW(longlong3, 3, 24, 8),
    ORVT_ROW(ulonglong1, 1, 8, 8),
    ORVT_ROW(ulonglong2, 2, 16, 16),
    ORVT_ROW(ulonglong3, 3, 24, 8),
    ORVT_ROW(float1, 1, 4, 4),
    ORVT_ROW(float2, 2, 8, 8),
    ORVT_ROW(float3, 3, 12, 4),
    ORVT_ROW(float4, 4, 16, 16),
    ORVT_ROW(double1, 1, 8, 8),
    ORVT_ROW(double2, 2, 16, 16),
    ORVT_ROW(double3, 3, 24, 8),
    // CUDA 13 keeps the 16-byte-aligned 4-vectors of 64-bit elements under their old names
    // (deprecated) and adds explicit _16a and _32a spellings.
    ORVT_ROW(long4, 4, 4 * L, 16),
    ORVT_ROW(ulong4, 4, 4 * L, 16),
    ORVT_ROW(longlong4, 4, 32, 16),
    ORVT_ROW(ulonglong4, 4, 32, 16),
    ORVT_ROW(double4, 4, 32, 16),
#if defined(ORVCU_BACKEND_CPU) || CUDART_VERSION >= 13000
    ORVT_ROW(long4_16a, 4, 4 * L, 16),
    ORVT_ROW(long4_32a, 4, 4 * L, 32),
    ORVT_ROW(ulong4_16a, 4, 4 * L, 16),
    ORVT_ROW(ulong4_32a, 4, 4 * L, 32),
    ORVT_ROW(longlong4_16a, 4, 32, 16),
    ORVT_ROW(longlong4_32a, 4, 32, 32),
    ORVT_ROW(ulonglong4_16a, 4, 32, 16),
    ORVT_ROW(ulonglong4_32a, 4, 32, 32),
    ORVT_ROW(double4_16a, 4, 32, 16),
    ORVT_ROW(double4_32a, 4, 32, 32),
#endif
};

TEST(CudaHeaders, VectorTypesHaveCudasSizesAlignmentsAndLayout) {
    for (const layout_row& r : layout_table) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.size, r.want_size);
        EXPECT_EQ(r.align, r.want_align);
        for (std::size_t k = 0; k < r.n; ++k) EXPECT_EQ(r.offsets[k], k * r.elem) << "member " << k;
    }
}

// An aligned vector type moves the member after a char to its own alignment, as on the device.
TEST(CudaHeaders, AlignedVectorTypesPadTheStructuresHoldingThem) {
    struct holder4 {
        char c;
        float4 v;
    };
    struct holder2 {
        char c;
        short2 v;
    };
    struct holder3 {
        char c;
        float3 v;
    };
    EXPECT_EQ(offsetof(holder4, v), 16u);
    EXPECT_EQ(offsetof(holder2, v), 4u);
    EXPECT_EQ(offsetof(holder3, v), 4u);
    EXPECT_EQ(sizeof(float4[3]), 48u);
}

// -- make_*: each argument lands in its own member, in order, with the member's type --

struct make_row {
    const char* name;
    double got[4];
    double want[4];
    std::size_t n;
};

template <class V>
void members(const V& v, double* out, std::size_t n) {
    const auto* p = &v.x;
    for (std::size_t k = 0; k < n; ++k) out[k] = (double)p[k];
}

#define ORVT_MAKE1(T, a) make_##T(a)
#define ORVT_MAKE2(T, a) make_##T(a, a + 1)
#define ORVT_MAKE3(T, a) make_##T(a, a + 1, a + 2)
#define ORVT_MAKE4(T, a) make_##T(a, a + 1, a + 2, a + 3)
// `a` is chosen so that a parameter of a narrower type than the member would change it; the
// wanted values go through the member's type as the arguments do (0.1f + 1 is a float).
template <class V, class A>
make_row make_case(const char* name, V v, std::size_t n, A a) {
    using E = decltype(v.x);
    make_row r{name, {0, 0, 0, 0}, {0, 0, 0, 0}, n};
    for (int k = 0; k < 4; ++k) r.want[k] = (double)(E)(a + k);
    members(v, r.got, n);
    return r;
}
#define ORVT_MAKE(T, N, a) make_case(#T, ORVT_MAKE##N(T, a), N, a)

TEST(CudaHeaders, MakeFunctionsFillEveryMemberInOrder) {
    const signed char sc = -100;
    const unsigned char uc = 250;
    const short ss = -30000;
    const unsigned short us = 65000;
    const int si = -2000000000;
    const unsigned ui = 4000000000u;
    const long sl = -(long)(1uL << (8 * sizeof(long) - 2));
    const unsigned long ul = 1uL << (8 * sizeof(long) - 1);
    const long long sll = -(1LL << 52);
    const unsigned long long ull = 1ULL << 52;
    const float f = 0.1f;
    const double d = 0.1;
    const make_row table[] = {
        ORVT_MAKE(char1, 1, sc),
        ORVT_MAKE(char2, 2, sc),
        ORVT_MAKE(char3, 3, sc),
        ORVT_MAKE(char4, 4, sc),
        ORVT_MAKE(uchar1, 1, uc),
        ORVT_MAKE(uchar2, 2, uc),
        ORVT_MAKE(uchar3, 3, uc),
        ORVT_MAKE(uchar4, 4, (unsigned char)(uc - 3)),
        ORVT_MAKE(short1, 1, ss),
        ORVT_MAKE(short2, 2, ss),
        ORVT_MAKE(short3, 3, ss),
        ORVT_MAKE(short4, 4, ss),
        ORVT_MAKE(ushort1, 1, us),
        ORVT_MAKE(ushort2, 2, us),
        ORVT_MAKE(ushort3, 3, us),
        ORVT_MAKE(ushort4, 4, us),
        ORVT_MAKE(int1, 1, si),
        ORVT_MAKE(int2, 2, si),
        ORVT_MAKE(int3, 3, si),
        ORVT_MAKE(int4, 4, si),
        ORVT_MAKE(uint1, 1, ui),
        ORVT_MAKE(uint2, 2, ui),
        ORVT_MAKE(uint3, 3, ui),
        ORVT_MAKE(uint4, 4, ui),
        ORVT_MAKE(long1, 1, sl),
        ORVT_MAKE(long2, 2, sl),
        ORVT_MAKE(long3, 3, sl),
        ORVT_MAKE(long4, 4, sl),
        ORVT_MAKE(ulong1, 1, ul),
        ORVT_MAKE(ulong2, 2, ul),
        ORVT_MAKE(ulong3, 3, ul),
        ORVT_MAKE(ulong4, 4, ul),
        ORVT_MAKE(longlong1, 1, sll),
        ORVT_MAKE(longlong2, 2, sll),
        ORVT_MAKE(longlong3, 3, sll),
        ORVT_MAKE(longlong4, 4, sll),
        ORVT_MAKE(ulonglong1, 1, ull),
        ORVT_MAKE(ulonglong2, 2, ull),
        ORVT_MAKE(ulonglong3, 3, ull),
        ORVT_MAKE(ulonglong4, 4, ull),
        ORVT_MAKE(float1, 1, f),
        ORVT_MAKE(float2, 2, f),
        ORVT_MAKE(float3, 3, f),
        ORVT_MAKE(float4, 4, f),
        ORVT_MAKE(double1, 1, d),
        ORVT_MAKE(double2, 2, d),
        ORVT_MAKE(double3, 3, d),
        ORVT_MAKE(double4, 4, d),
#if defined(ORVCU_BACKEND_CPU) || CUDART_VERSION >= 13000
        ORVT_MAKE(long4_16a, 4, sl),
        ORVT_MAKE(long4_32a, 4, sl),
        ORVT_MAKE(ulong4_16a, 4, ul),
        ORVT_MAKE(ulong4_32a, 4, ul),
        ORVT_MAKE(longlong4_16a, 4, sll),
        ORVT_MAKE(longlong4_32a, 4, sll),
        ORVT_MAKE(ulonglong4_16a, 4, ull),
        ORVT_MAKE(ulonglong4_32a, 4, ull),
        ORVT_MAKE(double4_16a, 4, d),
        ORVT_MAKE(double4_32a, 4, d),
#endif
    };
    for (const make_row& r : table) {
        SCOPED_TRACE(r.name);
        for (std::size_t k = 0; k < r.n; ++k) {
            EXPECT_EQ(r.got[k], r.want[k]) << "member " << k;
        }
    }
}

TEST(CudaHeaders, Dim3DefaultsMissingExtentsToOneAndConvertsToUint3) {
    const dim3 cases[] = {dim3(), dim3(7), dim3(7, 5), dim3(7, 5, 3)};
    const unsigned want[][3] = {{1, 1, 1}, {7, 1, 1}, {7, 5, 1}, {7, 5, 3}};
    for (int k = 0; k < 4; ++k) {
        const uint3 u = cases[k];
        const dim3 back = u;
        EXPECT_EQ(u.x, want[k][0]);
        EXPECT_EQ(u.y, want[k][1]);
        EXPECT_EQ(u.z, want[k][2]);
        EXPECT_EQ(back.x * 100 + back.y * 10 + back.z,
                  want[k][0] * 100 + want[k][1] * 10 + want[k][2]);
    }
    EXPECT_EQ(sizeof(dim3), 12u);
}

// -- math_constants.h: each constant is its value rounded to the nearest float or double --

struct constant_row {
    const char* name;
    double got;
    long double exact;
    bool is_float;
};
#define ORVT_D(name, exact) \
    { #name, (double)CUDART_##name, (exact), false }
#define ORVT_F(name, exact) \
    { #name, (double)CUDART_##name##_F, (exact), true }

TEST(CudaHeaders, MathConstantsAreTheirValuesRounded) {
    const long double pi = std::acos(-1.0L), e = std::exp(1.0L), ln2 = std::log(2.0L),
                      ln10 = std::log(10.0L);
    const constant_row table[] = {
        ORVT_D(PI, pi),
        ORVT_D(PIO2, pi / 2),
        ORVT_D(PIO4, pi / 4),
        ORVT_D(3PIO4, 3 * pi / 4),
        ORVT_D(2_OVER_PI, 2 / pi),
        ORVT_D(SQRT_TWO, std::sqrt(2.0L)),
        ORVT_D(SQRT_HALF, std::sqrt(0.5L)),
        ORVT_D(SQRT_2PI, std::sqrt(2 * pi)),
        ORVT_D(SQRT_2OPI, std::sqrt(2 / pi)),
        ORVT_D(THIRD, 1.0L / 3),
        ORVT_D(TWOTHIRD, 2.0L / 3),
        ORVT_D(L2E, 1 / ln2),
        ORVT_D(L2T, ln10 / ln2),
        ORVT_D(LG2, ln2 / ln10),
        ORVT_D(LGE, 1 / ln10),
        ORVT_D(LN2, ln2),
        ORVT_D(LNT, ln10),
        ORVT_D(LNPI, std::log(pi)),
        ORVT_D(LN2_X_1024, 1024 * ln2),
        ORVT_D(LN2_X_1025, 1025 * ln2),
        ORVT_D(LN2_X_1075, 1075 * ln2),
        ORVT_D(LG2_X_1024, 1024 * ln2 / ln10),
        ORVT_D(LG2_X_1075, 1075 * ln2 / ln10),
        ORVT_D(TWO_TO_23, 8388608.0L),
        ORVT_D(TWO_TO_52, 4503599627370496.0L),
        ORVT_D(TWO_TO_53, 9007199254740992.0L),
        ORVT_D(TWO_TO_54, 18014398509481984.0L),
        ORVT_D(TWO_TO_M54, std::ldexp(1.0L, -54)),
        ORVT_D(TWO_TO_M1022, std::ldexp(1.0L, -1022)),
        ORVT_D(ZERO, 0.0L),
        ORVT_D(ONE, 1.0L),
        ORVT_F(PI, pi),
        ORVT_F(PIO2, pi / 2),
        ORVT_F(PIO4, pi / 4),
        ORVT_F(3PIO4, 3 * pi / 4),
        ORVT_F(2_OVER_PI, 2 / pi),
        ORVT_F(SQRT_2_OVER_PI, std::sqrt(2 / pi)),
        ORVT_F(SQRT_TWO, std::sqrt(2.0L)),
        ORVT_F(SQRT_HALF, std::sqrt(0.5L)),
        ORVT_F(THIRD, 1.0L / 3),
        ORVT_F(L2E, 1 / ln2),
        ORVT_F(L2T, ln10 / ln2),
        ORVT_F(LG2, ln2 / ln10),
        ORVT_F(LGE, std::log10(e)),
        ORVT_F(LN2, ln2),
        ORVT_F(LNT, ln10),
        ORVT_F(LNPI, std::log(pi)),
        ORVT_F(TWO_TO_M126, std::ldexp(1.0L, -126)),
        ORVT_F(TWO_TO_126, std::ldexp(1.0L, 126)),
        ORVT_F(TWO_TO_23, 8388608.0L),
        ORVT_F(TWO_TO_24, 16777216.0L),
        ORVT_F(TWO_TO_31, 2147483648.0L),
        ORVT_F(TWO_TO_32, 4294967296.0L),
        ORVT_F(ZERO, 0.0L),
        ORVT_F(ONE, 1.0L),
    };
    for (const constant_row& r : table) {
        SCOPED_TRACE(std::string(r.name) + (r.is_float ? "_F" : ""));
        const double want = r.is_float ? (double)(float)r.exact : (double)r.exact;
#if defined(ORVCU_BACKEND_CPU)
        EXPECT_EQ(r.got, want);
#else
        // The toolkit's own digits: within one unit in the last place.
        const double ulp = r.is_float ? std::fabs(want) * 0x1p-23 : std::fabs(want) * 0x1p-52;
        EXPECT_LE(std::fabs(r.got - want), ulp);
#endif
    }
}

#if defined(ORVCU_BACKEND_CPU)
TEST(CudaHeaders, MathConstantsSpecialValues) {
    EXPECT_TRUE(std::isinf(CUDART_INF_F) && CUDART_INF_F > 0);
    EXPECT_TRUE(std::isinf(CUDART_INF) && CUDART_INF > 0);
    EXPECT_TRUE(std::isnan(CUDART_NAN_F));
    EXPECT_TRUE(std::isnan(CUDART_NAN));
    EXPECT_EQ(CUDART_MIN_DENORM_F, std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(CUDART_MIN_DENORM, std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(CUDART_MAX_NORMAL_F, std::numeric_limits<float>::max());
    EXPECT_TRUE(CUDART_NEG_ZERO_F == 0 && std::signbit(CUDART_NEG_ZERO_F));
    EXPECT_TRUE(CUDART_NEG_ZERO == 0 && std::signbit(CUDART_NEG_ZERO));
}

TEST(CudaHeaders, ProfilerStartAndStopSucceed) {
    EXPECT_EQ(cudaProfilerStart(), cudaSuccess);
    EXPECT_EQ(cudaProfilerStop(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}
#endif

// -- cuComplex.h --

template <class T>
bool near_rel(T got, T want, T rel) {
    return std::fabs(got - want) <= rel * std::fabs(want) || got == want;
}

TEST(CudaHeaders, ComplexFloatArithmetic) {
    const cuFloatComplex a = make_cuFloatComplex(1, 2), b = make_cuComplex(3, -4);
    const cuFloatComplex prod = cuCmulf(a, b), sum = cuCaddf(a, b), diff = cuCsubf(a, b);
    const cuFloatComplex fma = cuCfmaf(a, b, make_cuFloatComplex(1, 1)), conj = cuConjf(b);
    const float exact[][2] = {{cuCrealf(prod), 11}, {cuCimagf(prod), 2}, {sum.x, 4},
                              {sum.y, -2},          {diff.x, -2},        {diff.y, 6},
                              {fma.x, 12},          {fma.y, 3},          {conj.x, 3},
                              {conj.y, 4},          {cuCabsf(b), 5}};
    for (const auto& c : exact) EXPECT_EQ(c[0], c[1]);
    const float tol = 4 * std::numeric_limits<float>::epsilon();
    // Quotients whose divisor's squared magnitude overflows or underflows a float.
    const struct {
        cuFloatComplex x, y;
        float re, im;
    } quotients[] = {
        {prod, b, 1, 2},
        {make_cuFloatComplex(1e30f, 1e30f), make_cuFloatComplex(1e30f, 1e30f), 1, 0},
        {make_cuFloatComplex(1e-30f, 0), make_cuFloatComplex(1e-30f, 1e-30f), 0.5f, -0.5f},
        {make_cuFloatComplex(2e38f, 0), make_cuFloatComplex(0, 2e38f), 0, -1},
    };
    for (const auto& q : quotients) {
        const cuFloatComplex r = cuCdivf(q.x, q.y);
        EXPECT_TRUE(near_rel(r.x, q.re, tol) && near_rel(r.y, q.im, tol))
            << q.x.x << "+" << q.x.y << "i / " << q.y.x << "+" << q.y.y << "i = " << r.x << "+"
            << r.y << "i";
    }
    EXPECT_TRUE(near_rel(cuCabsf(make_cuFloatComplex(3e30f, 4e30f)), 5e30f, tol));
    EXPECT_TRUE(near_rel(cuCabsf(make_cuFloatComplex(3e-30f, 4e-30f)), 5e-30f, tol));
}

TEST(CudaHeaders, ComplexDoubleArithmeticAndConversions) {
    const cuDoubleComplex a = make_cuDoubleComplex(1, 2), b = make_cuDoubleComplex(3, -4);
    const cuDoubleComplex prod = cuCmul(a, b), fma = cuCfma(a, b, make_cuDoubleComplex(1, 1));
    EXPECT_EQ(cuCreal(prod), 11);
    EXPECT_EQ(cuCimag(prod), 2);
    EXPECT_EQ(cuCreal(cuCadd(a, b)), 4);
    EXPECT_EQ(cuCimag(cuCsub(a, b)), 6);
    EXPECT_EQ(cuCreal(fma), 12);
    EXPECT_EQ(cuCimag(fma), 3);
    EXPECT_EQ(cuCimag(cuConj(b)), 4);
    EXPECT_EQ(cuCabs(b), 5);
    const double tol = 4 * std::numeric_limits<double>::epsilon();
    const cuDoubleComplex q1 = cuCdiv(prod, b);
    const cuDoubleComplex q2 =
        cuCdiv(make_cuDoubleComplex(1e300, 1e300), make_cuDoubleComplex(1e300, 1e300));
    const cuDoubleComplex q3 =
        cuCdiv(make_cuDoubleComplex(1e-300, 0), make_cuDoubleComplex(1e-300, 1e-300));
    EXPECT_TRUE(near_rel(q1.x, 1.0, tol) && near_rel(q1.y, 2.0, tol));
    EXPECT_TRUE(near_rel(q2.x, 1.0, tol) && std::fabs(q2.y) <= tol);
    EXPECT_TRUE(near_rel(q3.x, 0.5, tol) && near_rel(q3.y, -0.5, tol));
    EXPECT_TRUE(near_rel(cuCabs(make_cuDoubleComplex(3e300, 4e300)), 5e300, tol));
    const cuDoubleComplex wide = cuComplexFloatToDouble(make_cuFloatComplex(0.1f, -0.2f));
    EXPECT_EQ(wide.x, (double)0.1f);
    EXPECT_EQ(wide.y, (double)-0.2f);
    const cuFloatComplex narrow = cuComplexDoubleToFloat(make_cuDoubleComplex(0.1, -0.2));
    EXPECT_EQ(narrow.x, 0.1f);
    EXPECT_EQ(narrow.y, -0.2f);
}

}  // namespace
