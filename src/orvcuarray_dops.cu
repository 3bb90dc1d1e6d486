#include <orvcuarray_dops.hpp>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <math.h>
#include <type_traits>

namespace orvcuda {
namespace {

// Integer partials wrap as they do on a GPU, without the host's signed-overflow UB.
template <class T>
ORVCU_HOST_DEVICE inline T add(T a, T b) {
    if constexpr (std::is_integral<T>::value) {
        using U = std::make_unsigned_t<T>;
        return (T)((U)a + (U)b);
    } else {
        return a + b;
    }
}

// -- Kernel bodies: per-thread state, one step per visited element, a finish --

template <class T>
struct setall_body {
    T* buf;
    int n;
    T value;
    struct state {};
    ORVCU_HOST_DEVICE setall_body(T* b, int N, T v) : buf(b), n(N), value(v) {}
    ORVCU_HOST_DEVICE long long count() const { return n; }
    ORVCU_HOST_DEVICE state start(long long) const { return {}; }
    ORVCU_HOST_DEVICE void step(state&, long long i) const { buf[i] = value; }
    ORVCU_HOST_DEVICE void finish(state&, long long) const {}
    // On the cpu backend: elements [lo, hi) at once, non-temporal for large buffers.
    void fill(long long lo, long long hi) const { host_fill(buf + lo, hi - lo, value, n); }
};

template <class T>
struct sum_body {
    const T* buf;
    int n;
    T* partials;
    ORVCU_HOST_DEVICE sum_body(const T* b, int N, T* p) : buf(b), n(N), partials(p) {}
    ORVCU_HOST_DEVICE long long count() const { return n; }
    ORVCU_HOST_DEVICE T start(long long) const { return T(0); }
    ORVCU_HOST_DEVICE void step(T& acc, long long i) const { acc = add(acc, buf[i]); }
    ORVCU_HOST_DEVICE void finish(T& acc, long long I) const { partials[I] = acc; }
};

template <class T>
struct minmax_body {
    const T* buf;
    int n;
    T* maxima;
    T* minima;
    struct state {
        T mx, mn;
    };
    ORVCU_HOST_DEVICE minmax_body(const T* b, int N, T* mxs, T* mns)
        : buf(b), n(N), maxima(mxs), minima(mns) {}
    ORVCU_HOST_DEVICE long long count() const { return n; }
    // The first element seeds both extremes; comparing it with itself again changes nothing,
    // NaN included, so every element can go through the same step.
    ORVCU_HOST_DEVICE state start(long long I) const {
        const T first = I < n ? buf[I] : T(0);
        return {first, first};
    }
    ORVCU_HOST_DEVICE void step(state& s, long long i) const {
        const T v = buf[i];
        s.mx = v > s.mx ? v : s.mx;  // branch-free, so the CPU executor can vectorise it
        s.mn = v < s.mn ? v : s.mn;
    }
    ORVCU_HOST_DEVICE void finish(state& s, long long I) const {
        if (I >= n) return;
        maxima[I] = s.mx;
        minima[I] = s.mn;
    }
};

struct draw_dpr32 {
    ORVCU_HOST_DEVICE float operator()(int* s) const { return dpr32_randf(s); }
};
struct draw_dpr32n {
    ORVCU_HOST_DEVICE float operator()(int* s) const { return dpr32_randnf(s); }
};
struct draw_dpr64 {
    ORVCU_HOST_DEVICE float operator()(long* s) const { return dpr64_randf(s); }
};

template <class Seed, class Draw>
struct rand_body {
    float* buf;
    int n;
    const Seed* seeds;
    ORVCU_HOST_DEVICE rand_body(float* b, int N, const Seed* s) : buf(b), n(N), seeds(s) {}
    ORVCU_HOST_DEVICE long long count() const { return n; }
    ORVCU_HOST_DEVICE Seed start(long long I) const { return seeds[I]; }
    ORVCU_HOST_DEVICE void step(Seed& s, long long i) const { buf[i] = Draw()(&s); }
    ORVCU_HOST_DEVICE void finish(Seed&, long long) const {}
};

// -- Seed derivation: entry j = nextseed(previous + j + 1), the sum wrapping --
inline void derive(int* s, int j) {
    *s = (int)((unsigned)*s + (unsigned)j + 1u);
    dpr32_nextseed(s);
}
inline void derive(long* s, int j) {
    *s = (long)((unsigned long long)*s + (unsigned long long)j + 1ull);
    dpr64_nextseed(s);
}

// The derivation is a chain of affine steps, entry j = (a (entry j-1 + j + 1) + 1) mod M, so
// the table is built in parallel from prefix compositions of those maps, with the very entries
// of the serial chain: dpr32 works modulo 2^32 and keeps the low 29 bits (which depend only on
// the low 29 bits of the previous entry), dpr64 modulo 2^32 - 1, where entries from 1 on are
// exact integers below 2^63. Entry 0 starts from the caller's seed and is derived serially.
struct dpr32_chain {
    static constexpr std::uint64_t a = 25137;
    static std::uint64_t reduce(std::uint64_t x) { return x & 0xFFFFFFFFull; }
    static int entry(std::uint64_t x) { return (int)(x & 0x1FFFFFFFull); }
};
struct dpr64_chain {
    static constexpr std::uint64_t a = 1201633;
    static std::uint64_t reduce(std::uint64_t x) { return x % 4294967295ull; }
    static long entry(std::uint64_t x) { return (long)x; }
};
template <class Seed>
struct chain_of;
template <>
struct chain_of<int> {
    using type = dpr32_chain;
};
template <>
struct chain_of<long> {
    using type = dpr64_chain;
};

struct affine_map {
    std::uint64_t mul, add;  // x -> mul x + add
};

template <class Chain>
struct table_job {
    typename std::conditional<std::is_same<Chain, dpr32_chain>::value, int, long>::type* out;
    int T, chunks;
    std::uint64_t start[64];  // the entry before each chunk's first
    affine_map map[64];       // each chunk's composed steps
    bool fill;                // second pass: write the entries
};

template <class Chain>
void table_chunks(void* ctx, std::int64_t begin, std::int64_t end) {
    auto& job = *static_cast<table_job<Chain>*>(ctx);
    for (std::int64_t c = begin; c < end; ++c) {
        const int lo = 1 + (int)((std::int64_t)(job.T - 1) * c / job.chunks);
        const int hi = 1 + (int)((std::int64_t)(job.T - 1) * (c + 1) / job.chunks);
        if (job.fill) {
            std::uint64_t x = job.start[c];
            for (int j = lo; j < hi; ++j) {
                x = Chain::reduce(Chain::a * Chain::reduce(x + (std::uint64_t)j + 1) + 1);
                job.out[j] = Chain::entry(x);
            }
        } else {
            affine_map f{1, 0};
            for (int j = lo; j < hi; ++j)  // step j after f: a (f(x) + j + 1) + 1
                f = {Chain::reduce(Chain::a * f.mul),
                     Chain::reduce(Chain::a * Chain::reduce(f.add + (std::uint64_t)j + 1) + 1)};
            job.map[c] = f;
        }
    }
}

// table[0 .. T-1] from `seed`; returns the last entry (the caller's next seed).
template <class Seed>
Seed derive_table(Seed* table, int T, Seed seed) {
    using chain = typename chain_of<Seed>::type;
    Seed s = seed;
    derive(&s, 0);
    table[0] = s;
    table_job<chain> job;
    job.out = table;
    job.T = T;
    job.chunks = T < 32768 ? 1 : 64;
    job.fill = false;
    if (job.chunks == 1) {
        job.start[0] = (std::uint64_t)(std::make_unsigned_t<Seed>)s;
        job.fill = true;
        table_chunks<chain>(&job, 0, 1);
        return table[T - 1];
    }
    host_parallel_ranges(job.chunks, &table_chunks<chain>, &job);
    job.start[0] = (std::uint64_t)(std::make_unsigned_t<Seed>)s;
    for (int c = 1; c < job.chunks; ++c) {
        const affine_map& f = job.map[c - 1];
        job.start[c] = chain::reduce(f.mul * job.start[c - 1] + f.add);
    }
    job.fill = true;
    host_parallel_ranges(job.chunks, &table_chunks<chain>, &job);
    return table[T - 1];
}

template <class Body, class Seed>
void rand_fill(const char* line, void (*kernel)(float*, int, const Seed*), float* buf, int N,
               Seed* seed, int nblocks, int nthreads) {
    if (buf == nullptr || N <= 0) return;
    // A count that is not a positive 32-bit int has no table; any other geometry derives its
    // table and advances the seed, and a launch it cannot make fails at the launch.
    const long long count = (long long)nblocks * nthreads;
    if (count <= 0 || count > INT_MAX) {
        detail::report_error(line, cudaErrorInvalidConfiguration);
        return;
    }
    const int T = (int)count;
    detail::scratch<Seed> table(T);
    if (!table.ok()) return detail::report_error(line, table.error());
    const Seed s = derive_table<Seed>(table.host, T, seed != nullptr ? *seed : 1);
    // A table that did not reach the device must not be drawn from, nor the seed advanced.
    if (!detail::copy_ok(table.to_device(), line)) return;
    if (seed != nullptr) *seed = s;
    detail::launch_and_report<Body>(line, kernel, nblocks, nthreads, buf, N,
                                    (const Seed*)table.dev);
}

}  // namespace

namespace detail {

static geometry reduction_geometry(int N, int single_thread_limit, int blocks) {
    if (N <= single_thread_limit) return {1, 1};
    int k = (int)sqrtf((float)(N / blocks));
    if (k > 512) k = 512;
    if (k <= 0) k = 1;
    return {blocks, k};
}

geometry sum_geometry(int N) { return reduction_geometry(N, 100, 10); }
geometry minmax_geometry(int N) { return reduction_geometry(N, 25, 25); }

}  // namespace detail

// -- Kernels --

template <class T>
ORVCU_KERNEL void dbuff_setall_kf(T* buffer, int N, T value) {
    grid_stride_thread<setall_body<T>>(buffer, N, value);
}

template <class T>
ORVCU_KERNEL void dbuff_sum_kf(const T* buffer, int N, T* partials) {
    grid_stride_thread<sum_body<T>>(buffer, N, partials);
}

template <class T>
ORVCU_KERNEL void dbuff_minmax_kf(const T* buffer, int N, T* maxima, T* minima) {
    grid_stride_thread<minmax_body<T>>(buffer, N, maxima, minima);
}

ORVCU_KERNEL void dbuff_rand_dpr32_kf(float* buffer, int N, const int* seeds) {
    grid_stride_thread<rand_body<int, draw_dpr32>>(buffer, N, seeds);
}
ORVCU_KERNEL void dbuff_rand_dpr32n_kf(float* buffer, int N, const int* seeds) {
    grid_stride_thread<rand_body<int, draw_dpr32n>>(buffer, N, seeds);
}
ORVCU_KERNEL void dbuff_rand_dpr64_kf(float* buffer, int N, const long* seeds) {
    grid_stride_thread<rand_body<long, draw_dpr64>>(buffer, N, seeds);
}

// -- Host wrappers --

template <class T>
void dbuff_setall(T* buffer, int N, T value, int nblocks, int nthreads) {
    if (buffer == nullptr || N <= 0) return;
    detail::launch_and_report<setall_body<T>>("orvcu::dbuff_setall error: %s\n", dbuff_setall_kf<T>,
                                              nblocks, nthreads, buffer, N, value);
}

template <class T>
T dbuff_sum(const T* buffer, int N) {
    constexpr const char* line = "orvcu::dbuff_sum error: %s\n";
    if (buffer == nullptr || N <= 0) return T(0);
    const detail::geometry g = detail::sum_geometry(N);
    detail::scratch<T> partials(g.total());
    if (!partials.ok()) return detail::report_error(line, partials.error()), T(0);
    if (!detail::launch_and_report<sum_body<T>>(line, dbuff_sum_kf<T>, g.blocks, g.threads, buffer,
                                                N, partials.dev) ||
        !detail::copy_ok(partials.to_host(), line))
        return T(0);
    T acc = T(0);
    for (long long p = 0; p < g.total(); ++p) acc = add(acc, partials.host[p]);
    return acc;
}

template <class T>
void dbuff_minmax(const T* buffer, int N, T* min, T* max) {
    constexpr const char* line = "orvcu::dbuff_minmax error: %s\n";
    T mn = T(0), mx = T(0);
    if (buffer != nullptr && N > 0) {
        const detail::geometry g = detail::minmax_geometry(N);
        detail::scratch<T> maxima(g.total()), minima(g.total());
        if (!maxima.ok() || !minima.ok()) {
            detail::report_error(line, maxima.ok() ? minima.error() : maxima.error());
        } else if (detail::launch_and_report<minmax_body<T>>(line, dbuff_minmax_kf<T>, g.blocks,
                                                             g.threads, buffer, N, maxima.dev,
                                                             minima.dev) &&
                   detail::copy_ok(maxima.to_host(), line) &&
                   detail::copy_ok(minima.to_host(), line)) {
            mx = maxima.host[0];
            mn = minima.host[0];
            for (long long j = 1; j < g.total(); ++j) {
                if (maxima.host[j] > mx) mx = maxima.host[j];
                if (minima.host[j] < mn) mn = minima.host[j];
            }
        }
    }
    if (max != nullptr) *max = mx;  // the maximum first: one address for both ends with the minimum
    if (min != nullptr) *min = mn;
}

void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads) {
    rand_fill<rand_body<int, draw_dpr32>>("orvcu::dbuff_rand_dpr32 error: %s\n",
                                          dbuff_rand_dpr32_kf, buffer, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads) {
    rand_fill<rand_body<int, draw_dpr32n>>("orvcu::dbuff_rand_dpr32 error: %s\n",
                                           dbuff_rand_dpr32n_kf, buffer, N, seed, nblocks,
                                           nthreads);
}

void dbuff_rand_dpr64(float* buffer, int N, long* seed, int nblocks, int nthreads) {
    rand_fill<rand_body<long, draw_dpr64>>("orvcu::dbuff_rand_dpr64 error: %s\n",
                                           dbuff_rand_dpr64_kf, buffer, N, seed, nblocks, nthreads);
}

// -- ndarray writer --

template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>& shape, const cuarray<T>& values) {
    if (fp == nullptr) {
        orvcuda::detail::say("fwrite_ndarray: fp=NULL\n");
        return 0;
    }
    long count = 1;
    for (int i = 0; i < shape.length; ++i) {
        const int d = shape.data[i];
        if (d <= 0) {
            count = 0;
        } else if (count != 0 && __builtin_mul_overflow(count, (long)d, &count)) {
            count = LONG_MAX;  // no array of ints can match such a shape
        }
    }
    if ((long)values.length != count) {
        orvcuda::detail::say("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n",
                             (long)values.length, count);
        return 0;
    }
    const int ndims = shape.length;
    bool ok = std::fwrite(&ndims, sizeof ndims, 1, fp) == 1;
    if (ndims > 0) {
        ok = std::fwrite(shape.data, sizeof(int), (std::size_t)ndims, fp) == (std::size_t)ndims &&
             ok;
        if (count != 0)
            ok = std::fwrite(values.data, sizeof(T), (std::size_t)values.length, fp) ==
                     (std::size_t)values.length &&
                 ok;
    }
    return ok ? 1 : 0;
}

// -- Self-test of the random fills --

namespace {
double msec(std::clock_t a, std::clock_t b) { return (double)(b - a) / 1000000.0 * 1000.0; }
}  // namespace

void test_dbuff_rand_dpr32() {
    const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    const int n = 25000000, rows = 5000, cols = 5000;
    int seed = 15;
    orvcuda::detail::say("Tests of dbuff_rand_dpr32...\n");
    FILE* fp = std::fopen(path, "w+");
    if (fp == nullptr) {
        orvcuda::detail::say("Error: Could not open %s for writing.\n", path);
        return;
    }
    cuarray<float> values;
    cuarray<int> shape;
    values.resize(n);
    shape.resize(2);
    if (shape.data != nullptr) shape.data[0] = rows, shape.data[1] = cols;
    float* dev = nullptr;
    const cudaError_t e = cudaMalloc(reinterpret_cast<void**>(&dev), sizeof(float) * n);
    if (e != cudaSuccess) {
        detail::report_error("orvcu::dbuff_rand_dpr32 error: %s\n", e);
    } else {
        struct fill {
            void (*run)(float*, int, int*, int, int);
            const char* line;
        };
        const fill fills[] = {{dbuff_rand_dpr32, "dbuff_rand_dpr32 exec time: %1.3f msec\n"},
                              {dbuff_rand_dpr32n, "dbuff_rand_dpr32n exec time: %1.3f msec\n"}};
        for (const fill& f : fills) {
            const std::clock_t t0 = std::clock();
            f.run(dev, n, &seed, orvcu_defnblocks, orvcu_defnthreads);
            const std::clock_t t1 = std::clock();
            cudaMemcpy(values.data, dev, sizeof(float) * n, cudaMemcpyDeviceToHost);
            const std::clock_t t2 = std::clock();
            orvcuda::detail::say(f.line, msec(t0, t1));
            orvcuda::detail::say("copy (%d,%d) to host time: %1.3f msec\n", rows, cols,
                                 msec(t1, t2));
            fwrite_ndarray(fp, shape, values);
        }
    }
    std::fclose(fp);
    cudaFree(dev);
}

// -- Instantiations --
#define ORVCU_DOPS_INSTANTIATE(T)                                         \
    template ORVCU_KERNEL void dbuff_setall_kf<T>(T*, int, T);            \
    template ORVCU_KERNEL void dbuff_sum_kf<T>(const T*, int, T*);        \
    template ORVCU_KERNEL void dbuff_minmax_kf<T>(const T*, int, T*, T*); \
    template void dbuff_setall<T>(T*, int, T, int, int);                  \
    template T dbuff_sum<T>(const T*, int);                               \
    template void dbuff_minmax<T>(const T*, int, T*, T*);                 \
    template int fwrite_ndarray<T>(FILE*, const cuarray<int>&, const cuarray<T>&);
ORVCU_DOPS_INSTANTIATE(float)
ORVCU_DOPS_INSTANTIATE(double)
ORVCU_DOPS_INSTANTIATE(int)
#undef ORVCU_DOPS_INSTANTIATE

}  // namespace orvcuda
