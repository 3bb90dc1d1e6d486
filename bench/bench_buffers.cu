// The buffer operations against plain OpenMP loops doing the same and against the machine's
// limit (the fastest streaming loops: non-temporal stores for writing, four independent SIMD
// streams per worker for reading), for N = 1,000,000, 25,000,000 and 200,000,000 floats at 1,
// 2, 4 and all workers; then the cost of a trivial launch against an empty parallel region and
// a parallel for of as many iterations. Every figure is a ratio of medians of alternating runs
// in this process.
#include <rozizade3.hpp>

#include "bench_support.hpp"

#include <emmintrin.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// -- Limit loops --
void write_limit(float* d, int n, float v) {
#pragma omp parallel
    {
        const int w = omp_get_thread_num(), nw = omp_get_num_threads();
        long lo = (long)n * w / nw, hi = (long)n * (w + 1) / nw;
        while (lo < hi && (reinterpret_cast<std::uintptr_t>(d + lo) & 15) != 0) d[lo++] = v;
        const __m128 x = _mm_set1_ps(v);
        for (; lo + 4 <= hi; lo += 4) _mm_stream_ps(d + lo, x);
        for (; lo < hi; ++lo) d[lo] = v;
        _mm_sfence();
    }
}

float read_limit_sum(const float* d, int n) {
    float total = 0.0f;
#pragma omp parallel reduction(+ : total)
    {
        const int w = omp_get_thread_num(), nw = omp_get_num_threads();
        long lo = (long)n * w / nw;
        const long hi = (long)n * (w + 1) / nw;
        __m128 a = _mm_setzero_ps(), b = a, c = a, e = a;
        for (; lo + 16 <= hi; lo += 16) {
            a = _mm_add_ps(a, _mm_loadu_ps(d + lo));
            b = _mm_add_ps(b, _mm_loadu_ps(d + lo + 4));
            c = _mm_add_ps(c, _mm_loadu_ps(d + lo + 8));
            e = _mm_add_ps(e, _mm_loadu_ps(d + lo + 12));
        }
        float t[4];
        _mm_storeu_ps(t, _mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, e)));
        float s = t[0] + t[1] + t[2] + t[3];
        for (; lo < hi; ++lo) s += d[lo];
        total += s;
    }
    return total;
}

float read_limit_minmax(const float* d, int n) {
    float lo_all = d[0], hi_all = d[0];
#pragma omp parallel reduction(min : lo_all) reduction(max : hi_all)
    {
        const int w = omp_get_thread_num(), nw = omp_get_num_threads();
        long i = (long)n * w / nw;
        const long end = (long)n * (w + 1) / nw;
        __m128 mn0 = _mm_set1_ps(d[0]), mn1 = mn0, mx0 = mn0, mx1 = mn0;
        for (; i + 8 <= end; i += 8) {
            const __m128 x = _mm_loadu_ps(d + i), y = _mm_loadu_ps(d + i + 4);
            mn0 = _mm_min_ps(mn0, x), mx0 = _mm_max_ps(mx0, x);
            mn1 = _mm_min_ps(mn1, y), mx1 = _mm_max_ps(mx1, y);
        }
        float a[4], b[4];
        _mm_storeu_ps(a, _mm_min_ps(mn0, mn1));
        _mm_storeu_ps(b, _mm_max_ps(mx0, mx1));
        float mn = a[0], mx = b[0];
        for (int k = 1; k < 4; ++k) mn = a[k] < mn ? a[k] : mn, mx = b[k] > mx ? b[k] : mx;
        for (; i < end; ++i) mn = d[i] < mn ? d[i] : mn, mx = d[i] > mx ? d[i] : mx;
        lo_all = mn < lo_all ? mn : lo_all;
        hi_all = mx > hi_all ? mx : hi_all;
    }
    return lo_all + hi_all;
}

ORVCU_KERNEL void trivial_kf(int* p) {
    if (threadIdx.x == 0 && blockIdx.x == 0 && p != nullptr) *p = 1;
}

}  // namespace

int main(int, char** argv) {
    orvbench::same_wait_policy(argv);
    const int all = omp_get_max_threads();
    std::printf("%d cores; ratios: library / plain OpenMP loop, library / limit loop\n", all);
    std::vector<int> counts = {1, 2, 4, all};
    volatile float sink = 0;
    for (long n_long : {1000000L, 25000000L, 200000000L}) {
        const int n = (int)n_long;
        float* d = nullptr;
        cudaMalloc(&d, sizeof(float) * n);
        orvcuda::dbuff_setall(d, n, 0.25f, 256, 512);
        const int reps = n >= 100000000 ? 5 : 11;
        std::printf("\nN = %d\n%-10s", n, "workers");
        for (int w : counts) std::printf("  %6d (plain, limit)", w);
        std::printf("\n");
        struct op {
            const char* name;
            std::function<void()> lib, plain, limit;
        };
        int seed = 5;
        std::mt19937 gen(1);
        std::vector<int> per_worker(all);
        const op ops[] = {
            {"setall", [&] { orvcuda::dbuff_setall(d, n, 1.0f, 256, 512); },
             [&] {
#pragma omp parallel for schedule(static)
                 for (int i = 0; i < n; ++i) d[i] = 1.0f;
             },
             [&] { write_limit(d, n, 1.0f); }},
            {"sum", [&] { sink = orvcuda::dbuff_sum(d, n); },
             [&] {
                 float s = 0.0f;
#pragma omp parallel for schedule(static) reduction(+ : s)
                 for (int i = 0; i < n; ++i) s += d[i];
                 sink = s;
             },
             [&] { sink = read_limit_sum(d, n); }},
            {"minmax",
             [&] {
                 float mn, mx;
                 orvcuda::dbuff_minmax(d, n, &mn, &mx);
                 sink = mn + mx;
             },
             [&] {
                 float mn = d[0], mx = d[0];
#pragma omp parallel for schedule(static) reduction(min : mn) reduction(max : mx)
                 for (int i = 0; i < n; ++i) mn = d[i] < mn ? d[i] : mn, mx = d[i] > mx ? d[i] : mx;
                 sink = mn + mx;
             },
             [&] { sink = read_limit_minmax(d, n); }},
            {"rand32", [&] { orvcuda::dbuff_rand_dpr32(d, n, &seed, 256, 512); },
             [&] {
#pragma omp parallel
                 {
                     std::mt19937 g(omp_get_thread_num() + 1);
                     std::uniform_real_distribution<float> u(0.0f, 1.0f);
#pragma omp for schedule(static)
                     for (int i = 0; i < n; ++i) d[i] = u(g);
                 }
             },
             [&] { write_limit(d, n, 0.5f); }},
            {"rand32n", [&] { orvcuda::dbuff_rand_dpr32n(d, n, &seed, 256, 512); },
             [&] {
#pragma omp parallel
                 {
                     std::mt19937 g(omp_get_thread_num() + 1);
                     std::normal_distribution<float> u(0.0f, 1.0f);
#pragma omp for schedule(static)
                     for (int i = 0; i < n; ++i) d[i] = u(g);
                 }
             },
             [&] { write_limit(d, n, 0.5f); }},
        };
        for (const op& o : ops) {
            std::printf("%-10s", o.name);
            for (int w : counts) {
                omp_set_num_threads(w);
                std::vector<double> tl, tp, tm;
                o.lib();
                o.plain();
                o.limit();
                for (int r = 0; r < reps; ++r) {
                    tl.push_back(orvbench::seconds(o.lib));
                    tp.push_back(orvbench::seconds(o.plain));
                    tm.push_back(orvbench::seconds(o.limit));
                }
                const double l = orvbench::median(tl);
                std::printf("  %7.2f ms (%4.2f, %4.2f)", l * 1e3, l / orvbench::median(tp),
                            l / orvbench::median(tm));
            }
            std::printf("\n");
        }
        omp_set_num_threads(all);
        cudaFree(d);
    }

    std::printf("\nlaunch overhead (library, empty parallel region, parallel for)\n");
    for (int w : counts) {
        omp_set_num_threads(w);
        for (const int* g : {(const int[]){1, 32}, (const int[]){256, 512}}) {
            const int iters = g[0] * g[1];
            volatile int x = 0;
            std::vector<double> tl, te, tf;
            for (int r = 0; r < 201; ++r) {
                tl.push_back(orvbench::seconds(
                    [&] { orvcuda::launch(trivial_kf, g[0], g[1], (int*)nullptr); }));
                te.push_back(orvbench::seconds([&] {
#pragma omp parallel
                    { x = 1; }
                }));
                tf.push_back(orvbench::seconds([&] {
#pragma omp parallel for schedule(static)
                    for (int i = 0; i < iters; ++i)
                        if (i == 0) x = 1;
                }));
            }
            const double l = orvbench::median(tl), e = orvbench::median(te),
                         f = orvbench::median(tf);
            std::printf(
                "  %2d workers, %3d x %3d: %8.1f us  (%.2f x empty region, %.2f x parallel for)\n",
                w, g[0], g[1], l * 1e6, l / e, l / f);
        }
    }
    return 0;
}
