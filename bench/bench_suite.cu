// Five barrier-heavy programs as CUDA programs are commonly written (shared-memory tiles, loops
// over a tile with __syncthreads() inside, thread-dependent ifs between barriers, 2-D blocks,
// #define'd block sizes, helper __device__ functions, several kernels a program, host loops of
// launches): LU decomposition, a thermal stencil, back-propagation, Needleman-Wunsch alignment
// and speckle-reducing anisotropic diffusion. Each runs against its OpenMP version in the same
// process at the worker count OMP_NUM_THREADS gives both teams, results checked equal bit for
// bit first; then on the fiber path, to compare. Ratios are library / OpenMP. The path each
// kernel takes is printed (`rozizade3-cxx -v` says why at compile time).
//   OMP_NUM_THREADS=1 build/bench/bench_suite; OMP_NUM_THREADS=5 build/bench/bench_suite
// Arguments: a word that the names of the programs to run contain (all by default), and
// "nofibers" to leave out the fiber path.
#include <cuda_runtime.h>

#include "bench_support.hpp"
#include "bench_suite_openmp.hpp"

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// -- LU decomposition: the diagonal tile, its perimeter, the trailing tiles --
#define LUD_BS 16

__global__ void lud_diagonal(float* m, int dim, int offset) {
    __shared__ float t[LUD_BS][LUD_BS];
    int r, k, c;
    for (r = 0; r < LUD_BS; r++) t[r][threadIdx.x] = m[(offset + r) * dim + offset + threadIdx.x];
    __syncthreads();
    for (k = 0; k < LUD_BS - 1; k++) {
        if ((int)threadIdx.x > k) t[threadIdx.x][k] /= t[k][k];
        __syncthreads();
        if ((int)threadIdx.x > k)
            for (c = k + 1; c < LUD_BS; c++) t[threadIdx.x][c] -= t[threadIdx.x][k] * t[k][c];
        __syncthreads();
    }
    for (r = 0; r < LUD_BS; r++) m[(offset + r) * dim + offset + threadIdx.x] = t[r][threadIdx.x];
}

// Threads 0..15 solve a column of the tile right of the diagonal, 16..31 a row of the one below.
__global__ void lud_perimeter(float* m, int dim, int offset) {
    __shared__ float dia[LUD_BS][LUD_BS];
    __shared__ float row[LUD_BS][LUD_BS];
    __shared__ float col[LUD_BS][LUD_BS];
    int r, k;
    const int far = offset + (blockIdx.x + 1) * LUD_BS;
    if (threadIdx.x < LUD_BS) {
        for (r = 0; r < LUD_BS; r++) {
            dia[r][threadIdx.x] = m[(offset + r) * dim + offset + threadIdx.x];
            row[r][threadIdx.x] = m[(offset + r) * dim + far + threadIdx.x];
        }
    } else {
        const int x = threadIdx.x - LUD_BS;
        for (r = 0; r < LUD_BS; r++) col[r][x] = m[(far + r) * dim + offset + x];
    }
    __syncthreads();
    if (threadIdx.x < LUD_BS) {
        const int x = threadIdx.x;
        for (r = 1; r < LUD_BS; r++)
            for (k = 0; k < r; k++) row[r][x] -= dia[r][k] * row[k][x];
    } else {
        const int y = threadIdx.x - LUD_BS;
        for (r = 0; r < LUD_BS; r++) {
            for (k = 0; k < r; k++) col[y][r] -= col[y][k] * dia[k][r];
            col[y][r] /= dia[r][r];
        }
    }
    __syncthreads();
    if (threadIdx.x < LUD_BS) {
        for (r = 1; r < LUD_BS; r++)
            m[(offset + r) * dim + far + threadIdx.x] = row[r][threadIdx.x];
    } else {
        const int x = threadIdx.x - LUD_BS;
        for (r = 0; r < LUD_BS; r++) m[(far + r) * dim + offset + x] = col[r][x];
    }
}

__global__ void lud_internal(float* m, int dim, int offset) {
    __shared__ float row[LUD_BS][LUD_BS];
    __shared__ float col[LUD_BS][LUD_BS];
    const int tx = threadIdx.x, ty = threadIdx.y;
    const int gr = offset + (blockIdx.y + 1) * LUD_BS, gc = offset + (blockIdx.x + 1) * LUD_BS;
    row[ty][tx] = m[(offset + ty) * dim + gc + tx];
    col[ty][tx] = m[(gr + ty) * dim + offset + tx];
    __syncthreads();
    float sum = 0;
    for (int k = 0; k < LUD_BS; k++) sum += col[ty][k] * row[k][tx];
    m[(gr + ty) * dim + gc + tx] -= sum;
}

void lud_cuda(float* m, int dim) {
    int offset;
    for (offset = 0; offset < dim - LUD_BS; offset += LUD_BS) {
        const int rest = (dim - offset) / LUD_BS - 1;
        lud_diagonal<<<1, LUD_BS>>>(m, dim, offset);
        lud_perimeter<<<rest, 2 * LUD_BS>>>(m, dim, offset);
        lud_internal<<<dim3(rest, rest), dim3(LUD_BS, LUD_BS)>>>(m, dim, offset);
    }
    lud_diagonal<<<1, LUD_BS>>>(m, dim, offset);
}

// -- Thermal stencil: `steps` steps a launch in a shared tile that shrinks by one each step --
#define HS_BS 16
#define IN_RANGE(x, lo, hi) ((x) >= (lo) && (x) <= (hi))

__global__ void hotspot_pyramid(const float* power, const float* src, float* dst, int rows,
                                int cols, int steps, suite::hotspot_coeffs k) {
    __shared__ float t_in[HS_BS][HS_BS];
    __shared__ float p_in[HS_BS][HS_BS];
    __shared__ float t_out[HS_BS][HS_BS];
    const int small = HS_BS - 2 * steps;
    const int tx = threadIdx.x, ty = threadIdx.y;
    const int x0 = small * blockIdx.x - steps, y0 = small * blockIdx.y - steps;
    const int gx = x0 + tx, gy = y0 + ty;
    // The part of the tile inside the grid, in tile coordinates.
    const int lo_x = x0 < 0 ? -x0 : 0, hi_x = x0 + HS_BS > cols ? cols - 1 - x0 : HS_BS - 1;
    const int lo_y = y0 < 0 ? -y0 : 0, hi_y = y0 + HS_BS > rows ? rows - 1 - y0 : HS_BS - 1;
    if (IN_RANGE(gx, 0, cols - 1) && IN_RANGE(gy, 0, rows - 1)) {
        t_in[ty][tx] = src[gy * cols + gx];
        p_in[ty][tx] = power[gy * cols + gx];
    }
    __syncthreads();
    bool computed = false;
    for (int i = 0; i < steps; i++) {
        computed = false;
        if (IN_RANGE(tx, i + 1, HS_BS - i - 2) && IN_RANGE(ty, i + 1, HS_BS - i - 2) &&
            IN_RANGE(tx, lo_x, hi_x) && IN_RANGE(ty, lo_y, hi_y)) {
            computed = true;
            const int n = ty - 1 < lo_y ? lo_y : ty - 1, s = ty + 1 > hi_y ? hi_y : ty + 1;
            const int w = tx - 1 < lo_x ? lo_x : tx - 1, e = tx + 1 > hi_x ? hi_x : tx + 1;
            t_out[ty][tx] = suite::hotspot_cell(t_in[ty][tx], p_in[ty][tx], t_in[n][tx],
                                                t_in[s][tx], t_in[ty][w], t_in[ty][e], k);
        }
        __syncthreads();
        if (i == steps - 1) break;
        if (computed) t_in[ty][tx] = t_out[ty][tx];
        __syncthreads();
    }
    if (computed) dst[gy * cols + gx] = t_out[ty][tx];
}

// `launches` launches of `steps` steps each; returns the buffer with the result.
float* hotspot_cuda(const float* power, float* t, float* spare, int rows, int cols, int launches,
                    int steps, const suite::hotspot_coeffs& k) {
    const int small = HS_BS - 2 * steps;
    const dim3 grid((cols + small - 1) / small, (rows + small - 1) / small);
    float *src = t, *dst = spare;
    for (int l = 0; l < launches; ++l) {
        hotspot_pyramid<<<grid, dim3(HS_BS, HS_BS)>>>(power, src, dst, rows, cols, steps, k);
        std::swap(src, dst);
    }
    return src;
}

// -- Back-propagation: the input layer's forward pass as a tree over a block's rows --
#define BP_H 16
#define BP_W 16

__global__ void bp_layerforward(const float* input, const float* w, float* partial, int hid) {
    __shared__ float node[BP_H];
    __shared__ float prod[BP_H][BP_W];
    const int by = blockIdx.y, tx = threadIdx.x, ty = threadIdx.y;
    const int row = BP_H * by + ty + 1;  // row 0 holds the biases
    if (tx == 0) node[ty] = input[row];
    __syncthreads();
    prod[ty][tx] = w[row * (hid + 1) + tx + 1];
    __syncthreads();
    prod[ty][tx] = prod[ty][tx] * node[ty];
    __syncthreads();
    for (int i = 1; i <= __log2f(BP_H); i++) {
        int power_two = __powf(2, i);
        if (ty % power_two == 0) prod[ty][tx] = prod[ty][tx] + prod[ty + power_two / 2][tx];
        __syncthreads();
    }
    if (ty == 0) partial[by * hid + tx] = prod[0][tx];
}

__global__ void bp_adjust_weights(const float* delta, int hid, const float* ly, float* w,
                                  float* oldw) {
    const int by = blockIdx.y, tx = threadIdx.x, ty = threadIdx.y;
    const int row = BP_H * by + ty + 1, i = row * (hid + 1) + tx + 1;
    w[i] += suite::bp_update(delta[tx + 1], ly[row], oldw[i]);
    if (ty == 0 && by == 0) w[tx + 1] += suite::bp_update(delta[tx + 1], 1.0f, oldw[tx + 1]);
}

// -- Needleman-Wunsch: one 16 x 16 tile a block, its anti-diagonals between barriers --
#define NW_BS 16

__global__ void nw_upper_left(int* score, const int* ref, int cols, int penalty, int diag) {
    __shared__ int tmp[NW_BS + 1][NW_BS + 1];
    __shared__ int rf[NW_BS][NW_BS];
    int bx = blockIdx.x, tx = threadIdx.x;
    int b_index_x = bx, b_index_y = diag - 1 - bx;
    int base = cols * NW_BS * b_index_y + NW_BS * b_index_x;
    for (int ty = 0; ty < NW_BS; ty++) rf[ty][tx] = ref[base + cols * (ty + 1) + tx + 1];
    if (tx == 0) tmp[0][0] = score[base];
    tmp[tx + 1][0] = score[base + cols * (tx + 1)];
    tmp[0][tx + 1] = score[base + tx + 1];
    __syncthreads();
    for (int m = 0; m < NW_BS; m++) {
        if (tx <= m) {
            int x = tx + 1, y = m - tx + 1;
            tmp[y][x] = suite::nw_max3(tmp[y - 1][x - 1] + rf[y - 1][x - 1],
                                       tmp[y][x - 1] - penalty, tmp[y - 1][x] - penalty);
        }
        __syncthreads();
    }
    for (int m = NW_BS - 2; m >= 0; m--) {
        if (tx <= m) {
            int x = tx + NW_BS - m, y = NW_BS - tx;
            tmp[y][x] = suite::nw_max3(tmp[y - 1][x - 1] + rf[y - 1][x - 1],
                                       tmp[y][x - 1] - penalty, tmp[y - 1][x] - penalty);
        }
        __syncthreads();
    }
    for (int ty = 0; ty < NW_BS; ty++) score[base + cols * (ty + 1) + tx + 1] = tmp[ty + 1][tx + 1];
}

__global__ void nw_lower_right(int* score, const int* ref, int cols, int penalty, int diag,
                               int blocks) {
    __shared__ int tmp[NW_BS + 1][NW_BS + 1];
    __shared__ int rf[NW_BS][NW_BS];
    int bx = blockIdx.x, tx = threadIdx.x;
    int b_index_x = bx + blocks - diag, b_index_y = blocks - bx - 1;
    int base = cols * NW_BS * b_index_y + NW_BS * b_index_x;
    for (int ty = 0; ty < NW_BS; ty++) rf[ty][tx] = ref[base + cols * (ty + 1) + tx + 1];
    if (tx == 0) tmp[0][0] = score[base];
    tmp[tx + 1][0] = score[base + cols * (tx + 1)];
    tmp[0][tx + 1] = score[base + tx + 1];
    __syncthreads();
    for (int m = 0; m < NW_BS; m++) {
        if (tx <= m) {
            int x = tx + 1, y = m - tx + 1;
            tmp[y][x] = suite::nw_max3(tmp[y - 1][x - 1] + rf[y - 1][x - 1],
                                       tmp[y][x - 1] - penalty, tmp[y - 1][x] - penalty);
        }
        __syncthreads();
    }
    for (int m = NW_BS - 2; m >= 0; m--) {
        if (tx <= m) {
            int x = tx + NW_BS - m, y = NW_BS - tx;
            tmp[y][x] = suite::nw_max3(tmp[y - 1][x - 1] + rf[y - 1][x - 1],
                                       tmp[y][x - 1] - penalty, tmp[y - 1][x] - penalty);
        }
        __syncthreads();
    }
    for (int ty = 0; ty < NW_BS; ty++) score[base + cols * (ty + 1) + tx + 1] = tmp[ty + 1][tx + 1];
}

void nw_cuda(int* score, const int* ref, int n, int penalty) {
    const int blocks = n / NW_BS;
    for (int i = 1; i <= blocks; i++) nw_upper_left<<<i, NW_BS>>>(score, ref, n + 1, penalty, i);
    for (int i = blocks - 1; i >= 1; i--)
        nw_lower_right<<<i, NW_BS>>>(score, ref, n + 1, penalty, i, blocks);
}

// -- Speckle-reducing anisotropic diffusion: the ROI's statistics, the coefficients, the step --
#define SRAD_BS 16
#define SRAD_SUM 256

__global__ void srad_roi_sums(const float* j, int cols, suite::srad_roi roi, float* sums,
                              float* sums2) {
    __shared__ float s[SRAD_SUM];
    __shared__ float s2[SRAD_SUM];
    const int t = threadIdx.x, e = blockIdx.x * SRAD_SUM + t;
    float v = 0.0f;
    if (e < roi.n) v = j[(roi.r1 + e / roi.w) * cols + roi.c1 + e % roi.w];
    s[t] = v;
    s2[t] = v * v;
    __syncthreads();
    for (int half = SRAD_SUM / 2; half > 0; half /= 2) {
        if (t < half) {
            s[t] += s[t + half];
            s2[t] += s2[t + half];
        }
        __syncthreads();
    }
    if (t == 0) {
        sums[blockIdx.x] = s[0];
        sums2[blockIdx.x] = s2[0];
    }
}

__global__ void srad_coeffs(const float* j, float* c, float* dn, float* ds, float* dw, float* de,
                            int cols, float q0sqr) {
    __shared__ float tile[SRAD_BS][SRAD_BS];
    __shared__ float north[SRAD_BS];
    __shared__ float south[SRAD_BS];
    __shared__ float west[SRAD_BS];
    __shared__ float east[SRAD_BS];
    int bx = blockIdx.x, by = blockIdx.y, tx = threadIdx.x, ty = threadIdx.y;
    int r = by * SRAD_BS + ty, col = bx * SRAD_BS + tx;
    int index = r * cols + col;
    tile[ty][tx] = j[index];
    if (ty == 0) {
        if (by == 0)
            north[tx] = j[index];
        else
            north[tx] = j[index - cols];
    } else if (ty == SRAD_BS - 1) {
        if (by == (int)gridDim.y - 1)
            south[tx] = j[index];
        else
            south[tx] = j[index + cols];
    }
    __syncthreads();
    if (tx == 0) {
        if (bx == 0)
            west[ty] = j[index];
        else
            west[ty] = j[index - 1];
    } else if (tx == SRAD_BS - 1) {
        if (bx == (int)gridDim.x - 1)
            east[ty] = j[index];
        else
            east[ty] = j[index + 1];
    }
    __syncthreads();
    const float jc = tile[ty][tx];
    float n, s, w, e;
    n = (ty == 0 ? north[tx] : tile[ty - 1][tx]) - jc;
    s = (ty == SRAD_BS - 1 ? south[tx] : tile[ty + 1][tx]) - jc;
    w = (tx == 0 ? west[ty] : tile[ty][tx - 1]) - jc;
    e = (tx == SRAD_BS - 1 ? east[ty] : tile[ty][tx + 1]) - jc;
    c[index] = suite::srad_coefficient(n, s, w, e, jc, q0sqr);
    dn[index] = n;
    ds[index] = s;
    dw[index] = w;
    de[index] = e;
}

__global__ void srad_update(float* j, const float* c, const float* dn, const float* ds,
                            const float* dw, const float* de, int cols, float lambda) {
    __shared__ float ct[SRAD_BS][SRAD_BS];
    __shared__ float south_c[SRAD_BS];
    __shared__ float east_c[SRAD_BS];
    int bx = blockIdx.x, by = blockIdx.y, tx = threadIdx.x, ty = threadIdx.y;
    int index = (by * SRAD_BS + ty) * cols + bx * SRAD_BS + tx;
    ct[ty][tx] = c[index];
    if (ty == SRAD_BS - 1) south_c[tx] = by == (int)gridDim.y - 1 ? c[index] : c[index + cols];
    if (tx == SRAD_BS - 1) east_c[ty] = bx == (int)gridDim.x - 1 ? c[index] : c[index + 1];
    __syncthreads();
    const float cn = ct[ty][tx], cw = cn;
    const float cs = ty == SRAD_BS - 1 ? south_c[tx] : ct[ty + 1][tx];
    const float ce = tx == SRAD_BS - 1 ? east_c[ty] : ct[ty][tx + 1];
    const float div = cn * dn[index] + cs * ds[index] + cw * dw[index] + ce * de[index];
    j[index] = j[index] + 0.25f * lambda * div;
}

// `iters` steps; the statistics of the ROI come back to the host each step.
void srad_cuda(float* j, float* c, float* dn, float* ds, float* dw, float* de, float* sums,
               float* sums2, int rows, int cols, const suite::srad_roi& roi, float lambda,
               int iters, std::vector<float>& hs, std::vector<float>& hs2) {
    const int blocks = (roi.n + SRAD_SUM - 1) / SRAD_SUM;
    const dim3 grid(cols / SRAD_BS, rows / SRAD_BS), block(SRAD_BS, SRAD_BS);
    for (int it = 0; it < iters; ++it) {
        srad_roi_sums<<<blocks, SRAD_SUM>>>(j, cols, roi, sums, sums2);
        cudaMemcpy(hs.data(), sums, blocks * sizeof(float), cudaMemcpyDeviceToHost);
        cudaMemcpy(hs2.data(), sums2, blocks * sizeof(float), cudaMemcpyDeviceToHost);
        const float q0sqr = suite::srad_q0sqr(hs.data(), hs2.data(), blocks, roi.n);
        srad_coeffs<<<grid, block>>>(j, c, dn, ds, dw, de, cols, q0sqr);
        srad_update<<<grid, block>>>(j, c, dn, ds, dw, de, cols, lambda);
    }
}

void srad_openmp(float* j, float* c, float* dn, float* ds, float* dw, float* de, int rows, int cols,
                 const suite::srad_roi& roi, float lambda, int iters, std::vector<float>& hs,
                 std::vector<float>& hs2) {
    const int blocks = (roi.n + SRAD_SUM - 1) / SRAD_SUM;
    for (int it = 0; it < iters; ++it) {
        suite::srad_sums_openmp(j, cols, roi, hs.data(), hs2.data());
        const float q0sqr = suite::srad_q0sqr(hs.data(), hs2.data(), blocks, roi.n);
        suite::srad_coeffs_openmp(j, c, dn, ds, dw, de, rows, cols, q0sqr);
        suite::srad_update_openmp(j, c, dn, ds, dw, de, rows, cols, lambda);
    }
}

// `rounds` training steps of the input layer: forward, the hidden layer on the host, update.
// The deltas come from the hidden layer so that each round depends on the last.
void bp_cuda(const float* input, float* w, float* oldw, float* partial, float* delta, int in,
             int rounds, std::vector<float>& hp, std::vector<float>& hw, std::vector<float>& hd) {
    const dim3 grid(1, in / BP_H), block(BP_W, BP_H);
    for (int r = 0; r < rounds; ++r) {
        bp_layerforward<<<grid, block>>>(input, w, partial, BP_W);
        cudaMemcpy(hp.data(), partial, hp.size() * sizeof(float), cudaMemcpyDeviceToHost);
        cudaMemcpy(hw.data(), w, (BP_W + 1) * sizeof(float), cudaMemcpyDeviceToHost);
        suite::bp_hidden(hp.data(), hw.data(), in, hd.data());
        for (int x = 1; x <= BP_W; ++x) hd[x] = 0.5f - hd[x];
        cudaMemcpy(delta, hd.data(), hd.size() * sizeof(float), cudaMemcpyHostToDevice);
        bp_adjust_weights<<<grid, block>>>(delta, BP_W, input, w, oldw);
    }
}

void bp_openmp(const float* input, float* w, float* oldw, int in, int rounds,
               std::vector<float>& hp, std::vector<float>& hd) {
    for (int r = 0; r < rounds; ++r) {
        suite::bp_forward_openmp(input, w, hp.data(), in);
        suite::bp_hidden(hp.data(), w, in, hd.data());
        for (int x = 1; x <= BP_W; ++x) hd[x] = 0.5f - hd[x];
        suite::bp_adjust_openmp(hd.data(), input, w, oldw, in);
    }
}

std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    return x ^ (x >> 16);
}

std::vector<float> floats(int n, std::uint32_t seed, float lo, float span) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = lo + span * (float)(mix(seed + (std::uint32_t)i) % 4096) / 4096.0f;
    return v;
}

template <class T>
T* device_copy(const std::vector<T>& h) {
    T* d = nullptr;
    cudaMalloc(&d, h.size() * sizeof(T));
    cudaMemcpy(d, h.data(), h.size() * sizeof(T), cudaMemcpyHostToDevice);
    return d;
}
template <class T>
std::vector<T> host_copy(const T* d, std::size_t n) {
    std::vector<T> h(n);
    cudaMemcpy(h.data(), d, n * sizeof(T), cudaMemcpyDeviceToHost);
    return h;
}

int failures = 0;

template <class T>
void check_equal(const char* name, const std::vector<T>& lib, const std::vector<T>& base) {
    const bool same = lib.size() == base.size() &&
                      std::memcmp(lib.data(), base.data(), lib.size() * sizeof(T)) == 0;
    if (!same) {
        std::printf("%s: results DIFFER from the OpenMP version\n", name);
        ++failures;
    }
}

// A kernel with barriers runs as region loops or on fibers; one without runs as a plain loop
// over the block's threads either way (nullptr).
void paths(std::initializer_list<std::pair<const char*, const void*>> kernels) {
    std::printf("  paths:");
    for (const auto& k : kernels)
        std::printf(" %s=%s", k.first,
                    k.second == nullptr                                  ? "no barrier"
                    : orvcuda::cpurt::detail::is_region_kernel(k.second) ? "regions"
                                                                         : "fibers");
    std::printf("\n");
}

bool with_fibers = true;

// Region loops, then fibers for comparison (fewer repeats: they are slow).
void both(const char* name, const std::function<void()>& lib, const std::function<void()>& base,
          int reps) {
    char label[64];
    std::snprintf(label, sizeof label, "%s regions", name);
    orvbench::compare(label, lib, base, reps);
    if (!with_fibers) return;
    orvcuda::cpurt::detail::set_region_kernels_enabled(false);
    std::snprintf(label, sizeof label, "%s fibers", name);
    orvbench::compare(label, lib, base, 3);
    orvcuda::cpurt::detail::set_region_kernels_enabled(true);
}

}  // namespace

int main(int argc, char** argv) {
    orvbench::same_wait_policy(argv);
    const char* only = argc > 1 ? argv[1] : "";
    auto want = [&](const char* name) { return std::strstr(name, only) != nullptr; };
    with_fibers = !(argc > 2 && std::strcmp(argv[2], "nofibers") == 0);
    std::printf("%d OpenMP workers\n", omp_get_max_threads());
    const int reps = 9;

    if (want("lud")) {
        const int dim = 512;
        std::vector<float> a = floats(dim * dim, 5, -1.0f, 2.0f);
        for (int i = 0; i < dim; ++i) a[i * dim + i] += (float)dim + 1.0f;
        float* orig = device_copy(a);
        float* m = device_copy(a);
        std::vector<float> h(a.size());
        auto lib = [&] {
            cudaMemcpy(m, orig, a.size() * sizeof(float), cudaMemcpyDeviceToDevice);
            lud_cuda(m, dim);
        };
        auto base = [&] {
            h = a;
            suite::lud_openmp(h.data(), dim);
        };
        lib();
        cudaDeviceSynchronize();
        base();
        check_equal("lud", host_copy(m, a.size()), h);
        paths({{"lud_diagonal", (const void*)&lud_diagonal},
               {"lud_perimeter", (const void*)&lud_perimeter},
               {"lud_internal", (const void*)&lud_internal}});
        both("lud 512", lib, base, reps);
        cudaFree(orig);
        cudaFree(m);
    }

    if (want("hotspot")) {
        const int rows = 1024, cols = 1024, steps = 2, launches = 20, n = rows * cols;
        const suite::hotspot_coeffs k{0.5f, 0.1f, 0.15f, 0.02f, 80.0f};
        const std::vector<float> t = floats(n, 31, 300.0f, 40.0f), p = floats(n, 37, 0.0f, 2.0f);
        float *dp = device_copy(p), *orig = device_copy(t), *dt = device_copy(t),
              *spare = device_copy(t);
        std::vector<float> ht(n), hspare(n);
        const float* dres = nullptr;
        const float* hres = nullptr;
        auto lib = [&] {
            cudaMemcpy(dt, orig, n * sizeof(float), cudaMemcpyDeviceToDevice);
            dres = hotspot_cuda(dp, dt, spare, rows, cols, launches, steps, k);
        };
        auto base = [&] {
            ht = t;
            hres = suite::hotspot_openmp(p.data(), ht.data(), hspare.data(), rows, cols,
                                         launches * steps, k);
        };
        lib();
        cudaDeviceSynchronize();
        base();
        check_equal("hotspot", host_copy(dres, n), std::vector<float>(hres, hres + n));
        paths({{"hotspot_pyramid", (const void*)&hotspot_pyramid}});
        both("hotspot 1024", lib, base, reps);
        cudaFree(dp);
        cudaFree(orig);
        cudaFree(dt);
        cudaFree(spare);
    }

    if (want("backprop")) {
        const int in = 1 << 16, blocks = in / BP_H, rounds = 2, nw = (in + 1) * (BP_W + 1);
        const std::vector<float> input = floats(in + 1, 41, 0.0f, 1.0f);
        const std::vector<float> w0 = floats(nw, 43, -0.5f, 1.0f), zero(nw, 0.0f);
        float *di = device_copy(input), *orig = device_copy(w0), *dw = device_copy(w0),
              *dold = device_copy(zero), *dpart = device_copy(std::vector<float>(blocks * BP_W)),
              *ddelta = device_copy(std::vector<float>(BP_W + 1));
        std::vector<float> hp(blocks * BP_W), hw(BP_W + 1), hd(BP_W + 1, 0.0f);
        std::vector<float> w(nw), old(nw), op(blocks * BP_W), od(BP_W + 1, 0.0f);
        auto lib = [&] {
            cudaMemcpy(dw, orig, nw * sizeof(float), cudaMemcpyDeviceToDevice);
            cudaMemset(dold, 0, nw * sizeof(float));
            bp_cuda(di, dw, dold, dpart, ddelta, in, rounds, hp, hw, hd);
        };
        auto base = [&] {
            w = w0;
            std::fill(old.begin(), old.end(), 0.0f);
            bp_openmp(input.data(), w.data(), old.data(), in, rounds, op, od);
        };
        lib();
        cudaDeviceSynchronize();
        base();
        check_equal("backprop weights", host_copy(dw, nw), w);
        check_equal("backprop momentum", host_copy(dold, nw), old);
        paths({{"bp_layerforward", (const void*)&bp_layerforward}, {"bp_adjust_weights", nullptr}});
        both("backprop 64K", lib, base, reps);
        for (float* d : {di, orig, dw, dold, dpart, ddelta}) cudaFree(d);
    }

    if (want("nw")) {
        const int n = 2048, cols = n + 1, penalty = 10;
        std::vector<int> score(cols * cols, 0), ref(cols * cols, 0);
        for (int i = 1; i < cols; ++i)
            for (int j = 1; j < cols; ++j) {
                const unsigned x = mix(3u * (unsigned)i) % 20, y = mix(7u * (unsigned)j + 1u) % 20;
                ref[i * cols + j] = x == y ? 5 : (int)((x * 7 + y * 3) % 9) - 4;
            }
        for (int i = 1; i < cols; ++i) score[i * cols] = score[i] = -i * penalty;
        int *orig = device_copy(score), *ds = device_copy(score), *dr = device_copy(ref);
        std::vector<int> h(score.size());
        auto lib = [&] {
            cudaMemcpy(ds, orig, score.size() * sizeof(int), cudaMemcpyDeviceToDevice);
            nw_cuda(ds, dr, n, penalty);
        };
        auto base = [&] {
            h = score;
            suite::nw_openmp(h.data(), ref.data(), n, penalty);
        };
        lib();
        cudaDeviceSynchronize();
        base();
        check_equal("nw", host_copy(ds, score.size()), h);
        paths({{"nw_upper_left", (const void*)&nw_upper_left},
               {"nw_lower_right", (const void*)&nw_lower_right}});
        both("nw 2048", lib, base, reps);
        for (int* d : {orig, ds, dr}) cudaFree(d);
    }

    if (want("srad")) {
        const int rows = 1024, cols = 1024, n = rows * cols, iters = 10;
        const suite::srad_roi roi{0, 0, 256, 256 * 256};
        const int blocks = (roi.n + SRAD_SUM - 1) / SRAD_SUM;
        const float lambda = 0.5f;
        std::vector<float> img = floats(n, 53, 0.0f, 1.0f);
        for (float& v : img) v = std::exp(v);
        float *orig = device_copy(img), *j = device_copy(img);
        std::vector<float*> d(7);
        for (float*& p : d) cudaMalloc(&p, n * sizeof(float));
        std::vector<float> hs(blocks), hs2(blocks), hj(n), hc(n), hn(n), hsv(n), hw(n), he(n);
        auto lib = [&] {
            cudaMemcpy(j, orig, n * sizeof(float), cudaMemcpyDeviceToDevice);
            srad_cuda(j, d[0], d[1], d[2], d[3], d[4], d[5], d[6], rows, cols, roi, lambda, iters,
                      hs, hs2);
        };
        auto base = [&] {
            hj = img;
            srad_openmp(hj.data(), hc.data(), hn.data(), hsv.data(), hw.data(), he.data(), rows,
                        cols, roi, lambda, iters, hs, hs2);
        };
        lib();
        cudaDeviceSynchronize();
        base();
        check_equal("srad", host_copy(j, n), hj);
        paths({{"srad_roi_sums", (const void*)&srad_roi_sums},
               {"srad_coeffs", (const void*)&srad_coeffs},
               {"srad_update", (const void*)&srad_update}});
        both("srad 1024", lib, base, reps);
        cudaFree(orig);
        cudaFree(j);
        for (float* p : d) cudaFree(p);
    }
    if (failures != 0) std::printf("%d results differ\n", failures);
    return failures == 0 ? 0 : 1;
}
