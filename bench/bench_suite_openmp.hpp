// The five barrier-heavy programs of bench_suite.cu as the OpenMP loops a caller would write,
// each doing every element's arithmetic in the kernels' order, so that results match bit for
// bit. Without OpenMP the loops run serially: the driver tests use them as references.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(_OPENMP)
#define SUITE_PARALLEL_FOR _Pragma("omp parallel for schedule(static)")
#else
#define SUITE_PARALLEL_FOR
#endif

namespace suite {

// -- LU decomposition in place, without pivoting, in 16 x 16 tiles --
constexpr int lud_bs = 16;

inline void lud_openmp(float* m, int dim) {
    const int bs = lud_bs;
    for (int off = 0; off < dim; off += bs) {
        // The diagonal tile, right-looking.
        for (int k = 0; k < bs - 1; ++k) {
            for (int i = k + 1; i < bs; ++i)
                m[(off + i) * dim + off + k] /= m[(off + k) * dim + off + k];
            for (int i = k + 1; i < bs; ++i)
                for (int c = k + 1; c < bs; ++c)
                    m[(off + i) * dim + off + c] -=
                        m[(off + i) * dim + off + k] * m[(off + k) * dim + off + c];
        }
        const int rest = (dim - off) / bs - 1;
        if (rest == 0) break;
        // The tiles right of it (U12 = L11^-1 A12) and below it (L21 = A21 U11^-1).
        SUITE_PARALLEL_FOR
        for (int t = 0; t < 2 * rest; ++t) {
            const int far = off + (t % rest + 1) * bs;
            if (t < rest) {
                for (int x = 0; x < bs; ++x)
                    for (int r = 1; r < bs; ++r)
                        for (int k = 0; k < r; ++k)
                            m[(off + r) * dim + far + x] -=
                                m[(off + r) * dim + off + k] * m[(off + k) * dim + far + x];
            } else {
                for (int y = 0; y < bs; ++y) {
                    float* row = m + (far + y) * dim + off;
                    for (int r = 0; r < bs; ++r) {
                        for (int k = 0; k < r; ++k) row[r] -= row[k] * m[(off + k) * dim + off + r];
                        row[r] /= m[(off + r) * dim + off + r];
                    }
                }
            }
        }
        // The trailing tiles.
        SUITE_PARALLEL_FOR
        for (int t = 0; t < rest * rest; ++t) {
            const int gr = off + (t / rest + 1) * bs, gc = off + (t % rest + 1) * bs;
            for (int y = 0; y < bs; ++y)
                for (int x = 0; x < bs; ++x) {
                    float sum = 0;
                    for (int k = 0; k < bs; ++k)
                        sum += m[(gr + y) * dim + off + k] * m[(off + k) * dim + gc + x];
                    m[(gr + y) * dim + gc + x] -= sum;
                }
        }
    }
}

// -- Thermal stencil: one explicit step, neighbours clamped at the edge --
struct hotspot_coeffs {
    float cap, rx, ry, rz, amb;
};

__host__ __device__ inline float hotspot_cell(float c, float p, float n, float s, float w, float e,
                                              const hotspot_coeffs& k) {
    return c +
           k.cap * (p + (s + n - 2.0f * c) * k.ry + (e + w - 2.0f * c) * k.rx + (k.amb - c) * k.rz);
}

// `steps` steps from `t`; returns the buffer (t or spare) that holds the result.
inline float* hotspot_openmp(const float* power, float* t, float* spare, int rows, int cols,
                             int steps, const hotspot_coeffs& k) {
    float *src = t, *dst = spare;
    for (int s = 0; s < steps; ++s) {
        SUITE_PARALLEL_FOR
        for (int y = 0; y < rows; ++y) {
            const int n = std::max(y - 1, 0), so = std::min(y + 1, rows - 1);
            for (int x = 0; x < cols; ++x) {
                const int w = std::max(x - 1, 0), e = std::min(x + 1, cols - 1);
                dst[y * cols + x] =
                    hotspot_cell(src[y * cols + x], power[y * cols + x], src[n * cols + x],
                                 src[so * cols + x], src[y * cols + w], src[y * cols + e], k);
            }
        }
        std::swap(src, dst);
    }
    return src;
}

// -- Back-propagation: the input layer's forward pass and the weight update --
constexpr int bp_h = 16;  // input units a block sums
constexpr int bp_w = 16;  // hidden units
constexpr float bp_eta = 0.3f, bp_momentum = 0.3f;

// Per block of 16 input units, each hidden unit's partial sum as a tree over the rows.
inline void bp_forward_openmp(const float* input, const float* w, float* partial, int in) {
    const int hid = bp_w;
    SUITE_PARALLEL_FOR
    for (int b = 0; b < in / bp_h; ++b)
        for (int x = 0; x < hid; ++x) {
            float v[bp_h];
            for (int y = 0; y < bp_h; ++y) {
                const int row = bp_h * b + y + 1;
                v[y] = w[row * (hid + 1) + x + 1] * input[row];
            }
            for (int p = 2; p <= bp_h; p *= 2)
                for (int y = 0; y < bp_h; y += p) v[y] += v[y + p / 2];
            partial[b * hid + x] = v[0];
        }
}

__host__ __device__ inline float bp_update(float delta, float unit, float& old) {
    const float dw = bp_eta * delta * unit + bp_momentum * old;
    old = dw;
    return dw;
}

inline void bp_adjust_openmp(const float* delta, const float* ly, float* w, float* oldw, int in) {
    const int hid = bp_w;
    SUITE_PARALLEL_FOR
    for (int row = 0; row <= in; ++row)
        for (int x = 0; x < hid; ++x) {
            const int i = row * (hid + 1) + x + 1;
            w[i] += bp_update(delta[x + 1], row == 0 ? 1.0f : ly[row], oldw[i]);
        }
}

// The hidden layer from the partial sums, in block order (the same host code for both).
inline void bp_hidden(const float* partial, const float* w, int in, float* hidden) {
    const int hid = bp_w;
    for (int x = 0; x < hid; ++x) {
        float sum = w[x + 1];
        for (int b = 0; b < in / bp_h; ++b) sum += partial[b * hid + x];
        hidden[x + 1] = 1.0f / (1.0f + std::exp(-sum));
    }
}

// -- Needleman-Wunsch: tiles of 16 x 16 cells along anti-diagonals of tiles --
constexpr int nw_bs = 16;

__host__ __device__ inline int nw_max3(int a, int b, int c) {
    const int k = a > b ? a : b;
    return k > c ? k : c;
}

// score and ref are (n + 1) x (n + 1); row and column 0 of score hold the gap penalties.
inline void nw_openmp(int* score, const int* ref, int n, int penalty) {
    const int cols = n + 1, nb = n / nw_bs;
    for (int d = 0; d < 2 * nb - 1; ++d) {
        const int first = std::max(0, d - nb + 1), last = std::min(d, nb - 1);
        SUITE_PARALLEL_FOR
        for (int bx = first; bx <= last; ++bx) {
            const int by = d - bx;
            for (int y = by * nw_bs + 1; y <= (by + 1) * nw_bs; ++y)
                for (int x = bx * nw_bs + 1; x <= (bx + 1) * nw_bs; ++x)
                    score[y * cols + x] = nw_max3(score[(y - 1) * cols + x - 1] + ref[y * cols + x],
                                                  score[y * cols + x - 1] - penalty,
                                                  score[(y - 1) * cols + x] - penalty);
        }
    }
}

// -- Speckle-reducing anisotropic diffusion --
constexpr int srad_bs = 16;    // the 2-D blocks' side
constexpr int srad_sum = 256;  // the threads of a block of the ROI's sums

__host__ __device__ inline float srad_coefficient(float n, float s, float w, float e, float jc,
                                                  float q0sqr) {
    const float g2 = (n * n + s * s + w * w + e * e) / (jc * jc);
    const float l = (n + s + w + e) / jc;
    const float num = 0.5f * g2 - (1.0f / 16.0f) * (l * l);
    float den = 1.0f + 0.25f * l;
    const float qsqr = num / (den * den);
    den = (qsqr - q0sqr) / (q0sqr * (1.0f + q0sqr));
    float c = 1.0f / (1.0f + den);
    if (c < 0.0f)
        c = 0.0f;
    else if (c > 1.0f)
        c = 1.0f;
    return c;
}

struct srad_roi {
    int r1, c1, w, n;  // first row and column, width, cells
};

// Each block's sum and sum of squares of 256 cells of the ROI, as a tree.
inline void srad_sums_openmp(const float* j, int cols, const srad_roi& roi, float* sums,
                             float* sums2) {
    const int blocks = (roi.n + srad_sum - 1) / srad_sum;
    SUITE_PARALLEL_FOR
    for (int b = 0; b < blocks; ++b) {
        float s[srad_sum], s2[srad_sum];
        for (int t = 0; t < srad_sum; ++t) {
            const int e = b * srad_sum + t;
            const float v = e < roi.n ? j[(roi.r1 + e / roi.w) * cols + roi.c1 + e % roi.w] : 0.0f;
            s[t] = v;
            s2[t] = v * v;
        }
        for (int half = srad_sum / 2; half > 0; half /= 2)
            for (int t = 0; t < half; ++t) {
                s[t] += s[t + half];
                s2[t] += s2[t + half];
            }
        sums[b] = s[0];
        sums2[b] = s2[0];
    }
}

// q0 squared from the blocks' sums, in block order (the same host code for both).
inline float srad_q0sqr(const float* sums, const float* sums2, int blocks, int cells) {
    float s = 0.0f, s2 = 0.0f;
    for (int b = 0; b < blocks; ++b) s += sums[b], s2 += sums2[b];
    const float mean = s / (float)cells, var = s2 / (float)cells - mean * mean;
    return var / (mean * mean);
}

inline void srad_coeffs_openmp(const float* j, float* c, float* dn, float* ds, float* dw, float* de,
                               int rows, int cols, float q0sqr) {
    SUITE_PARALLEL_FOR
    for (int y = 0; y < rows; ++y) {
        const int yn = std::max(y - 1, 0), ys = std::min(y + 1, rows - 1);
        for (int x = 0; x < cols; ++x) {
            const int xw = std::max(x - 1, 0), xe = std::min(x + 1, cols - 1), i = y * cols + x;
            const float jc = j[i];
            const float n = j[yn * cols + x] - jc, s = j[ys * cols + x] - jc;
            const float w = j[y * cols + xw] - jc, e = j[y * cols + xe] - jc;
            c[i] = srad_coefficient(n, s, w, e, jc, q0sqr);
            dn[i] = n, ds[i] = s, dw[i] = w, de[i] = e;
        }
    }
}

inline void srad_update_openmp(float* j, const float* c, const float* dn, const float* ds,
                               const float* dw, const float* de, int rows, int cols, float lambda) {
    SUITE_PARALLEL_FOR
    for (int y = 0; y < rows; ++y) {
        const int ys = std::min(y + 1, rows - 1);
        for (int x = 0; x < cols; ++x) {
            const int xe = std::min(x + 1, cols - 1), i = y * cols + x;
            const float cn = c[i], cs = c[ys * cols + x], cw = cn, ce = c[y * cols + xe];
            const float div = cn * dn[i] + cs * ds[i] + cw * dw[i] + ce * de[i];
            j[i] = j[i] + 0.25f * lambda * div;
        }
    }
}

}  // namespace suite
