// CUDA's atomic functions against references written from their definitions: every function on
// every type it is declared for, each returning the old value; then one address contended by
// every thread of many blocks, where the old values the threads saw must form the set the
// definition gives and integer results must be exact. The same file builds with nvcc.
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

namespace {

enum class op : int { add, sub, exch, min, max, inc, dec, cas, and_, or_, xor_ };

const char* op_name(op o) {
    static const char* const names[] = {"add", "sub", "exch", "min", "max", "inc",
                                        "dec", "cas", "and",  "or",  "xor"};
    return names[(int)o];
}

// The new value at the address, as the programming guide defines each function. Integer
// addition and subtraction wrap modulo the width.
template <class T>
T reference(op o, T old, T a, T b) {
    if constexpr (std::is_integral<T>::value) {
        using U = std::make_unsigned_t<T>;
        switch (o) {
            case op::add:
                return (T)(U)((U)old + (U)a);
            case op::sub:
                return (T)(U)((U)old - (U)a);
            case op::inc:
                return old >= a ? T(0) : T(old + 1);
            case op::dec:
                return old == 0 || old > a ? a : T(old - 1);
            case op::cas:
                return old == a ? b : old;
            case op::and_:
                return T(old & a);
            case op::or_:
                return T(old | a);
            case op::xor_:
                return T(old ^ a);
            default:
                break;
        }
    } else if (o == op::add) {
        return old + a;
    }
    switch (o) {
        case op::exch:
            return a;
        case op::min:
            return a < old ? a : old;
        case op::max:
            return a > old ? a : old;
        default:
            return old;  // not declared for T: no table names it
    }
}

// -- One thread per case, each on its own word --

template <class T>
struct atomic_case {
    const char* what;
    op o;
    T init, a, b;  // b: the value atomicCAS stores
    T want;        // the new value, worked out by hand
};

struct device_case {
    op o;
    int pad;
    std::uint64_t a, b;  // the operands' bits
};

template <class T>
__device__ T bits_to(std::uint64_t v) {
    T t;
    memcpy(&t, &v, sizeof t);
    return t;
}

// Each function for T as declared: the cases below name only those.
__device__ int apply(op o, int* p, int a, int b) {
    switch (o) {
        case op::add:
            return atomicAdd(p, a);
        case op::sub:
            return atomicSub(p, a);
        case op::exch:
            return atomicExch(p, a);
        case op::min:
            return atomicMin(p, a);
        case op::max:
            return atomicMax(p, a);
        case op::cas:
            return atomicCAS(p, a, b);
        case op::and_:
            return atomicAnd(p, a);
        case op::or_:
            return atomicOr(p, a);
        case op::xor_:
            return atomicXor(p, a);
        default:
            return -1;
    }
}
__device__ unsigned apply(op o, unsigned* p, unsigned a, unsigned b) {
    switch (o) {
        case op::add:
            return atomicAdd(p, a);
        case op::sub:
            return atomicSub(p, a);
        case op::exch:
            return atomicExch(p, a);
        case op::min:
            return atomicMin(p, a);
        case op::max:
            return atomicMax(p, a);
        case op::inc:
            return atomicInc(p, a);
        case op::dec:
            return atomicDec(p, a);
        case op::cas:
            return atomicCAS(p, a, b);
        case op::and_:
            return atomicAnd(p, a);
        case op::or_:
            return atomicOr(p, a);
        case op::xor_:
            return atomicXor(p, a);
        default:
            return 0xDEADBEEFu;
    }
}
__device__ unsigned long long apply(op o, unsigned long long* p, unsigned long long a,
                                    unsigned long long b) {
    switch (o) {
        case op::add:
            return atomicAdd(p, a);
        case op::exch:
            return atomicExch(p, a);
        case op::min:
            return atomicMin(p, a);
        case op::max:
            return atomicMax(p, a);
        case op::cas:
            return atomicCAS(p, a, b);
        case op::and_:
            return atomicAnd(p, a);
        case op::or_:
            return atomicOr(p, a);
        case op::xor_:
            return atomicXor(p, a);
        default:
            return 0xDEADBEEFull;
    }
}
__device__ long long apply(op o, long long* p, long long a, long long) {
    switch (o) {
        case op::min:
            return atomicMin(p, a);
        case op::max:
            return atomicMax(p, a);
        default:
            return -1;
    }
}
__device__ float apply(op o, float* p, float a, float) {
    switch (o) {
        case op::add:
            return atomicAdd(p, a);
        case op::exch:
            return atomicExch(p, a);
        default:
            return -1.0f;
    }
}
__device__ double apply(op o, double* p, double a, double) {
    return o == op::add ? atomicAdd(p, a) : -1.0;
}
__device__ unsigned short apply(op o, unsigned short* p, unsigned short a, unsigned short b) {
    return o == op::cas ? atomicCAS(p, a, b) : (unsigned short)0xBEEF;
}

template <class T>
__global__ void one_case_per_thread_kernel(const device_case* cases, T* words, T* olds, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    const device_case c = cases[i];
    olds[i] = apply(c.o, &words[i], bits_to<T>(c.a), bits_to<T>(c.b));
}

// The same on __shared__ words, adjacent as well: one block of 32 threads at a time.
template <class T>
__global__ void one_case_per_thread_shared_kernel(const device_case* cases, T* words, T* olds,
                                                  int n) {
    __shared__ T s[32];
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    const device_case c = cases[i];
    s[threadIdx.x] = words[i];
    olds[i] = apply(c.o, &s[threadIdx.x], bits_to<T>(c.a), bits_to<T>(c.b));
    words[i] = s[threadIdx.x];
}

template <class T>
std::uint64_t to_bits(T v) {
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof v);
    return b;
}

// Runs the table, one thread per case on adjacent words (so that an atomic wider than its type
// would change a neighbour), in global and in __shared__ memory, and checks the old value, the
// new value and the reference.
template <class T>
void run_table(const std::vector<atomic_case<T>>& cases) {
    const int n = (int)cases.size();
    std::vector<device_case> dc;
    std::vector<T> init;
    for (const atomic_case<T>& c : cases) {
        dc.push_back({c.o, 0, to_bits(c.a), to_bits(c.b)});
        init.push_back(c.init);
        EXPECT_TRUE(orvtest::same(reference(c.o, c.init, c.a, c.b), c.want))
            << "the reference disagrees with the table: " << c.what;
    }
    orvtest::device_vector<device_case> d_cases(dc);
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "__shared__ memory" : "global memory");
        orvtest::device_vector<T> words(init), olds(std::vector<T>(n, T(0)));
        orvcuda::launch(
            shared ? one_case_per_thread_shared_kernel<T> : one_case_per_thread_kernel<T>,
            (n + 31) / 32, 32, (const device_case*)d_cases.get(), words.get(), olds.get(), n);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        const std::vector<T> got_new = words.download(), got_old = olds.download();
        for (int i = 0; i < n; ++i) {
            const atomic_case<T>& c = cases[i];
            EXPECT_TRUE(orvtest::same(got_old[i], c.init))
                << c.what << " (" << op_name(c.o) << "): returned " << +got_old[i] << ", old was "
                << +c.init;
            EXPECT_TRUE(orvtest::same(got_new[i], c.want))
                << c.what << " (" << op_name(c.o) << "): left " << +got_new[i] << ", want "
                << +c.want;
        }
    }
}

TEST(CpuAtomics, IntReturnsTheOldValueAndWraps) {
    run_table<int>({
        {"add", op::add, 10, 5, 0, 15},
        {"add a negative", op::add, 3, -7, 0, -4},
        {"add past INT_MAX wraps", op::add, INT_MAX, 1, 0, INT_MIN},
        {"sub", op::sub, 15, 20, 0, -5},
        {"sub past INT_MIN wraps", op::sub, INT_MIN, 1, 0, INT_MAX},
        {"exch", op::exch, -5, 7, 0, 7},
        {"min takes the smaller", op::min, 7, -3, 0, -3},
        {"min keeps the smaller", op::min, -3, 2, 0, -3},
        {"min is signed", op::min, 1, -1, 0, -1},
        {"max takes the larger", op::max, -3, 2, 0, 2},
        {"max keeps the larger", op::max, 5, -1, 0, 5},
        {"max is signed", op::max, -1, 1, 0, 1},
        {"cas on an unchanged value stores", op::cas, 2, 2, 9, 9},
        {"cas on a changed value keeps", op::cas, 9, 2, 11, 9},
        {"cas compares all bits", op::cas, -2, 0x7FFFFFFE, 4, -2},
        {"and", op::and_, 9, 12, 0, 8},
        {"or", op::or_, 8, 3, 0, 11},
        {"xor", op::xor_, 11, 6, 0, 13},
        {"and of the sign bit", op::and_, -1, INT_MIN, 0, INT_MIN},
    });
}

TEST(CpuAtomics, UnsignedReturnsTheOldValueAndWrapsAtTheLimit) {
    run_table<unsigned>({
        {"add wraps modulo 2^32", op::add, 1u, 0xFFFFFFFFu, 0, 0u},
        {"sub below zero wraps", op::sub, 0u, 1u, 0, 0xFFFFFFFFu},
        {"exch", op::exch, 6u, 1u, 0, 1u},
        {"min is unsigned", op::min, 5u, 4000000000u, 0, 5u},
        {"min takes the smaller", op::min, 8u, 5u, 0, 5u},
        {"max is unsigned", op::max, 5u, 4000000000u, 0, 4000000000u},
        {"max keeps the larger", op::max, 9u, 2u, 0, 9u},
        {"inc below the limit", op::inc, 0u, 3u, 0, 1u},
        {"inc just below the limit", op::inc, 2u, 3u, 0, 3u},
        {"inc at the limit wraps to 0", op::inc, 3u, 3u, 0, 0u},
        {"inc above the limit wraps to 0", op::inc, 9u, 3u, 0, 0u},
        {"inc with limit 0", op::inc, 0u, 0u, 0, 0u},
        {"inc at the largest limit", op::inc, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0u},
        {"inc below the largest limit", op::inc, 0xFFFFFFFEu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
        {"dec above 0", op::dec, 1u, 3u, 0, 0u},
        {"dec at 0 wraps to the limit", op::dec, 0u, 3u, 0, 3u},
        {"dec at the limit", op::dec, 3u, 3u, 0, 2u},
        {"dec above the limit gives the limit", op::dec, 9u, 3u, 0, 3u},
        {"dec with limit 0", op::dec, 0u, 0u, 0, 0u},
        {"dec above limit 0", op::dec, 5u, 0u, 0, 0u},
        {"dec at 0, largest limit", op::dec, 0u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
        {"cas on an unchanged value stores", op::cas, 0u, 0u, 6u, 6u},
        {"cas on a changed value keeps", op::cas, 6u, 0u, 7u, 6u},
        {"cas of the top bit", op::cas, 0x80000000u, 0x80000000u, 1u, 1u},
        {"and", op::and_, 0xF0F0F0F0u, 0xFF00FF00u, 0, 0xF000F000u},
        {"or", op::or_, 0x0000FFFFu, 0x80000000u, 0, 0x8000FFFFu},
        {"xor", op::xor_, 0xFFFFFFFFu, 0x0F0F0F0Fu, 0, 0xF0F0F0F0u},
    });
}

TEST(CpuAtomics, SixtyFourBitReturnsTheOldValueOnEveryBit) {
    const unsigned long long big = 1ull << 40, top = 1ull << 63;
    run_table<unsigned long long>({
        {"add across 32 bits", op::add, 0xFFFFFFFFull, 1ull, 0, 1ull << 32},
        {"add a high value", op::add, 1ull, big, 0, big + 1},
        {"add wraps modulo 2^64", op::add, ~0ull, 2ull, 0, 1ull},
        {"exch", op::exch, 9ull, top | 4, 0, top | 4},
        {"min is unsigned", op::min, 2ull, top, 0, 2ull},
        {"min sees the high word", op::min, big, 1ull, 0, 1ull},
        {"max is unsigned", op::max, 2ull, top, 0, top},
        {"max sees the high word", op::max, 1ull, big, 0, big},
        {"cas on an unchanged value stores", op::cas, big + 1, big + 1, 3ull, 3ull},
        {"cas compares the high word", op::cas, big + 1, 1ull, 3ull, big + 1},
        {"cas on a changed value keeps", op::cas, 5ull, 4ull, 3ull, 5ull},
        {"and", op::and_, top | big | 1, top | 1, 0, top | 1},
        {"or", op::or_, 4ull, top, 0, top | 4},
        {"xor", op::xor_, top | big, big | 1, 0, top | 1},
    });
    run_table<long long>({
        {"min is signed", op::min, 0ll, -(1ll << 40), 0, -(1ll << 40)},
        {"min sees the high word", op::min, 1ll << 32, 1ll, 0, 1ll},
        {"min keeps the smaller", op::min, LLONG_MIN, 0ll, 0, LLONG_MIN},
        {"max is signed", op::max, -(1ll << 40), 1ll << 41, 0, 1ll << 41},
        {"max sees the high word", op::max, 1ll, 1ll << 32, 0, 1ll << 32},
        {"max keeps the larger", op::max, LLONG_MAX, -1ll, 0, LLONG_MAX},
    });
}

TEST(CpuAtomics, FloatingAddAndExchangeReturnTheOldValue) {
    run_table<float>({
        {"add", op::add, 1.0f, 0.25f, 0, 1.25f},
        {"add to zero", op::add, -0.5f, 0.5f, 0, 0.0f},
        {"add rounds as float", op::add, 16777216.0f, 1.0f, 0, 16777216.0f},
        {"add a negative", op::add, 1.0f, -3.0f, 0, -2.0f},
        {"exch", op::exch, 1.25f, -2.0f, 0, -2.0f},
        {"exch keeps the sign of zero", op::exch, 3.0f, -0.0f, 0, -0.0f},
    });
    run_table<double>({
        {"add", op::add, 2.0, 0.125, 0, 2.125},
        {"add keeps double precision", op::add, 1.0, 0x1p-40, 0, 1.0 + 0x1p-40},
        {"add a large value", op::add, 1e300, 1e300, 0, 2e300},
    });
}

TEST(CpuAtomics, SixteenBitCasLeavesItsNeighboursAlone) {
    run_table<unsigned short>({
        {"cas on an unchanged value stores", op::cas, 7, 7, 65535, 65535},
        {"cas on a changed value keeps", op::cas, 65535, 7, 1, 65535},
        {"cas to zero", op::cas, 1, 1, 0, 0},
        {"cas compares all 16 bits", op::cas, 0x8001, 0x0001, 2, 0x8001},
        {"cas next to a stored word", op::cas, 0x1234, 0x1234, 0xFFFF, 0xFFFF},
    });
}

// -- One address, every thread of many blocks --

struct contended_words {
    int i_add, i_sub, i_min, i_max, i_cas, i_or, i_xor;
    unsigned u_add, u_sub, u_inc, u_dec, u_min, u_max, u_and, u_exch;
    unsigned long long ull_add, ull_exch, ull_cas, ull_min, ull_max, ull_or;
    long long ll_min, ll_max;
    float f_add, f_exch;
    double d_add;
    unsigned short us_cas;
};

constexpr unsigned inc_limit = 99, dec_limit = 37;

struct contended_olds {
    int *i_add, *i_sub, *i_cas;
    unsigned *u_add, *u_sub, *u_inc, *u_dec, *u_exch;
    unsigned long long *ull_add, *ull_exch, *ull_cas;
    float *f_add, *f_exch;
    double* d_add;
    unsigned short* us_cas;
};

// Values spread over the sign and over both words of a 64-bit integer.
__host__ __device__ inline int spread(int i, int n) { return (int)((i * 7919LL) % n) - n / 2; }
__host__ __device__ inline unsigned long long spread64(int i) {
    return ((unsigned long long)(i * 2654435761u) << 31) ^ (unsigned long long)i;
}

// An increment by compare-and-swap, as a GPU program writes one; the old value it replaced.
// Each failed try means another thread's increment went in, so more than `tries` is a fault:
// it gives `broken`, which no thread can see otherwise, instead of spinning for ever.
template <class T>
__device__ T cas_increment(T* p, int tries, T broken) {
    T expected = 0;
    for (int k = 0; k <= tries; ++k) {
        const T seen = atomicCAS(p, expected, (T)(expected + 1));
        if (seen == expected) return seen;
        expected = seen;
    }
    return broken;
}

__global__ void contended_kernel(contended_words* w, contended_olds o, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    o.i_add[i] = atomicAdd(&w->i_add, 1);
    o.i_sub[i] = atomicSub(&w->i_sub, 1);
    o.i_cas[i] = cas_increment(&w->i_cas, n, -1);
    atomicMin(&w->i_min, spread(i, n));
    atomicMax(&w->i_max, spread(i, n));
    atomicOr(&w->i_or, 1 << (i % 32));
    atomicXor(&w->i_xor, i * 40503);
    o.u_add[i] = atomicAdd(&w->u_add, 1u);
    o.u_sub[i] = atomicSub(&w->u_sub, 1u);
    o.u_inc[i] = atomicInc(&w->u_inc, inc_limit);
    o.u_dec[i] = atomicDec(&w->u_dec, dec_limit);
    o.u_exch[i] = atomicExch(&w->u_exch, (unsigned)i + 1);
    atomicMin(&w->u_min, (unsigned)spread(i, n));
    atomicMax(&w->u_max, (unsigned)spread(i, n));
    atomicAnd(&w->u_and, ~(1u << (i % 32)));
    o.ull_add[i] = atomicAdd(&w->ull_add, 1ull);
    o.ull_exch[i] = atomicExch(&w->ull_exch, (1ull << 40) + (unsigned long long)i + 1);
    o.ull_cas[i] = cas_increment(&w->ull_cas, n, ~0ull);
    atomicMin(&w->ull_min, spread64(i));
    atomicMax(&w->ull_max, spread64(i));
    atomicOr(&w->ull_or, 1ull << (i % 64));
    atomicMin(&w->ll_min, (long long)spread(i, n) * (1ll << 33));
    atomicMax(&w->ll_max, (long long)spread(i, n) * (1ll << 33));
    o.f_add[i] = atomicAdd(&w->f_add, 1.0f);  // exact below 2^24
    o.f_exch[i] = atomicExch(&w->f_exch, (float)(i + 1));
    o.d_add[i] = atomicAdd(&w->d_add, 1.0);
    o.us_cas[i] = cas_increment(&w->us_cas, n, (unsigned short)0xFFFF);
    __threadfence();
    __threadfence_block();
    __threadfence_system();
}

template <class T>
std::vector<T> sorted(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v;
}
template <class T>
std::vector<T> run_of(T first, int n) {
    std::vector<T> v(n);
    for (int k = 0; k < n; ++k) v[k] = (T)(first + (T)k);
    return v;
}
// The old values n wrapping increments (or decrements) from 0 see, in any order: the sequence
// the definition gives, since every thread applies the same function.
std::map<unsigned, int> wrap_sequence(op o, unsigned limit, int n, unsigned* last) {
    std::map<unsigned, int> seen;
    unsigned v = 0;
    for (int k = 0; k < n; ++k) {
        ++seen[v];
        v = reference(o, v, limit, 0u);
    }
    *last = v;
    return seen;
}
std::map<unsigned, int> counts(const std::vector<unsigned>& v) {
    std::map<unsigned, int> c;
    for (unsigned x : v) ++c[x];
    return c;
}

TEST(CpuAtomics, OneAddressContendedByManyBlocksIsExact) {
    struct shape {
        int blocks, threads;
    };
    for (const shape s : {shape{64, 128}, shape{301, 32}, shape{7, 1000}}) {
        const int n = s.blocks * s.threads;
        SCOPED_TRACE(std::to_string(s.blocks) + " x " + std::to_string(s.threads));
        contended_words init{};
        init.i_sub = n;
        init.i_min = INT_MAX, init.i_max = INT_MIN;
        init.u_sub = (unsigned)n;
        init.u_min = 0xFFFFFFFFu, init.u_max = 0;
        init.u_and = 0xFFFFFFFFu;
        init.ull_add = 0xFFFFFFFFull - 100;  // the count crosses into the high word
        init.ull_min = ~0ull, init.ull_max = 0;
        init.ll_min = LLONG_MAX, init.ll_max = LLONG_MIN;
        orvtest::device_vector<contended_words> w(std::vector<contended_words>{init});
        orvtest::device_vector<int> i_add(n), i_sub(n), i_cas(n);
        orvtest::device_vector<unsigned> u_add(n), u_sub(n), u_inc(n), u_dec(n), u_exch(n);
        orvtest::device_vector<unsigned long long> ull_add(n), ull_exch(n), ull_cas(n);
        orvtest::device_vector<float> f_add(n), f_exch(n);
        orvtest::device_vector<double> d_add(n);
        orvtest::device_vector<unsigned short> us_cas(n);
        const contended_olds o{i_add.get(),   i_sub.get(),    i_cas.get(),   u_add.get(),
                               u_sub.get(),   u_inc.get(),    u_dec.get(),   u_exch.get(),
                               ull_add.get(), ull_exch.get(), ull_cas.get(), f_add.get(),
                               f_exch.get(),  d_add.get(),    us_cas.get()};
        orvcuda::launch(contended_kernel, s.blocks, s.threads, w.get(), o, n);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        const contended_words r = w.download()[0];

        // Add, subtract and increment by CAS of 1: every old value once.
        EXPECT_EQ(r.i_add, n);
        EXPECT_EQ(sorted(i_add.download()), run_of(0, n));
        EXPECT_EQ(r.i_sub, 0);
        EXPECT_EQ(sorted(i_sub.download()), run_of(1, n));
        EXPECT_EQ(r.i_cas, n);
        EXPECT_EQ(sorted(i_cas.download()), run_of(0, n));
        EXPECT_EQ(r.u_add, (unsigned)n);
        EXPECT_EQ(sorted(u_add.download()), run_of(0u, n));
        EXPECT_EQ(r.u_sub, 0u);
        EXPECT_EQ(sorted(u_sub.download()), run_of(1u, n));
        EXPECT_EQ(r.ull_add, init.ull_add + n);
        EXPECT_EQ(sorted(ull_add.download()), run_of(init.ull_add, n));
        EXPECT_EQ(r.ull_cas, (unsigned long long)n);
        EXPECT_EQ(sorted(ull_cas.download()), run_of(0ull, n));
        EXPECT_EQ(r.us_cas, (unsigned short)n);
        EXPECT_EQ(sorted(us_cas.download()), run_of((unsigned short)0, n));
        EXPECT_EQ(r.f_add, (float)n);
        EXPECT_EQ(sorted(f_add.download()), run_of(0.0f, n));
        EXPECT_EQ(r.d_add, (double)n);
        EXPECT_EQ(sorted(d_add.download()), run_of(0.0, n));

        // Wrapping increment and decrement: the definition's sequence, in some order.
        unsigned inc_last = 0, dec_last = 0;
        EXPECT_EQ(counts(u_inc.download()), wrap_sequence(op::inc, inc_limit, n, &inc_last));
        EXPECT_EQ(r.u_inc, inc_last);
        EXPECT_EQ(r.u_inc, (unsigned)n % (inc_limit + 1));
        EXPECT_EQ(counts(u_dec.download()), wrap_sequence(op::dec, dec_limit, n, &dec_last));
        EXPECT_EQ(r.u_dec, dec_last);

        // Exchange: the old values and the last value left are the initial value and every
        // value stored, each once.
        std::vector<unsigned> ue = u_exch.download();
        ue.push_back(r.u_exch);
        EXPECT_EQ(sorted(ue), run_of(0u, n + 1));
        std::vector<unsigned long long> ulle = ull_exch.download();
        ulle.push_back(r.ull_exch);
        std::vector<unsigned long long> want_ulle{0};
        for (int k = 1; k <= n; ++k) want_ulle.push_back((1ull << 40) + (unsigned long long)k);
        EXPECT_EQ(sorted(ulle), want_ulle);
        std::vector<float> fe = f_exch.download();
        fe.push_back(r.f_exch);
        EXPECT_EQ(sorted(fe), run_of(0.0f, n + 1));

        // Minimum, maximum and bitwise: the reference folded over every thread's value.
        int i_min = INT_MAX, i_max = INT_MIN, i_or = 0, i_xor = 0;
        unsigned u_min = 0xFFFFFFFFu, u_max = 0, u_and = 0xFFFFFFFFu;
        unsigned long long ull_min = ~0ull, ull_max = 0, ull_or = 0;
        long long ll_min = LLONG_MAX, ll_max = LLONG_MIN;
        for (int i = 0; i < n; ++i) {
            i_min = reference(op::min, i_min, spread(i, n), 0);
            i_max = reference(op::max, i_max, spread(i, n), 0);
            i_or = reference(op::or_, i_or, (int)(1u << (i % 32)), 0);
            i_xor = reference(op::xor_, i_xor, i * 40503, 0);
            u_min = reference(op::min, u_min, (unsigned)spread(i, n), 0u);
            u_max = reference(op::max, u_max, (unsigned)spread(i, n), 0u);
            u_and = reference(op::and_, u_and, ~(1u << (i % 32)), 0u);
            ull_min = reference(op::min, ull_min, spread64(i), 0ull);
            ull_max = reference(op::max, ull_max, spread64(i), 0ull);
            ull_or = reference(op::or_, ull_or, 1ull << (i % 64), 0ull);
            ll_min = reference(op::min, ll_min, (long long)spread(i, n) * (1ll << 33), 0ll);
            ll_max = reference(op::max, ll_max, (long long)spread(i, n) * (1ll << 33), 0ll);
        }
        EXPECT_EQ(r.i_min, i_min);
        EXPECT_EQ(r.i_max, i_max);
        EXPECT_EQ(r.i_or, i_or);
        EXPECT_EQ(r.i_xor, i_xor);
        EXPECT_EQ(r.u_min, u_min);
        EXPECT_EQ(r.u_max, u_max);
        EXPECT_EQ(r.u_and, u_and);
        EXPECT_EQ(r.ull_min, ull_min);
        EXPECT_EQ(r.ull_max, ull_max);
        EXPECT_EQ(r.ull_or, ull_or);
        EXPECT_EQ(r.ll_min, ll_min);
        EXPECT_EQ(r.ll_max, ll_max);
    }
}

}  // namespace
