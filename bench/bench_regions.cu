// Kernels with barriers as region loops, against the fiber path and a plain OpenMP loop doing
// the same work in the same process: a block tree reduction, a 16 x 16 tiled matrix product
// (against a blocked OpenMP product) and a shared-tile stencil.
//   OMP_NUM_THREADS=1 build/bench/bench_regions; OMP_NUM_THREADS=5 build/bench/bench_regions
#include <omp.h>

#include <cstdio>
#include <vector>

#include "bench_support.hpp"

constexpr int threads = 256;
constexpr int tile = 16;

__global__ void tree_reduce(const float* in, float* out, int n) {
    __shared__ float s[threads];
    const unsigned t = threadIdx.x;
    const unsigned i = blockIdx.x * blockDim.x * 2 + t;
    float v = 0.0f;
    if (i < (unsigned)n) v = in[i];
    if (i + blockDim.x < (unsigned)n) v += in[i + blockDim.x];
    s[t] = v;
    __syncthreads();
    for (unsigned k = blockDim.x / 2; k > 0; k >>= 1) {
        if (t < k) s[t] += s[t + k];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = s[0];
}

__global__ void tiled_matmul(const float* a, const float* b, float* c, int n) {
    __shared__ float ta[tile][tile];
    __shared__ float tb[tile][tile];
    const int row = blockIdx.y * tile + threadIdx.y;
    const int col = blockIdx.x * tile + threadIdx.x;
    float sum = 0.0f;
    for (int k0 = 0; k0 < n; k0 += tile) {
        ta[threadIdx.y][threadIdx.x] = a[row * n + k0 + threadIdx.x];
        tb[threadIdx.y][threadIdx.x] = b[(k0 + threadIdx.y) * n + col];
        __syncthreads();
        for (int k = 0; k < tile; ++k) sum += ta[threadIdx.y][k] * tb[k][threadIdx.x];
        __syncthreads();
    }
    c[row * n + col] = sum;
}

__global__ void stencil(const float* in, float* out, int n) {
    __shared__ float s[threads + 2];
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int l = threadIdx.x + 1;
    s[l] = in[i];
    if (threadIdx.x == 0) s[0] = i > 0 ? in[i - 1] : 0.0f;
    if (threadIdx.x == blockDim.x - 1) s[l + 1] = i + 1 < n ? in[i + 1] : 0.0f;
    __syncthreads();
    out[i] = 0.25f * s[l - 1] + 0.5f * s[l] + 0.25f * s[l + 1];
}

int main(int, char** argv) {
    orvbench::same_wait_policy(argv);
    std::printf("%d OpenMP workers; region kernels: %s\n", omp_get_max_threads(),
                orvcuda::cpurt::detail::is_region_kernel((const void*)&tree_reduce) ? "yes" : "no");
    auto fibers = [](bool on) { orvcuda::cpurt::detail::set_region_kernels_enabled(!on); };

    // -- Tree reduction: one partial sum per block of 512 elements --
    const int n = 1 << 23, blocks = n / (2 * threads);
    std::vector<float> h(n);
    for (int i = 0; i < n; ++i) h[i] = (float)(i % 1000) * 0.001f;
    float *d_in = nullptr, *d_out = nullptr;
    cudaMalloc(&d_in, n * sizeof(float));
    cudaMalloc(&d_out, n * sizeof(float));
    cudaMemcpy(d_in, h.data(), n * sizeof(float), cudaMemcpyHostToDevice);
    std::vector<float> partial(blocks);
    auto omp_reduce = [&] {
        const float* in = h.data();
#pragma omp parallel for schedule(static)
        for (int b = 0; b < blocks; ++b) {
            float s = 0.0f;
            for (int i = b * 2 * threads; i < (b + 1) * 2 * threads; ++i) s += in[i];
            partial[b] = s;
        }
    };
    auto reduce = [&] {
        tree_reduce<<<blocks, threads>>>(d_in, d_out, n);
        cudaDeviceSynchronize();
    };
    orvbench::compare("reduce regions", reduce, omp_reduce);
    fibers(true);
    orvbench::compare("reduce fibers", reduce, omp_reduce, 5);
    fibers(false);

    // -- Tiled product of 512 x 512 matrices --
    const int m = 512;
    std::vector<float> a(m * m), b(m * m), c(m * m);
    for (int i = 0; i < m * m; ++i) a[i] = (float)(i % 7) * 0.5f, b[i] = (float)(i % 5) * 0.25f;
    float *da = nullptr, *db = nullptr, *dc = nullptr;
    cudaMalloc(&da, m * m * sizeof(float));
    cudaMalloc(&db, m * m * sizeof(float));
    cudaMalloc(&dc, m * m * sizeof(float));
    cudaMemcpy(da, a.data(), m * m * sizeof(float), cudaMemcpyHostToDevice);
    cudaMemcpy(db, b.data(), m * m * sizeof(float), cudaMemcpyHostToDevice);
    auto omp_matmul = [&] {
        const float *pa = a.data(), *pb = b.data();
        float* pc = c.data();
#pragma omp parallel for schedule(static)
        for (int i0 = 0; i0 < m; i0 += tile) {
            for (int i = i0; i < i0 + tile; ++i)
                for (int j = 0; j < m; ++j) pc[i * m + j] = 0.0f;
            for (int k0 = 0; k0 < m; k0 += tile)
                for (int i = i0; i < i0 + tile; ++i)
                    for (int k = k0; k < k0 + tile; ++k) {
                        const float x = pa[i * m + k];
                        for (int j = 0; j < m; ++j) pc[i * m + j] += x * pb[k * m + j];
                    }
        }
    };
    auto matmul = [&] {
        tiled_matmul<<<dim3(m / tile, m / tile), dim3(tile, tile)>>>(da, db, dc, m);
        cudaDeviceSynchronize();
    };
    orvbench::compare("matmul regions", matmul, omp_matmul, 7);
    fibers(true);
    orvbench::compare("matmul fibers", matmul, omp_matmul, 3);
    fibers(false);

    // -- Stencil --
    std::vector<float> so(n);
    auto omp_stencil = [&] {
        const float* in = h.data();
        float* out = so.data();
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) {
            const float l = i > 0 ? in[i - 1] : 0.0f, r = i + 1 < n ? in[i + 1] : 0.0f;
            out[i] = 0.25f * l + 0.5f * in[i] + 0.25f * r;
        }
    };
    auto st = [&] {
        stencil<<<n / threads, threads>>>(d_in, d_out, n);
        cudaDeviceSynchronize();
    };
    orvbench::compare("stencil regions", st, omp_stencil);
    fibers(true);
    orvbench::compare("stencil fibers", st, omp_stencil, 5);
    fibers(false);
    cudaFree(d_in);
    cudaFree(d_out);
    cudaFree(da);
    cudaFree(db);
    cudaFree(dc);
    return 0;
}
