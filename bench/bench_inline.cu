// The common block sum written with __device__ helpers (a warp's shuffles, the warps' sums
// through shared memory), inlined into its kernel by the block compiler: region loops and fibers
// against an OpenMP loop that sums each block's elements, in the same process. Its two-step
// form sums the warps' sums in the first warp alone (`if (w == 0)`).
//   OMP_NUM_THREADS=1 build/bench/bench_inline; OMP_NUM_THREADS=5 build/bench/bench_inline
#include <omp.h>

#include <cstdio>
#include <vector>

#include "bench_support.hpp"

constexpr int threads = 256;

__device__ float warp_sum(float v) {
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(0xffffffffu, v, d);
    return v;
}

__device__ float block_sum(float v) {
    __shared__ float s[32];
    const int lane = threadIdx.x % 32, w = threadIdx.x / 32;
    v = warp_sum(v);
    if (lane == 0) s[w] = v;
    __syncthreads();
    v = threadIdx.x < blockDim.x / 32 ? s[lane] : 0.0f;
    v = warp_sum(v);
    return v;
}

__global__ void block_sums(const float* in, float* out) {
    float v = in[blockIdx.x * blockDim.x + threadIdx.x];
    v = block_sum(v);
    if (threadIdx.x == 0) out[blockIdx.x] = v;
}

__global__ void two_step_sums(const float* in, float* out) {
    __shared__ float part[32];
    const int lane = threadIdx.x % 32, w = threadIdx.x / 32;
    float v = in[blockIdx.x * blockDim.x + threadIdx.x];
    v = warp_sum(v);
    if (lane == 0) part[w] = v;
    __syncthreads();
    if (w == 0) {
        v = threadIdx.x < blockDim.x / 32 ? part[lane] : 0.0f;
        v = warp_sum(v);
        if (lane == 0) out[blockIdx.x] = v;
    }
}

int main(int, char** argv) {
    orvbench::same_wait_policy(argv);
    std::printf(
        "%d OpenMP workers; region kernels: %s, two-step %s\n", omp_get_max_threads(),
        orvcuda::cpurt::detail::is_region_kernel((const void*)&block_sums) ? "yes" : "no",
        orvcuda::cpurt::detail::is_region_kernel((const void*)&two_step_sums) ? "yes" : "no");
    const int n = 1 << 23, blocks = n / threads;
    std::vector<float> h(n), partial(blocks);
    for (int i = 0; i < n; ++i) h[i] = (float)(i % 1000) * 0.001f;
    float *d_in = nullptr, *d_out = nullptr;
    cudaMalloc(&d_in, n * sizeof(float));
    cudaMalloc(&d_out, blocks * sizeof(float));
    cudaMemcpy(d_in, h.data(), n * sizeof(float), cudaMemcpyHostToDevice);
    auto omp_sums = [&] {
        const float* in = h.data();
#pragma omp parallel for schedule(static)
        for (int b = 0; b < blocks; ++b) {
            float s = 0.0f;
            for (int i = b * threads; i < (b + 1) * threads; ++i) s += in[i];
            partial[b] = s;
        }
    };
    auto sums = [&] {
        block_sums<<<blocks, threads>>>(d_in, d_out);
        cudaDeviceSynchronize();
    };
    auto two_step = [&] {
        two_step_sums<<<blocks, threads>>>(d_in, d_out);
        cudaDeviceSynchronize();
    };
    orvbench::compare("block sum regions", sums, omp_sums);
    orvbench::compare("two-step block sum regions", two_step, omp_sums);
    orvcuda::cpurt::detail::set_region_kernels_enabled(false);
    orvbench::compare("block sum fibers", sums, omp_sums, 3);
    orvbench::compare("two-step block sum fibers", two_step, omp_sums, 3);
    orvcuda::cpurt::detail::set_region_kernels_enabled(true);
    cudaFree(d_in);
    cudaFree(d_out);
    return 0;
}
