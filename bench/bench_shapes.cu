// Seven kernel shapes a caller writes, launched with <<< >>>, each against the OpenMP loop a
// caller would write instead, in the same process, at the worker count OMP_NUM_THREADS gives
// both teams (run it with 1 and with 5). Every pair's results are checked equal before it is
// timed. Ratios are library / OpenMP: below 1 the library is faster. Arguments: a word that the
// names of the shapes to run contain (all by default), and a factor for the repeats.
#include <cuda_runtime.h>

#include "bench_support.hpp"

#include <omp.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int n1 = 1 << 24;  // elements of the 1-D shapes

__global__ void saxpy_kf(int n, float a, const float* x, const float* y, float* out) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = a * x[i] + y[i];
}

__global__ void saxpy_stride_kf(int n, float a, const float* x, const float* y, float* out) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        out[i] = a * x[i] + y[i];
}

__global__ void tree_sum_kf(const int* in, int n, int* total) {
    __shared__ int partial[256];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    partial[t] = i < n ? in[i] : 0;
    __syncthreads();
    for (int s = blockDim.x / 2; s > 0; s /= 2) {
        if (t < s) partial[t] += partial[t + s];
        __syncthreads();
    }
    if (t == 0) atomicAdd(total, partial[0]);
}

__global__ void warp_sum_kf(const int* in, int n, int* total) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    int v = i < n ? in[i] : 0;
    for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(0xffffffffu, v, d);
    if (threadIdx.x % 32 == 0) atomicAdd(total, v);
}

constexpr int tile = 16;
__global__ void matmul_kf(const float* a, const float* b, float* c, int n) {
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

__global__ void histogram_kf(const unsigned* v, int n, unsigned* bins) {
    __shared__ unsigned local[256];
    for (int b = threadIdx.x; b < 256; b += blockDim.x) local[b] = 0;
    __syncthreads();
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        atomicAdd(&local[v[i] & 255u], 1u);
    __syncthreads();
    for (int b = threadIdx.x; b < 256; b += blockDim.x) atomicAdd(&bins[b], local[b]);
}

// out = centre + 0.1 * (sum of the four neighbours - 4 * centre); the border is copied.
__global__ void stencil_kf(const float* in, float* out, int n) {
    __shared__ float s[tile + 2][tile + 2];
    const int x = blockIdx.x * tile + threadIdx.x, y = blockIdx.y * tile + threadIdx.y;
    const int lx = threadIdx.x + 1, ly = threadIdx.y + 1;
    s[ly][lx] = in[y * n + x];
    if (threadIdx.x == 0 && x > 0) s[ly][0] = in[y * n + x - 1];
    if (threadIdx.x == tile - 1 && x < n - 1) s[ly][tile + 1] = in[y * n + x + 1];
    if (threadIdx.y == 0 && y > 0) s[0][lx] = in[(y - 1) * n + x];
    if (threadIdx.y == tile - 1 && y < n - 1) s[tile + 1][lx] = in[(y + 1) * n + x];
    __syncthreads();
    if (x == 0 || y == 0 || x == n - 1 || y == n - 1) {
        out[y * n + x] = s[ly][lx];
        return;
    }
    const float c = s[ly][lx];
    out[y * n + x] =
        c + 0.1f * (s[ly][lx - 1] + s[ly][lx + 1] + s[ly - 1][lx] + s[ly + 1][lx] - 4.0f * c);
}

__global__ void empty_kf() {}

// Each thread reads its right neighbour's value from dynamic shared memory.
__global__ void dynamic_shared_kf(const float* in, float* out, int n) {
    extern __shared__ float buf[];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    buf[t] = i < n ? in[i] : 0.0f;
    __syncthreads();
    if (i < n) out[i] = buf[(t + 1) % blockDim.x] - buf[t];
}

template <class T>
bool same(const std::vector<T>& a, const T* b) {
    return std::memcmp(a.data(), b, a.size() * sizeof(T)) == 0;
}

int failures = 0;
void check(const char* name, bool ok) {
    if (ok) return;
    std::printf("%-22s RESULTS DIFFER\n", name);
    ++failures;
}

double pause_then(const std::function<void()>& f) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return orvbench::seconds(f);
}

}  // namespace

int main(int argc, char** argv) {
    orvbench::same_wait_policy(argv);
    const char* only = argc > 1 ? argv[1] : "";
    auto want = [&](const char* name) { return std::strstr(name, only) != nullptr; };
    const int scale = argc > 2 ? std::atoi(argv[2]) : 1;
    const int reps = 5 * (scale > 0 ? scale : 1);

    float *x = nullptr, *y = nullptr, *out = nullptr;
    cudaMallocManaged(&x, sizeof(float) * n1);
    cudaMallocManaged(&y, sizeof(float) * n1);
    cudaMallocManaged(&out, sizeof(float) * n1);
    for (int i = 0; i < n1; ++i) x[i] = (float)(i % 1000) * 0.25f, y[i] = (float)(i % 7);
    int *iv = nullptr, *total = nullptr;
    unsigned *uv = nullptr, *bins = nullptr;
    cudaMallocManaged(&iv, sizeof(int) * n1);
    cudaMallocManaged(&uv, sizeof(unsigned) * n1);
    cudaMallocManaged(&total, sizeof(int));
    cudaMallocManaged(&bins, sizeof(unsigned) * 256);
    for (int i = 0; i < n1; ++i) iv[i] = i % 5 - 2, uv[i] = (unsigned)i * 2654435761u >> 9;

    const int m = 1024;
    float *a = nullptr, *b = nullptr, *c = nullptr;
    cudaMallocManaged(&a, sizeof(float) * m * m);
    cudaMallocManaged(&b, sizeof(float) * m * m);
    cudaMallocManaged(&c, sizeof(float) * m * m);
    for (int i = 0; i < m * m; ++i) a[i] = (float)(i % 7), b[i] = (float)(i % 5);

    const int g = 2048, steps = 10;
    float *s0 = nullptr, *s1 = nullptr;
    cudaMallocManaged(&s0, sizeof(float) * g * g);
    cudaMallocManaged(&s1, sizeof(float) * g * g);
    std::vector<float> grid0((std::size_t)g * g);
    for (int i = 0; i < g * g; ++i) grid0[i] = (float)((i * 37) % 101);

    std::vector<float> ref_f(n1), ref_m((std::size_t)m * m), ref_s((std::size_t)g * g);
    std::vector<float> tmp_s((std::size_t)g * g);

    const float alpha = 1.5f;
    auto omp_saxpy = [&] {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n1; ++i) ref_f[i] = alpha * x[i] + y[i];
    };
    int omp_total = 0;
    auto omp_sum = [&] {
        int s = 0;
#pragma omp parallel for schedule(static) reduction(+ : s)
        for (int i = 0; i < n1; ++i) s += iv[i];
        omp_total = s;
    };
    auto omp_matmul = [&] {
        float* pc = ref_m.data();
#pragma omp parallel for schedule(static)
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) pc[i * m + j] = 0.0f;
            for (int k = 0; k < m; ++k) {
                const float aik = a[i * m + k];
                for (int j = 0; j < m; ++j) pc[i * m + j] += aik * b[k * m + j];
            }
        }
    };
    // Blocked over columns, so the panel of b a row block walks stays in the second-level
    // cache; every element still sums over k in order, so the bits match the kernel's.
    auto omp_matmul_blocked = [&] {
        constexpr int rows = 64, cols = 256;
        float* pc = ref_m.data();
#pragma omp parallel for collapse(2) schedule(static)
        for (int ib = 0; ib < m; ib += rows)
            for (int jb = 0; jb < m; jb += cols)
                for (int i = ib; i < ib + rows; ++i) {
                    for (int j = jb; j < jb + cols; ++j) pc[i * m + j] = 0.0f;
                    for (int k = 0; k < m; ++k) {
                        const float aik = a[i * m + k];
                        for (int j = jb; j < jb + cols; ++j) pc[i * m + j] += aik * b[k * m + j];
                    }
                }
    };
    std::vector<unsigned> omp_bins(256);
    auto omp_histogram = [&] {
        for (unsigned& v : omp_bins) v = 0;
#pragma omp parallel
        {
            unsigned local[256] = {};
#pragma omp for schedule(static)
            for (int i = 0; i < n1; ++i) ++local[uv[i] & 255u];
            for (int k = 0; k < 256; ++k) {
#pragma omp atomic
                omp_bins[k] += local[k];
            }
        }
    };
    auto omp_stencil = [&] {
        std::copy(grid0.begin(), grid0.end(), ref_s.begin());
        float* src = ref_s.data();
        float* dst = tmp_s.data();
        for (int st = 0; st < steps; ++st) {
#pragma omp parallel for schedule(static)
            for (int yy = 0; yy < g; ++yy)
                for (int xx = 0; xx < g; ++xx) {
                    const float cc = src[yy * g + xx];
                    if (xx == 0 || yy == 0 || xx == g - 1 || yy == g - 1) {
                        dst[yy * g + xx] = cc;
                        continue;
                    }
                    dst[yy * g + xx] =
                        cc + 0.1f * (src[yy * g + xx - 1] + src[yy * g + xx + 1] +
                                     src[(yy - 1) * g + xx] + src[(yy + 1) * g + xx] - 4.0f * cc);
                }
            std::swap(src, dst);
        }
        if (src != ref_s.data()) std::copy(tmp_s.begin(), tmp_s.end(), ref_s.begin());
    };
    auto omp_neighbour = [&] {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n1; ++i) {
            const int base = i - i % 256, t = i % 256, r = base + (t + 1) % 256;
            ref_f[i] = (r < n1 ? x[r] : 0.0f) - x[i];
        }
    };

    {
        const int workers = omp_get_max_threads();
        std::printf("-- %d workers (library / OpenMP; below 1 the library is faster)\n", workers);

        auto lib_saxpy = [&] {
            saxpy_kf<<<(n1 + 255) / 256, 256>>>(n1, alpha, x, y, out);
            cudaDeviceSynchronize();
        };
        if (want("saxpy 1/thread")) {
            lib_saxpy(), omp_saxpy();
            check("saxpy", same(ref_f, out));
            orvbench::compare("saxpy 1/thread", lib_saxpy, omp_saxpy, reps);
        }

        if (want("saxpy stride")) omp_saxpy();
        for (int blocks : {64 * workers, 64 * workers + 1}) {
            if (!want("saxpy stride")) break;
            auto lib = [&] {
                saxpy_stride_kf<<<blocks, 256>>>(n1, alpha, x, y, out);
                cudaDeviceSynchronize();
            };
            std::memset(out, 0, sizeof(float) * n1);
            lib();
            check("saxpy grid-stride", same(ref_f, out));
            char name[40];
            std::snprintf(name, sizeof name, "saxpy stride %d", blocks);
            orvbench::compare(name, lib, omp_saxpy, reps);
        }

        auto lib_tree = [&] {
            *total = 0;
            tree_sum_kf<<<(n1 + 255) / 256, 256>>>(iv, n1, total);
            cudaDeviceSynchronize();
        };
        if (want("tree reduction")) {
            lib_tree(), omp_sum();
            check("tree reduction", *total == omp_total);
            orvbench::compare("tree reduction", lib_tree, omp_sum, reps);
        }

        auto lib_warp = [&] {
            *total = 0;
            warp_sum_kf<<<(n1 + 255) / 256, 256>>>(iv, n1, total);
            cudaDeviceSynchronize();
        };
        if (want("warp reduction")) {
            lib_warp(), omp_sum();
            check("warp reduction", *total == omp_total);
            orvbench::compare("warp reduction", lib_warp, omp_sum, reps > 3 ? 3 : reps);
        }

        auto lib_matmul = [&] {
            matmul_kf<<<dim3(m / tile, m / tile), dim3(tile, tile)>>>(a, b, c, m);
            cudaDeviceSynchronize();
        };
        if (want("matmul 16x16 1024")) {
            lib_matmul(), omp_matmul();
            check("tiled matmul", same(ref_m, c));
            orvbench::compare("matmul 16x16 1024", lib_matmul, omp_matmul, 3);
        }
        if (want("matmul vs blocked")) {
            lib_matmul(), omp_matmul_blocked();
            check("tiled matmul, blocked baseline", same(ref_m, c));
            orvbench::compare("matmul vs blocked", lib_matmul, omp_matmul_blocked, 3);
        }

        auto lib_histogram = [&] {
            std::memset(bins, 0, sizeof(unsigned) * 256);
            histogram_kf<<<64 * workers + 1, 256>>>(uv, n1, bins);
            cudaDeviceSynchronize();
        };
        if (want("shared histogram")) {
            lib_histogram(), omp_histogram();
            check("histogram", std::memcmp(bins, omp_bins.data(), sizeof(unsigned) * 256) == 0);
            orvbench::compare("shared histogram", lib_histogram, omp_histogram, reps);
        }

        auto lib_stencil = [&] {
            std::copy(grid0.begin(), grid0.end(), s0);
            float* src = s0;
            float* dst = s1;
            for (int st = 0; st < steps; ++st) {
                stencil_kf<<<dim3(g / tile, g / tile), dim3(tile, tile)>>>(src, dst, g);
                std::swap(src, dst);
            }
            cudaDeviceSynchronize();
            if (src != s0) std::memcpy(s0, src, sizeof(float) * g * g);
        };
        if (want("stencil 2048 x10")) {
            lib_stencil(), omp_stencil();
            check("stencil", same(ref_s, s0));
            orvbench::compare("stencil 2048 x10", lib_stencil, omp_stencil, 3);
        }

        auto lib_dyn = [&] {
            dynamic_shared_kf<<<(n1 + 255) / 256, 256, 1024>>>(x, out, n1);
            cudaDeviceSynchronize();
        };
        if (want("dyn shared+barrier")) {
            lib_dyn(), omp_neighbour();
            check("dynamic shared", same(ref_f, out));
            orvbench::compare("dyn shared+barrier", lib_dyn, omp_neighbour, reps);
        }

        // Launch costs: back to back (1 x 1), and a grid of one block per worker after a pause
        // of 200 us against an OpenMP region after the same pause.
        if (want("launch")) {
            const int launches = 20000;
            const double empty = orvbench::seconds([&] {
                for (int k = 0; k < launches; ++k) empty_kf<<<1, 1>>>();
                cudaDeviceSynchronize();
            });
            std::printf("%-22s %.3f us per launch\n", "empty launch 1x1", empty / launches * 1e6);
            std::vector<double> tl, tb;
            for (int r = 0; r < 20; ++r) {
                tl.push_back(pause_then([&] {
                    empty_kf<<<workers, 1>>>();
                    cudaDeviceSynchronize();
                }));
                tb.push_back(pause_then([&] {
#pragma omp parallel
                    {
                        volatile int k = omp_get_thread_num();
                        (void)k;
                    }
                }));
            }
            const double ml = orvbench::median(tl), mb = orvbench::median(tb);
            std::printf("%-22s library %8.3f us  baseline %8.3f us  ratio %.2f\n",
                        "launch after pause", ml * 1e6, mb * 1e6, ml / mb);
        }
    }
    cudaFree(x), cudaFree(y), cudaFree(out), cudaFree(iv), cudaFree(uv), cudaFree(total);
    cudaFree(bins), cudaFree(a), cudaFree(b), cudaFree(c), cudaFree(s0), cudaFree(s1);
    if (failures != 0) std::printf("%d shapes gave different results\n", failures);
    return failures == 0 ? 0 : 1;
}
