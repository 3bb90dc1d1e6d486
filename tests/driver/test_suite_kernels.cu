// The barrier-heavy programs of bench_suite.cu on small inputs: LU decomposition, a thermal
// stencil, back-propagation, Needleman-Wunsch alignment and speckle-reducing diffusion, as
// CUDA programs are commonly written (shared tiles, loops with barriers inside, thread-dependent
// ifs between barriers, 2-D blocks, several kernels a program, host loops of launches). Each
// runs on both paths and must give the fiber path's bits and the serial reference's.
// The kernels are written out here again, not included from the benchmark: the block compiler
// takes only kernels of the file it compiles.
#include "region_paths.hpp"

#include "../../bench/bench_suite_openmp.hpp"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

using orvtest::bits;
using orvtest::bits_of;
using orvtest::both_paths;
using orvtest::compiled;
using orvtest::device_vector;
using orvtest::mix;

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

// -- Jumps and macros the analysis reads --

// A uniform continue and break in a loop with barriers: the block leaves together.
__global__ void uniform_jumps(int* out, int rounds) {
    __shared__ int s[32];
    s[threadIdx.x] = (int)threadIdx.x;
    int left = rounds;
    while (left > 0) {
        left--;
        __syncthreads();
        if (left % 2 == 1) continue;
        const int other = s[31 - threadIdx.x];
        __syncthreads();
        s[threadIdx.x] += other;
        if (left < 3) {
            break;
        }
    }
    out[threadIdx.x] = s[threadIdx.x];
}

// A break that only some threads take: their barriers differ.
__global__ void thread_break(int* out) {
    __shared__ int s[32];
    s[threadIdx.x] = 0;
    for (int r = 0; r < 4; r++) {
        s[threadIdx.x] += r;
        __syncthreads();
        if ((int)threadIdx.x < r) break;
    }
    out[threadIdx.x] = s[threadIdx.x];
}

// Assignments whose '=' is in a macro's body write the parameter all the same.
#define SET_TO(p, q) p = q
#define SET_K(q) k = q
__global__ void macro_assigns_parameter(int* out, int k) {
    __shared__ int s[32];
    SET_TO(k, k + (int)threadIdx.x);
    s[threadIdx.x] = k;
    __syncthreads();
    out[threadIdx.x] = s[31 - threadIdx.x];
}
__global__ void macro_assigns_parameter_in_body(int* out, int k) {
    __shared__ int s[32];
    if (threadIdx.x % 2 == 0) SET_K(k * 2);
    s[threadIdx.x] = k;
    __syncthreads();
    out[threadIdx.x] = s[31 - threadIdx.x];
}

// A counter read after its loop holds each thread's own count: it is not the loop's alone, so
// the declaration it shares with the barrier loop's counter is kept per thread.
__global__ void counter_outlives_loop(int* out, int n) {
    __shared__ int s[32];
    int r, k;
    s[threadIdx.x] = 0;
    for (r = 0; r < (int)threadIdx.x % 4; r++) s[threadIdx.x] += r;
    for (k = 0; k < n; k++) {
        __syncthreads();
    }
    out[threadIdx.x] = r * 10 + s[31 - threadIdx.x];
}

// A parameter written through a pointer to its member: each thread's own copy on fibers.
struct pair_params {
    int a, b;
};
__global__ void member_pointer_write(int* out, pair_params p, int pair_params::*which) {
    __shared__ int s[32];
    p.*which = (int)threadIdx.x;
    s[threadIdx.x] = p.a + p.b;
    __syncthreads();
    out[threadIdx.x] = s[31 - threadIdx.x] + p.a;
}

// Locals declared from the thread's index and changed later, through a reference, a pointer
// or ++: a later region must see the change, not the declared value computed again.
__global__ void locals_changed_later(int* out) {
    __shared__ int s[32];
    int v = threadIdx.x;
    int w = threadIdx.x * 2;
    int u = threadIdx.x * 3;
    if (threadIdx.x % 2 == 0) {
        int& alias = v;
        alias = 100;
    }
    if (threadIdx.x % 3 == 0) {
        int* p = &w;
        *p = 200;
    }
    if (threadIdx.x % 5 == 0) u++;
    s[threadIdx.x] = 1;
    __syncthreads();
    out[threadIdx.x] = v + w + u + s[31 - threadIdx.x];
}

// Values in [lo, lo + span), reproducible.
std::vector<float> floats(int n, std::uint32_t seed, float lo, float span) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = lo + span * (float)(mix(seed + (std::uint32_t)i) % 4096) / 4096.0f;
    return v;
}

// A matrix that needs no pivoting: a heavy diagonal.
std::vector<float> dominant(int dim, std::uint32_t seed) {
    std::vector<float> m = floats(dim * dim, seed, -1.0f, 2.0f);
    for (int i = 0; i < dim; ++i) m[i * dim + i] += (float)dim + 1.0f;
    return m;
}

// Two random sequences' similarity and the gap penalties along row and column 0.
void nw_inputs(int n, int penalty, std::vector<int>* score, std::vector<int>* ref) {
    const int cols = n + 1;
    score->assign(cols * cols, 0);
    ref->assign(cols * cols, 0);
    for (int i = 1; i < cols; ++i)
        for (int j = 1; j < cols; ++j) {
            const unsigned a = mix(3u * (unsigned)i) % 20, b = mix(7u * (unsigned)j + 1u) % 20;
            (*ref)[i * cols + j] = a == b ? 5 : (int)((a * 7 + b * 3) % 9) - 4;
        }
    for (int i = 1; i < cols; ++i) (*score)[i * cols] = (*score)[i] = -i * penalty;
}

}  // namespace

// Which kernels the block compiler takes; the others run on fibers (the remarks say why).
TEST(SuiteKernels, KernelsTakeThePathTheirBarriersAllow) {
    const std::vector<orvtest::path_row> rows = {
        {"lud_diagonal", (const void*)&lud_diagonal, true},
        {"lud_perimeter", (const void*)&lud_perimeter, true},
        {"lud_internal", (const void*)&lud_internal, true},
        {"hotspot_pyramid", (const void*)&hotspot_pyramid, true},
        {"bp_layerforward", (const void*)&bp_layerforward, true},
        {"nw_upper_left", (const void*)&nw_upper_left, true},
        {"nw_lower_right", (const void*)&nw_lower_right, true},
        {"srad_roi_sums", (const void*)&srad_roi_sums, true},
        {"srad_coeffs", (const void*)&srad_coeffs, true},
        {"srad_update", (const void*)&srad_update, true},
        {"uniform_jumps", (const void*)&uniform_jumps, true},
        {"thread_break", (const void*)&thread_break, false},
        {"macro_assigns_parameter", (const void*)&macro_assigns_parameter, false},
        {"macro_assigns_parameter_in_body", (const void*)&macro_assigns_parameter_in_body, false},
        {"counter_outlives_loop", (const void*)&counter_outlives_loop, false},
        {"member_pointer_write", (const void*)&member_pointer_write, false},
        {"locals_changed_later", (const void*)&locals_changed_later, true},
    };
    orvtest::expect_paths(rows);
}

TEST(SuiteKernels, LuDecompositionGivesTheFiberPathsAndTheReferencesBits) {
    for (int dim : {16, 32, 80}) {
        const std::vector<float> a = dominant(dim, 5u + (unsigned)dim);
        const auto got = both_paths([&] {
            device_vector<float> d(a);
            lud_cuda(d.get(), dim);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return bits(d.download());
        });
        std::vector<float> want = a;
        suite::lud_openmp(want.data(), dim);
        EXPECT_EQ(got.first, got.second) << "dim " << dim;
        EXPECT_EQ(got.second, bits(want)) << "dim " << dim;
    }
}

TEST(SuiteKernels, ThermalStencilGivesTheFiberPathsAndTheReferencesBits) {
    struct row {
        int rows, cols, steps, launches;
    } cases[] = {{16, 16, 1, 2}, {37, 50, 2, 3}, {64, 40, 3, 2}, {5, 9, 2, 2}};
    const suite::hotspot_coeffs k{0.5f, 0.1f, 0.15f, 0.02f, 80.0f};
    for (const row& c : cases) {
        const int n = c.rows * c.cols;
        const std::vector<float> t = floats(n, 31, 300.0f, 40.0f), p = floats(n, 37, 0.0f, 2.0f);
        const auto got = both_paths([&] {
            device_vector<float> dt(t), dp(p), spare(n);
            const float* out = hotspot_cuda(dp.get(), dt.get(), spare.get(), c.rows, c.cols,
                                            c.launches, c.steps, k);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::vector<float> h(n);
            EXPECT_EQ(cudaMemcpy(h.data(), out, n * sizeof(float), cudaMemcpyDeviceToHost),
                      cudaSuccess);
            return bits(h);
        });
        std::vector<float> ht = t, hspare(n);
        const float* want = suite::hotspot_openmp(p.data(), ht.data(), hspare.data(), c.rows,
                                                  c.cols, c.launches * c.steps, k);
        EXPECT_EQ(got.first, got.second) << c.rows << " x " << c.cols << ", " << c.steps;
        EXPECT_EQ(got.second, bits(std::vector<float>(want, want + n)))
            << c.rows << " x " << c.cols << ", " << c.steps;
    }
}

TEST(SuiteKernels, BackPropagationGivesTheFiberPathsAndTheReferencesBits) {
    for (int in : {16, 64, 112}) {
        const std::vector<float> input = floats(in + 1, 41, 0.0f, 1.0f);
        const std::vector<float> w0 = floats((in + 1) * (BP_W + 1), 43, -0.5f, 1.0f);
        const int blocks = in / BP_H, rounds = 3;
        const auto got = both_paths([&] {
            device_vector<float> di(input), dw(w0), dold(std::vector<float>(w0.size(), 0.0f)),
                dpart(blocks * BP_W), ddelta(BP_W + 1);
            std::vector<float> hp(blocks * BP_W), hw(BP_W + 1), hd(BP_W + 1, 0.0f);
            bp_cuda(di.get(), dw.get(), dold.get(), dpart.get(), ddelta.get(), in, rounds, hp, hw,
                    hd);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return std::make_pair(bits(dw.download()), bits(dold.download()));
        });
        std::vector<float> w = w0, old(w0.size(), 0.0f), hp(blocks * BP_W), hd(BP_W + 1, 0.0f);
        bp_openmp(input.data(), w.data(), old.data(), in, rounds, hp, hd);
        EXPECT_EQ(got.first, got.second) << "in " << in;
        EXPECT_EQ(got.second.first, bits(w)) << "in " << in;
        EXPECT_EQ(got.second.second, bits(old)) << "in " << in;
    }
}

TEST(SuiteKernels, SequenceAlignmentGivesTheFiberPathsAndTheReferencesScores) {
    for (int n : {16, 48, 96}) {
        const int penalty = 10;
        std::vector<int> score, ref;
        nw_inputs(n, penalty, &score, &ref);
        const auto got = both_paths([&] {
            device_vector<int> ds(score), dr(ref);
            nw_cuda(ds.get(), dr.get(), n, penalty);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return ds.download();
        });
        std::vector<int> want = score;
        suite::nw_openmp(want.data(), ref.data(), n, penalty);
        EXPECT_EQ(got.first, got.second) << "n " << n;
        EXPECT_EQ(got.second, want) << "n " << n;
    }
}

TEST(SuiteKernels, SpeckleDiffusionGivesTheFiberPathsAndTheReferencesBits) {
    struct row {
        int rows, cols;
        suite::srad_roi roi;
    } cases[] = {
        {16, 16, {0, 0, 16, 256}}, {32, 48, {3, 5, 20, 20 * 17}}, {64, 32, {0, 0, 32, 2048}}};
    const float lambda = 0.5f;
    const int iters = 3;
    for (const row& c : cases) {
        const int n = c.rows * c.cols, blocks = (c.roi.n + SRAD_SUM - 1) / SRAD_SUM;
        const std::vector<float> img = floats(n, 53, 1.0f, 4.0f);
        const auto got = both_paths([&] {
            device_vector<float> j(img), cc(n), dn(n), ds(n), dw(n), de(n), s(blocks), s2(blocks);
            std::vector<float> hs(blocks), hs2(blocks);
            srad_cuda(j.get(), cc.get(), dn.get(), ds.get(), dw.get(), de.get(), s.get(), s2.get(),
                      c.rows, c.cols, c.roi, lambda, iters, hs, hs2);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return bits(j.download());
        });
        std::vector<float> j = img, cc(n), dn(n), ds(n), dw(n), de(n), hs(blocks), hs2(blocks);
        srad_openmp(j.data(), cc.data(), dn.data(), ds.data(), dw.data(), de.data(), c.rows, c.cols,
                    c.roi, lambda, iters, hs, hs2);
        EXPECT_EQ(got.first, got.second) << c.rows << " x " << c.cols;
        EXPECT_EQ(got.second, bits(j)) << c.rows << " x " << c.cols;
    }
}

// The small shapes, on both paths, against what each thread computes by itself.
TEST(SuiteKernels, JumpsMacroWritesAndChangedLocalsGiveTheFiberPathsResults) {
    auto jumps = [](int rounds) {
        std::vector<int> s(32);
        for (int t = 0; t < 32; ++t) s[t] = t;
        for (int left = rounds; left > 0;) {
            --left;
            if (left % 2 == 1) continue;
            const std::vector<int> before = s;
            for (int t = 0; t < 32; ++t) s[t] += before[31 - t];
            if (left < 3) break;
        }
        return s;
    };
    struct row {
        const char* name;
        std::function<void(int*)> run;
        std::function<int(int)> want;
    } rows[] = {
        {"uniform_jumps 0", [](int* o) { uniform_jumps<<<1, 32>>>(o, 0); },
         [&](int t) { return jumps(0)[t]; }},
        {"uniform_jumps 4", [](int* o) { uniform_jumps<<<1, 32>>>(o, 4); },
         [&](int t) { return jumps(4)[t]; }},
        {"uniform_jumps 9", [](int* o) { uniform_jumps<<<1, 32>>>(o, 9); },
         [&](int t) { return jumps(9)[t]; }},
        {"thread_break", [](int* o) { thread_break<<<1, 32>>>(o); },
         [](int t) { return t == 0   ? 1
                            : t == 1 ? 3
                                     : 6; }},
        {"macro_assigns_parameter", [](int* o) { macro_assigns_parameter<<<1, 32>>>(o, 7); },
         [](int t) { return 7 + 31 - t; }},
        {"macro_assigns_parameter_in_body",
         [](int* o) { macro_assigns_parameter_in_body<<<1, 32>>>(o, 7); },
         [](int t) { return (31 - t) % 2 == 0 ? 14 : 7; }},
        {"counter_outlives_loop", [](int* o) { counter_outlives_loop<<<1, 32>>>(o, 3); },
         [](int t) {
             const int u = (31 - t) % 4;
             return t % 4 * 10 + u * (u - 1) / 2;
         }},
        {"member_pointer_write",
         [](int* o) {
             member_pointer_write<<<1, 32>>>(o, pair_params{0, 5}, &pair_params::a);
         },
         [](int) { return 31 + 5; }},
        {"locals_changed_later", [](int* o) { locals_changed_later<<<1, 32>>>(o); },
         [](int t) {
             return (t % 2 == 0 ? 100 : t) + (t % 3 == 0 ? 200 : 2 * t) + 3 * t + (t % 5 == 0) + 1;
         }},
    };
    for (const row& r : rows) {
        const auto got = both_paths([&] {
            device_vector<int> o(32);
            r.run(o.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            return o.download();
        });
        EXPECT_EQ(got.first, got.second) << r.name;
        for (int t = 0; t < 32; ++t) EXPECT_EQ(got.second[t], r.want(t)) << r.name << " " << t;
    }
}
