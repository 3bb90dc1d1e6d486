// A caller's own kernels through plain launch, against OpenMP loops doing the same work:
// a per-thread grid-stride kernel (25,000,000 floats, 256 x 512), and a 256-bin histogram of
// 25,000,000 ints with atomicAdd on global memory against #pragma omp atomic.
#include <rozizade3.hpp>

#include "bench_support.hpp"

#include <omp.h>

#include <vector>

namespace {

ORVCU_KERNEL void scale_kf(const float* in, float* out, int n) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        out[i] = 2.0f * in[i] + 1.0f;
}

#if __has_include(<orvcu_cpu/atomics.hpp>)
#define ORVCU_BENCH_ATOMICS 1
ORVCU_KERNEL void histogram_kf(const int* v, int n, unsigned* bins) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        atomicAdd(&bins[v[i] & 255], 1u);
}
#endif

}  // namespace

int main(int, char** argv) {
    orvbench::same_wait_policy(argv);
    const int n = 25000000;
    float *in = nullptr, *out = nullptr;
    cudaMalloc(&in, sizeof(float) * n);
    cudaMalloc(&out, sizeof(float) * n);
    orvcuda::dbuff_setall(in, n, 1.5f, 256, 512);
    std::printf("N = %d, %d OpenMP workers\n", n, omp_get_max_threads());
    orvbench::compare(
        "per-thread", [&] { orvcuda::launch(scale_kf, 256, 512, (const float*)in, out, n); },
        [&] {
#pragma omp parallel for schedule(static)
            for (int i = 0; i < n; ++i) out[i] = 2.0f * in[i] + 1.0f;
        });
#if defined(ORVCU_BENCH_ATOMICS)
    int* v = nullptr;
    unsigned* bins = nullptr;
    cudaMalloc(&v, sizeof(int) * n);
    cudaMalloc(&bins, sizeof(unsigned) * 256);
    for (int i = 0; i < n; ++i) v[i] = (int)((unsigned)i * 2654435761u >> 7);
    orvbench::compare(
        "histogram",
        [&] {
            cudaMemset(bins, 0, sizeof(unsigned) * 256);
            orvcuda::launch(histogram_kf, 256, 512, (const int*)v, n, bins);
        },
        [&] {
            for (int b = 0; b < 256; ++b) bins[b] = 0;
#pragma omp parallel for schedule(static)
            for (int i = 0; i < n; ++i) {
#pragma omp atomic
                ++bins[v[i] & 255];
            }
        },
        7);
    cudaFree(v);
    cudaFree(bins);
#endif
    cudaFree(in);
    cudaFree(out);
    return 0;
}
