// dbuff_setall, dbuff_sum and dbuff_minmax on 25,000,000 floats against OpenMP loops.
#include <rozizade3.hpp>

#include "bench_support.hpp"

#include <omp.h>

#include <vector>

using namespace orvcuda;

int main(int, char** argv) {
    orvbench::same_wait_policy(argv);
    const int n = 25000000;
    float* d = nullptr;
    cudaMalloc(&d, sizeof(float) * n);
    dbuff_setall(d, n, 1.0f, orvcu_defnblocks, orvcu_defnthreads);
    std::printf("N = %d floats, %d OpenMP workers\n", n, omp_get_max_threads());
    volatile float sink = 0;

    orvbench::compare(
        "dbuff_setall", [&] { dbuff_setall(d, n, 2.0f, orvcu_defnblocks, orvcu_defnthreads); },
        [&] {
#pragma omp parallel for schedule(static)
            for (int i = 0; i < n; ++i) d[i] = 2.0f;
        });
    orvbench::compare(
        "dbuff_sum", [&] { sink = dbuff_sum(d, n); },
        [&] {
            float s = 0.0f;
#pragma omp parallel for schedule(static) reduction(+ : s)
            for (int i = 0; i < n; ++i) s += d[i];
            sink = s;
        });
    orvbench::compare(
        "dbuff_minmax",
        [&] {
            float mn, mx;
            dbuff_minmax(d, n, &mn, &mx);
            sink = mn + mx;
        },
        [&] {
            float mn = d[0], mx = d[0];
#pragma omp parallel for schedule(static) reduction(min : mn) reduction(max : mx)
            for (int i = 0; i < n; ++i) {
                mn = d[i] < mn ? d[i] : mn;
                mx = d[i] > mx ? d[i] : mx;
            }
            sink = mn + mx;
        });
    cudaFree(d);
    return 0;
}
