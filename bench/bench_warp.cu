// Warp primitives against plain OpenMP loops doing the same arithmetic in the same process:
// (a) a warp-shuffle reduction of 2^24 floats (one element per thread, block 256, five
// __shfl_down_sync, one atomicAdd per warp) against reduction(+); (b) a converged __activemask()
// against a full-warp __syncwarp(), both as the only waits of a kernel, to show what converging
// costs next to the cheapest warp wait.
#include <rozizade3.hpp>

#include "bench_support.hpp"

#include <omp.h>

#include <cstdio>
#include <vector>

namespace {

ORVCU_KERNEL void warp_sum_kf(const float* in, int n, float* total) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    float v = i < n ? in[i] : 0.0f;
    for (int o = 16; o > 0; o /= 2) v += __shfl_down_sync(0xffffffffu, v, o);
    if (threadIdx.x % 32 == 0) atomicAdd(total, v);
}

ORVCU_KERNEL void active_kf(unsigned* out, int k) {
    unsigned x = 0;
    for (int j = 0; j < k; ++j) x += __activemask() + (unsigned)j;
    out[blockIdx.x * blockDim.x + threadIdx.x] = x;
}

ORVCU_KERNEL void syncwarp_kf(unsigned* out, int k) {
    unsigned x = 0;
    for (int j = 0; j < k; ++j) {
        __syncwarp(0xffffffffu);
        x += 0xffffffffu + (unsigned)j;
    }
    out[blockIdx.x * blockDim.x + threadIdx.x] = x;
}

}  // namespace

int main(int, char** argv) {
    orvbench::same_wait_policy(argv);
    const int n = 1 << 24;
    float *in = nullptr, *total = nullptr;
    cudaMalloc(&in, sizeof(float) * n);
    cudaMalloc(&total, sizeof(float));
    std::vector<float> host(n);
    for (int i = 0; i < n; ++i) host[i] = (float)(i % 7) * 0.25f;
    cudaMemcpy(in, host.data(), sizeof(float) * n, cudaMemcpyHostToDevice);
    const float* hin = host.data();
    float sink = 0.0f;
    orvbench::compare(
        "warp shfl sum",
        [&] {
            cudaMemset(total, 0, sizeof(float));
            orvcuda::launch(warp_sum_kf, n / 256, 256, (const float*)in, n, total);
            cudaDeviceSynchronize();
        },
        [&] {
            float s = 0.0f;
#pragma omp parallel for reduction(+ : s)
            for (int i = 0; i < n; ++i) s += hin[i];
            sink += s;
        },
        5);

    const int threads = 1 << 20, k = 8;
    unsigned* out = nullptr;
    cudaMalloc(&out, sizeof(unsigned) * threads);
    orvbench::compare(
        "activemask/sync",
        [&] {
            orvcuda::launch(active_kf, threads / 256, 256, out, k);
            cudaDeviceSynchronize();
        },
        [&] {
            orvcuda::launch(syncwarp_kf, threads / 256, 256, out, k);
            cudaDeviceSynchronize();
        },
        5);
    std::printf(
        "(activemask/sync: a converged __activemask() against __syncwarp(), both %d per "
        "thread; ratio 1 is one warp barrier each)\n",
        k);
    cudaFree(out);
    cudaFree(in);
    cudaFree(total);
    return sink == 12345.0f ? 1 : 0;
}
