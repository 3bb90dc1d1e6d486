// Uniform and normal fills of 25,000,000 floats (256 x 512 threads) against a plain OpenMP loop
// computing the same values, and, where numpy is installed, against numpy's generators.
#include <rozizade3.hpp>

#include "bench_support.hpp"

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace orvcuda;

namespace {

// The same numbers as the fill: one seed per GPU thread, each thread walking its stride class.
template <class Draw>
void plain_fill(float* out, int n, int seed, int T, Draw draw) {
    std::vector<int> table(T);
    int s = seed;
    for (int j = 0; j < T; ++j) {
        s = (int)((unsigned)s + (unsigned)j + 1u);
        dpr32_nextseed(&s);
        table[j] = s;
    }
#pragma omp parallel for schedule(static)
    for (int t = 0; t < T; ++t) {
        int st = table[t];
        for (int i = t; i < n; i += T) out[i] = draw(&st);
    }
}

// Median seconds of numpy's float32 generator for n values, or a negative number.
double numpy_seconds(const char* call, int n) {
    char cmd[512];
    std::snprintf(
        cmd, sizeof cmd,
        "python3 -c \"import numpy as np, time; g = np.random.default_rng(1); "
        "t = []\nfor _ in range(7):\n s = time.perf_counter(); g.%s(%d, dtype=np.float32);"
        " t.append(time.perf_counter() - s)\nprint(sorted(t)[3])\" 2>/dev/null",
        call, n);
    FILE* p = popen(cmd, "r");
    if (p == nullptr) return -1;
    double s = -1;
    if (std::fscanf(p, "%lf", &s) != 1) s = -1;
    pclose(p);
    return s;
}

}  // namespace

int main(int, char** argv) {
    orvbench::same_wait_policy(argv);
    const int n = 25000000, B = orvcu_defnblocks, K = orvcu_defnthreads;
    float* d = nullptr;
    cudaMalloc(&d, sizeof(float) * n);
    std::vector<float> plain(n);
    std::printf("N = %d floats, %d x %d threads, %d OpenMP workers\n", n, B, K,
                omp_get_max_threads());
    int seed = 15;
    const double ru = orvbench::compare(
        "uniform fill", [&] { dbuff_rand_dpr32(d, n, &seed, B, K); },
        [&] { plain_fill(plain.data(), n, 15, B * K, [](int* s) { return dpr32_randf(s); }); });
    const double rn = orvbench::compare(
        "normal fill", [&] { dbuff_rand_dpr32n(d, n, &seed, B, K); },
        [&] { plain_fill(plain.data(), n, 15, B * K, [](int* s) { return dpr32_randnf(s); }); });
    (void)ru;
    (void)rn;
    const double nu = numpy_seconds("random", n), nn = numpy_seconds("standard_normal", n);
    if (nu > 0 && nn > 0) {
        std::vector<double> tu, tn;
        for (int r = 0; r < 7; ++r) {
            tu.push_back(orvbench::seconds([&] { dbuff_rand_dpr32(d, n, &seed, B, K); }));
            tn.push_back(orvbench::seconds([&] { dbuff_rand_dpr32n(d, n, &seed, B, K); }));
        }
        std::printf(
            "against numpy: uniform %.3f ms vs %.3f ms (ratio %.2f), normal %.3f ms vs"
            " %.3f ms (ratio %.2f)\n",
            orvbench::median(tu) * 1e3, nu * 1e3, orvbench::median(tu) / nu,
            orvbench::median(tn) * 1e3, nn * 1e3, orvbench::median(tn) / nn);
    } else {
        std::printf("numpy not found: no comparison with numpy\n");
    }
    cudaFree(d);
    return 0;
}
