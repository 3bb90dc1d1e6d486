// Blocks that cooperate, against plain OpenMP loops doing the same arithmetic in the same
// process: (a) a grid-stride block reduction of 25,000,000 floats (256 x 256, shared tree, one
// atomicAdd per block) against reduction(+); (b) the one-element-per-thread form (97,657 blocks
// of 256), all barriers and no work; (c) a 16 x 16-tiled product of 1024 x 1024 floats against
// the i-j-k loop nest; (d) the cost of one barrier per GPU thread.
#include <rozizade3.hpp>

#include "bench_support.hpp"

#include <omp.h>

#include <cstring>
#include <vector>

namespace {

ORVCU_KERNEL void stride_sum_kf(const float* in, int n, float* total) {
    __shared__ float partial[256];
    const int t = threadIdx.x;
    float acc = 0.0f;
    for (int i = blockIdx.x * blockDim.x + t; i < n; i += blockDim.x * gridDim.x) acc += in[i];
    partial[t] = acc;
    __syncthreads();
    for (int s = blockDim.x / 2; s > 0; s /= 2) {
        if (t < s) partial[t] += partial[t + s];
        __syncthreads();
    }
    if (t == 0) atomicAdd(total, partial[0]);
}

ORVCU_KERNEL void element_sum_kf(const float* in, int n, float* total) {
    __shared__ float partial[256];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    partial[t] = i < n ? in[i] : 0.0f;
    __syncthreads();
    for (int s = blockDim.x / 2; s > 0; s /= 2) {
        if (t < s) partial[t] += partial[t + s];
        __syncthreads();
    }
    if (t == 0) atomicAdd(total, partial[0]);
}

constexpr int tile = 16;
ORVCU_KERNEL void matmul_kf(const float* a, const float* b, float* c, int n) {
    __shared__ float as[tile][tile];
    __shared__ float bs[tile][tile];
    const int row = blockIdx.y * tile + threadIdx.y, col = blockIdx.x * tile + threadIdx.x;
    float acc = 0.0f;
    for (int p = 0; p < n / tile; ++p) {
        as[threadIdx.y][threadIdx.x] = a[row * n + p * tile + threadIdx.x];
        bs[threadIdx.y][threadIdx.x] = b[(p * tile + threadIdx.y) * n + col];
        __syncthreads();
        for (int q = 0; q < tile; ++q) acc += as[threadIdx.y][q] * bs[q][threadIdx.x];
        __syncthreads();
    }
    c[row * n + col] = acc;
}

ORVCU_KERNEL void barriers_kf(int* out, int k) {
    int x = threadIdx.x;
    for (int j = 0; j < k; ++j) {
        x += j;
        __syncthreads();
    }
    out[blockIdx.x * blockDim.x + threadIdx.x] = x;
}

ORVCU_KERNEL void no_barrier_kf(int* out, int k) {
    int x = threadIdx.x;
    for (int j = 0; j < k; ++j) x += j;
    out[blockIdx.x * blockDim.x + threadIdx.x] = x;
}

}  // namespace

int main(int argc, char** argv) {
    orvbench::same_wait_policy(argv);
    // "d" as the argument: the barrier costs alone.
    const bool all = argc < 2 || std::strcmp(argv[1], "d") != 0;
    const int n = 25000000;
    float *in = nullptr, *total = nullptr;
    cudaMalloc(&in, sizeof(float) * n);
    cudaMalloc(&total, sizeof(float));
    orvcuda::dbuff_setall(in, n, 0.5f, 256, 512);
    std::printf("%d OpenMP workers\n", omp_get_max_threads());
    volatile float sink = 0;
    auto omp_sum = [&] {
        float s = 0.0f;
#pragma omp parallel for schedule(static) reduction(+ : s)
        for (int i = 0; i < n; ++i) s += in[i];
        sink = s;
    };
    if (all) {
        orvbench::compare(
            "(a) stride sum",
            [&] {
                *total = 0.0f;
                orvcuda::launch(stride_sum_kf, 256, 256, (const float*)in, n, total);
            },
            omp_sum);
        orvbench::compare(
            "(b) element sum",
            [&] {
                *total = 0.0f;
                orvcuda::launch(element_sum_kf, (n + 255) / 256, 256, (const float*)in, n, total);
            },
            omp_sum, 7);
    }

    const int m = 1024;
    std::vector<float> a(m * m), b(m * m), c(m * m);
    for (int i = 0; i < m * m; ++i) a[i] = (float)(i % 7), b[i] = (float)(i % 5);
    float *da = nullptr, *db = nullptr, *dc = nullptr;
    cudaMalloc(&da, sizeof(float) * m * m);
    cudaMalloc(&db, sizeof(float) * m * m);
    cudaMalloc(&dc, sizeof(float) * m * m);
    cudaMemcpy(da, a.data(), sizeof(float) * m * m, cudaMemcpyHostToDevice);
    cudaMemcpy(db, b.data(), sizeof(float) * m * m, cudaMemcpyHostToDevice);
    if (all)
        orvbench::compare(
            "(c) matmul 1024",
            [&] {
                orvcuda::launch(matmul_kf, dim3(m / tile, m / tile), dim3(tile, tile),
                                (const float*)da, (const float*)db, dc, m);
            },
            [&] {
                const float* pa = a.data();
                const float* pb = b.data();
                float* pc = c.data();
#pragma omp parallel for schedule(static)
                for (int i = 0; i < m; ++i)
                    for (int j = 0; j < m; ++j) {
                        float acc = 0.0f;
                        for (int k = 0; k < m; ++k) acc += pa[i * m + k] * pb[k * m + j];
                        pc[i * m + j] = acc;
                    }
            },
            5);

    // (d) 4096 blocks of 256 threads, k barriers each; the same kernel without them. Then the
    // first barrier alone (k = 1 against k = 0: the same kernel, no thread waiting) and each
    // later one ((k = 64 against k = 1) / 63). On fibers only with ROZIZADE3_CPU_FIBERS=1 (the
    // driver compiles these kernels into region loops).
    const int blocks = 4096, threads = 256, k = 64;
    int* out = nullptr;
    cudaMalloc(&out, sizeof(int) * blocks * threads);
    auto timed = [&](auto kernel, int barriers) {
        std::vector<double> t;
        for (int r = 0; r < 5; ++r)
            t.push_back(orvbench::seconds(
                [&] { orvcuda::launch(kernel, blocks, threads, out, barriers); }));
        return orvbench::median(t);
    };
    const double with = timed(barriers_kf, k), without = timed(no_barrier_kf, k);
    const double thread_ns = 1e9 * omp_get_max_threads() / ((double)blocks * threads);
    const double per = (with - without) / k * thread_ns;
    std::printf("(d) one barrier per GPU thread: %.1f ns of one worker's time\n", per);
    const double none = timed(barriers_kf, 0), one = timed(barriers_kf, 1);
    std::printf("(d) a thread's first barrier in a block %.1f ns, each later one %.1f ns\n",
                (one - none) * thread_ns, (with - one) / (k - 1) * thread_ns);

    cudaFree(out);
    cudaFree(da);
    cudaFree(db);
    cudaFree(dc);
    cudaFree(in);
    cudaFree(total);
    return 0;
}
