// Whole kernels in the shapes CUDA programs and benchmark suites write them: reductions from
// interleaved to unrolled, scans, a tiled transpose, bitonic sort, separable convolution, an
// n-body step, histograms, a Jacobi stencil, stream compaction, a warp per matrix row, the same
// through cooperative groups, templates, macros, dynamic shared arrays and structs of arrays.
// Each runs on the fibers and as region loops in a few launch shapes and must give the same
// bits and the host's values, and takes the path its analysis allows.
#include "region_paths.hpp"

#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using orvtest::bits;
using orvtest::both_paths;
using orvtest::compiled;
using orvtest::device_vector;
using orvtest::floats;
using orvtest::ints;
using orvtest::mix;

namespace cg = cooperative_groups;

// Outside the unnamed namespace: types of shared and kept values the block function names.
#define SOA_CAPACITY 256
struct cell_soa {
    float x[SOA_CAPACITY];
    float y[SOA_CAPACITY];
    int id[SOA_CAPACITY];
};
struct particle {
    float x, y;
    int id;
};

namespace {

constexpr unsigned full = 0xffffffffu;

// -- The reduction ladder --

__global__ void reduce_interleaved(const int* in, int* out, unsigned n) {
    extern __shared__ int sdata[];
    unsigned tid = threadIdx.x;
    unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    sdata[tid] = i < n ? in[i] : 0;
    __syncthreads();
    for (unsigned s = 1; s < blockDim.x; s *= 2) {
        if (tid % (2 * s) == 0) sdata[tid] += sdata[tid + s];
        __syncthreads();
    }
    if (tid == 0) out[blockIdx.x] = sdata[0];
}

__global__ void reduce_strided_index(const int* in, int* out, unsigned n) {
    extern __shared__ int sdata[];
    unsigned tid = threadIdx.x;
    unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    sdata[tid] = i < n ? in[i] : 0;
    __syncthreads();
    for (unsigned s = 1; s < blockDim.x; s *= 2) {
        unsigned index = 2 * s * tid;
        if (index < blockDim.x) sdata[index] += sdata[index + s];
        __syncthreads();
    }
    if (tid == 0) out[blockIdx.x] = sdata[0];
}

__global__ void reduce_sequential(const int* in, int* out, unsigned n) {
    extern __shared__ int sdata[];
    unsigned tid = threadIdx.x;
    unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    sdata[tid] = i < n ? in[i] : 0;
    __syncthreads();
    for (unsigned s = blockDim.x / 2; s > 0; s >>= 1) {
        if (tid < s) sdata[tid] += sdata[tid + s];
        __syncthreads();
    }
    if (tid == 0) out[blockIdx.x] = sdata[0];
}

// The first add during the load, and the last warp's steps with __syncwarp under `tid < 32`.
__global__ void reduce_first_add_warp(const int* in, int* out, unsigned n) {
    extern __shared__ int sdata[];
    unsigned tid = threadIdx.x;
    unsigned i = blockIdx.x * (blockDim.x * 2) + threadIdx.x;
    int sum = i < n ? in[i] : 0;
    if (i + blockDim.x < n) sum += in[i + blockDim.x];
    sdata[tid] = sum;
    __syncthreads();
    for (unsigned s = blockDim.x / 2; s > 32; s >>= 1) {
        if (tid < s) sdata[tid] = sum = sum + sdata[tid + s];
        __syncthreads();
    }
    if (tid < 32) {
        for (int off = 32; off > 0; off >>= 1) {
            sum += sdata[tid + off];
            __syncwarp();
            sdata[tid] = sum;
            __syncwarp();
        }
    }
    if (tid == 0) out[blockIdx.x] = sum;
}

// The same with the last warp's steps as shuffles every thread runs.
__global__ void reduce_first_add_shuffle(const int* in, int* out, unsigned n) {
    extern __shared__ int sdata[];
    unsigned tid = threadIdx.x;
    unsigned i = blockIdx.x * (blockDim.x * 2) + threadIdx.x;
    int sum = i < n ? in[i] : 0;
    if (i + blockDim.x < n) sum += in[i + blockDim.x];
    sdata[tid] = sum;
    __syncthreads();
    for (unsigned s = blockDim.x / 2; s > 32; s >>= 1) {
        if (tid < s) sdata[tid] = sum = sum + sdata[tid + s];
        __syncthreads();
    }
    if (blockDim.x >= 64 && tid < 32) sum += sdata[tid + 32];
    for (int off = warpSize / 2; off > 0; off /= 2) sum += __shfl_down_sync(full, sum, off);
    if (tid == 0) out[blockIdx.x] = sum;
}

// Templated on the block size, several elements per thread, the tree unrolled by `if`.
template <unsigned blockSize>
__global__ void reduce_unrolled(const int* in, int* out, unsigned n) {
    __shared__ int sdata[blockSize];
    unsigned tid = threadIdx.x;
    unsigned i = blockIdx.x * (blockSize * 2) + tid;
    unsigned gridSize = blockSize * 2 * gridDim.x;
    int sum = 0;
    while (i < n) {
        sum += in[i];
        if (i + blockSize < n) sum += in[i + blockSize];
        i += gridSize;
    }
    sdata[tid] = sum;
    __syncthreads();
    if (blockSize >= 1024) {
        if (tid < 512) sdata[tid] = sum = sum + sdata[tid + 512];
        __syncthreads();
    }
    if (blockSize >= 512) {
        if (tid < 256) sdata[tid] = sum = sum + sdata[tid + 256];
        __syncthreads();
    }
    if (blockSize >= 256) {
        if (tid < 128) sdata[tid] = sum = sum + sdata[tid + 128];
        __syncthreads();
    }
    if (blockSize >= 128) {
        if (tid < 64) sdata[tid] = sum = sum + sdata[tid + 64];
        __syncthreads();
    }
    if (blockSize >= 64 && tid < 32) sum += sdata[tid + 32];
    for (int offset = 16; offset > 0; offset /= 2) sum += __shfl_down_sync(full, sum, offset);
    if (tid == 0) out[blockIdx.x] = sum;
}

// The same with the last warp's shuffles under `tid < 32`, as most programs write it.
template <unsigned blockSize>
__global__ void reduce_unrolled_tail(const int* in, int* out, unsigned n) {
    __shared__ int sdata[blockSize];
    unsigned tid = threadIdx.x;
    unsigned i = blockIdx.x * (blockSize * 2) + tid;
    unsigned gridSize = blockSize * 2 * gridDim.x;
    int sum = 0;
    while (i < n) {
        sum += in[i];
        if (i + blockSize < n) sum += in[i + blockSize];
        i += gridSize;
    }
    sdata[tid] = sum;
    __syncthreads();
    if (blockSize >= 512) {
        if (tid < 256) sdata[tid] = sum = sum + sdata[tid + 256];
        __syncthreads();
    }
    if (blockSize >= 256) {
        if (tid < 128) sdata[tid] = sum = sum + sdata[tid + 128];
        __syncthreads();
    }
    if (blockSize >= 128) {
        if (tid < 64) sdata[tid] = sum = sum + sdata[tid + 64];
        __syncthreads();
    }
    if (tid < 32) {
        if (blockSize >= 64) sum += sdata[tid + 32];
        for (int offset = warpSize / 2; offset > 0; offset /= 2)
            sum += __shfl_down_sync(full, sum, offset);
    }
    if (tid == 0) out[blockIdx.x] = sum;
}

// A grid-stride accumulate, then a float tree over a #define'd block size.
#define REDUCE_THREADS 128
__global__ void reduce_grid_stride(const float* in, float* out, int n) {
    __shared__ float part[REDUCE_THREADS];
    float sum = 0.0f;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        sum += in[i];
    part[threadIdx.x] = sum;
    __syncthreads();
    for (unsigned s = REDUCE_THREADS / 2; s > 0; s >>= 1) {
        if (threadIdx.x < s) part[threadIdx.x] += part[threadIdx.x + s];
        __syncthreads();
    }
    if (threadIdx.x == 0) out[blockIdx.x] = part[0];
}

// -- Scans --

// Hillis-Steele, exclusive, over a double buffer of 2 * blockDim.x floats.
__global__ void scan_hillis_steele(const float* in, float* out, int len) {
    extern __shared__ float temp[];
    const int thid = threadIdx.x, n = blockDim.x, base = blockIdx.x * blockDim.x;
    int pout = 0, pin = 1;
    temp[pout * n + thid] = thid > 0 && base + thid - 1 < len ? in[base + thid - 1] : 0.0f;
    __syncthreads();
    for (int offset = 1; offset < n; offset *= 2) {
        pout = 1 - pout;
        pin = 1 - pout;
        if (thid >= offset)
            temp[pout * n + thid] = temp[pin * n + thid] + temp[pin * n + thid - offset];
        else
            temp[pout * n + thid] = temp[pin * n + thid];
        __syncthreads();
    }
    if (base + thid < len) out[base + thid] = temp[pout * n + thid];
}

// The same with each local declared on its own.
__global__ void scan_hillis_steele_split(const float* in, float* out, int len) {
    extern __shared__ float temp[];
    int thid = threadIdx.x;
    int n = blockDim.x;
    int base = blockIdx.x * blockDim.x;
    int pout = 0, pin = 1;
    temp[pout * n + thid] = thid > 0 && base + thid - 1 < len ? in[base + thid - 1] : 0.0f;
    __syncthreads();
    for (int offset = 1; offset < n; offset *= 2) {
        pout = 1 - pout;
        pin = 1 - pout;
        if (thid >= offset)
            temp[pout * n + thid] = temp[pin * n + thid] + temp[pin * n + thid - offset];
        else
            temp[pout * n + thid] = temp[pin * n + thid];
        __syncthreads();
    }
    if (base + thid < len) out[base + thid] = temp[pout * n + thid];
}

// Blelloch, exclusive, two elements per thread, with the bank-conflict padding macro.
#define LOG_NUM_BANKS 5
#define CONFLICT_FREE_OFFSET(n) ((n) >> LOG_NUM_BANKS)
__global__ void scan_blelloch(const int* in, int* out, int* sums, int len) {
    extern __shared__ int temp[];
    const int thid = threadIdx.x;
    const int n = 2 * blockDim.x;
    const int base = blockIdx.x * n;
    int offset = 1;
    int ai = thid, bi = thid + n / 2;
    int bankOffsetA = CONFLICT_FREE_OFFSET(ai), bankOffsetB = CONFLICT_FREE_OFFSET(bi);
    temp[ai + bankOffsetA] = base + ai < len ? in[base + ai] : 0;
    temp[bi + bankOffsetB] = base + bi < len ? in[base + bi] : 0;
    for (int d = n >> 1; d > 0; d >>= 1) {
        __syncthreads();
        if (thid < d) {
            int a = offset * (2 * thid + 1) - 1, b = offset * (2 * thid + 2) - 1;
            a += CONFLICT_FREE_OFFSET(a);
            b += CONFLICT_FREE_OFFSET(b);
            temp[b] += temp[a];
        }
        offset *= 2;
    }
    if (thid == 0) {
        sums[blockIdx.x] = temp[n - 1 + CONFLICT_FREE_OFFSET(n - 1)];
        temp[n - 1 + CONFLICT_FREE_OFFSET(n - 1)] = 0;
    }
    for (int d = 1; d < n; d *= 2) {
        offset >>= 1;
        __syncthreads();
        if (thid < d) {
            int a = offset * (2 * thid + 1) - 1, b = offset * (2 * thid + 2) - 1;
            a += CONFLICT_FREE_OFFSET(a);
            b += CONFLICT_FREE_OFFSET(b);
            int t = temp[a];
            temp[a] = temp[b];
            temp[b] += t;
        }
    }
    __syncthreads();
    if (base + ai < len) out[base + ai] = temp[ai + bankOffsetA];
    if (base + bi < len) out[base + bi] = temp[bi + bankOffsetB];
}

// An inclusive scan of a templated type and block size, by warp shuffles and a scan of the
// warps' totals that every warp repeats.
template <typename T, int BLOCK>
__global__ void scan_warps(const T* in, T* out, int len) {
    __shared__ T warp_total[BLOCK / 32];
    const int i = blockIdx.x * BLOCK + threadIdx.x;
    const int lane = threadIdx.x % 32, warp = threadIdx.x / 32;
    T v = i < len ? in[i] : static_cast<T>(0);
    for (int d = 1; d < 32; d *= 2) {
        T u = __shfl_up_sync(full, v, d);
        if (lane >= d) v += u;
    }
    if (lane == 31) warp_total[warp] = v;
    __syncthreads();
    T c = lane < BLOCK / 32 ? warp_total[lane] : static_cast<T>(0);
    for (int d = 1; d < 32; d *= 2) {
        T u = __shfl_up_sync(full, c, d);
        if (lane >= d) c += u;
    }
    T before = __shfl_sync(full, c, (warp + 31) % 32);
    if (warp > 0) v += before;
    if (i < len) out[i] = v;
}

// -- A transpose through a padded tile --

#define TILE_DIM 32
#define BLOCK_ROWS 8
__global__ void transpose_tiled(float* odata, const float* idata, int width, int height) {
    __shared__ float tile[TILE_DIM][TILE_DIM + 1];
    int x = blockIdx.x * TILE_DIM + threadIdx.x;
    int y = blockIdx.y * TILE_DIM + threadIdx.y;
    for (int j = 0; j < TILE_DIM; j += BLOCK_ROWS)
        if (x < width && y + j < height)
            tile[threadIdx.y + j][threadIdx.x] = idata[(y + j) * width + x];
    __syncthreads();
    x = blockIdx.y * TILE_DIM + threadIdx.x;
    y = blockIdx.x * TILE_DIM + threadIdx.y;
    for (int j = 0; j < TILE_DIM; j += BLOCK_ROWS)
        if (x < height && y + j < width)
            odata[(y + j) * height + x] = tile[threadIdx.x][threadIdx.y + j];
}

// The rows of a tile by the block's height: any 32 x h block with h dividing 32.
__global__ void transpose_rows(float* odata, const float* idata, int width, int height) {
    __shared__ float tile[TILE_DIM][TILE_DIM + 1];
    const int bx = blockIdx.x * TILE_DIM, by = blockIdx.y * TILE_DIM;
    for (int j = threadIdx.y; j < TILE_DIM; j += blockDim.y) {
        const int x = bx + threadIdx.x, y = by + j;
        if (x < width && y < height) tile[j][threadIdx.x] = idata[y * width + x];
    }
    __syncthreads();
    for (int j = threadIdx.y; j < TILE_DIM; j += blockDim.y) {
        const int x = by + threadIdx.x, y = bx + j;
        if (x < height && y < width) odata[y * height + x] = tile[threadIdx.x][j];
    }
}

// -- Bitonic sort of each block's keys in shared memory --

__global__ void bitonic_sort(int* data) {
    extern __shared__ int keys[];
    const unsigned tid = threadIdx.x;
    keys[tid] = data[blockIdx.x * blockDim.x + tid];
    __syncthreads();
    for (unsigned k = 2; k <= blockDim.x; k <<= 1) {
        for (unsigned j = k >> 1; j > 0; j >>= 1) {
            unsigned ixj = tid ^ j;
            if (ixj > tid) {
                if ((tid & k) == 0) {
                    if (keys[tid] > keys[ixj]) {
                        int t = keys[tid];
                        keys[tid] = keys[ixj];
                        keys[ixj] = t;
                    }
                } else if (keys[tid] < keys[ixj]) {
                    int t = keys[tid];
                    keys[tid] = keys[ixj];
                    keys[ixj] = t;
                }
            }
            __syncthreads();
        }
    }
    data[blockIdx.x * blockDim.x + tid] = keys[tid];
}

// -- Separable convolution: rows, then columns, with halo loads --

#define KERNEL_RADIUS 3
#define KERNEL_LENGTH (2 * KERNEL_RADIUS + 1)
__constant__ float c_kernel[KERNEL_LENGTH];

#define ROWS_BX 32
#define ROWS_BY 4
__global__ void convolve_rows(float* out, const float* in, int width, int height) {
    __shared__ float tile[ROWS_BY][ROWS_BX + 2 * KERNEL_RADIUS];
    const int tx = threadIdx.x, ty = threadIdx.y;
    const int gx = blockIdx.x * ROWS_BX + tx;
    const int gy = blockIdx.y * ROWS_BY + ty;
    const int row = min(gy, height - 1) * width;
    tile[ty][tx + KERNEL_RADIUS] = in[row + min(gx, width - 1)];
    if (tx < KERNEL_RADIUS) {
        tile[ty][tx] = in[row + max(gx - KERNEL_RADIUS, 0)];
        tile[ty][tx + ROWS_BX + KERNEL_RADIUS] = in[row + min(gx + ROWS_BX, width - 1)];
    }
    __syncthreads();
    if (gx >= width || gy >= height) return;
    float sum = 0.0f;
#pragma unroll
    for (int k = -KERNEL_RADIUS; k <= KERNEL_RADIUS; ++k)
        sum += c_kernel[KERNEL_RADIUS - k] * tile[ty][tx + KERNEL_RADIUS + k];
    out[gy * width + gx] = sum;
}

#define COLS_BX 16
#define COLS_BY 8
__global__ void convolve_columns(float* out, const float* in, int width, int height) {
    __shared__ float tile[COLS_BY + 2 * KERNEL_RADIUS][COLS_BX];
    const int tx = threadIdx.x, ty = threadIdx.y;
    const int gx = min((int)(blockIdx.x * COLS_BX + tx), width - 1);
    const int gy = blockIdx.y * COLS_BY + ty;
    tile[ty + KERNEL_RADIUS][tx] = in[min(gy, height - 1) * width + gx];
    if (ty < KERNEL_RADIUS) {
        tile[ty][tx] = in[max(gy - KERNEL_RADIUS, 0) * width + gx];
        tile[ty + COLS_BY + KERNEL_RADIUS][tx] = in[min(gy + COLS_BY, height - 1) * width + gx];
    }
    __syncthreads();
    if ((int)(blockIdx.x * COLS_BX) + tx < width && gy < height) {
        float sum = 0.0f;
        for (int k = -KERNEL_RADIUS; k <= KERNEL_RADIUS; ++k)
            sum += c_kernel[KERNEL_RADIUS - k] * tile[ty + KERNEL_RADIUS + k][tx];
        out[gy * width + gx] = sum;
    }
}

// -- A tiled n-body step --

#define SOFTENING 0.01f
__device__ float3 body_interaction(float4 bi, float4 bj, float3 ai) {
    float3 r;
    r.x = bj.x - bi.x;
    r.y = bj.y - bi.y;
    r.z = bj.z - bi.z;
    const float dist2 = r.x * r.x + r.y * r.y + r.z * r.z + SOFTENING;
    const float inv = rsqrtf(dist2);
    const float s = bj.w * inv * inv * inv;
    ai.x += r.x * s;
    ai.y += r.y * s;
    ai.z += r.z * s;
    return ai;
}

__global__ void nbody_step(const float4* pos, float4* vel, float4* next, int n, float dt) {
    extern __shared__ float4 sh_pos[];
    const int gtid = blockIdx.x * blockDim.x + threadIdx.x;
    const float4 my = gtid < n ? pos[gtid] : make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    float3 acc = make_float3(0.0f, 0.0f, 0.0f);
    for (int i = 0, tile = 0; i < n; i += blockDim.x, ++tile) {
        const int idx = tile * blockDim.x + threadIdx.x;
        sh_pos[threadIdx.x] = idx < n ? pos[idx] : make_float4(0.0f, 0.0f, 0.0f, 0.0f);
        __syncthreads();
        for (unsigned j = 0; j < blockDim.x; ++j) acc = body_interaction(my, sh_pos[j], acc);
        __syncthreads();
    }
    if (gtid < n) {
        float4 v = vel[gtid];
        v.x += acc.x * dt;
        v.y += acc.y * dt;
        v.z += acc.z * dt;
        vel[gtid] = v;
        next[gtid] = make_float4(my.x + v.x * dt, my.y + v.y * dt, my.z + v.z * dt, my.w);
    }
}

// -- Histograms: shared atomics, a block's partial per block, then a merge --

#define BINS 64
__global__ void histogram_partial(const unsigned char* in, int n, unsigned* partial) {
    __shared__ unsigned local[BINS];
    const int t = threadIdx.x + threadIdx.y * blockDim.x;
    const int threads = blockDim.x * blockDim.y;
    for (int b = t; b < BINS; b += threads) local[b] = 0;
    __syncthreads();
    for (int i = blockIdx.x * threads + t; i < n; i += threads * gridDim.x)
        atomicAdd(&local[in[i] % BINS], 1u);
    __syncthreads();
    for (int b = t; b < BINS; b += threads) partial[blockIdx.x * BINS + b] = local[b];
}

// One block per bin: each thread sums a stride of the partials, then a tree.
__global__ void histogram_merge(const unsigned* partial, int blocks, unsigned* bins) {
    extern __shared__ unsigned acc[];
    unsigned sum = 0;
    for (int k = threadIdx.x; k < blocks; k += blockDim.x) sum += partial[k * BINS + blockIdx.x];
    acc[threadIdx.x] = sum;
    __syncthreads();
    for (unsigned s = blockDim.x / 2; s > 0; s /= 2) {
        if (threadIdx.x < s) acc[threadIdx.x] += acc[threadIdx.x + s];
        __syncthreads();
    }
    if (threadIdx.x == 0) bins[blockIdx.x] = acc[0];
}

// Global atomics straight from a block's shared counts.
__global__ void histogram_atomic(const unsigned char* in, int n, unsigned* bins) {
    __shared__ unsigned local[BINS];
    for (int b = threadIdx.x; b < BINS; b += blockDim.x) local[b] = 0;
    __syncthreads();
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        atomicAdd(&local[in[i] % BINS], 1u);
    __syncthreads();
    for (int b = threadIdx.x; b < BINS; b += blockDim.x)
        if (local[b]) atomicAdd(&bins[b], local[b]);
}

// -- A 2-D Jacobi step: threads outside the grid return before the barrier --

template <int BX, int BY>
__global__ void jacobi_step(const float* in, float* out, int nx, int ny) {
    __shared__ float tile[BY + 2][BX + 2];
    const int tx = threadIdx.x, ty = threadIdx.y;
    const int x = blockIdx.x * BX + tx, y = blockIdx.y * BY + ty;
    if (x >= nx || y >= ny) return;
    tile[ty + 1][tx + 1] = in[y * nx + x];
    if (tx == 0 && x > 0) tile[ty + 1][0] = in[y * nx + x - 1];
    if (tx == BX - 1 && x + 1 < nx) tile[ty + 1][BX + 1] = in[y * nx + x + 1];
    if (ty == 0 && y > 0) tile[0][tx + 1] = in[(y - 1) * nx + x];
    if (ty == BY - 1 && y + 1 < ny) tile[BY + 1][tx + 1] = in[(y + 1) * nx + x];
    __syncthreads();
    if (x == 0 || y == 0 || x == nx - 1 || y == ny - 1) {
        out[y * nx + x] = tile[ty + 1][tx + 1];
        return;
    }
    out[y * nx + x] =
        0.25f * (tile[ty + 1][tx] + tile[ty + 1][tx + 2] + tile[ty][tx + 1] + tile[ty + 2][tx + 1]);
}

// -- Stream compaction by ballot and popc --

__global__ void compact_positive(const int* in, int n, int* out, int* counts) {
    __shared__ int warp_base[32];
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int lane = threadIdx.x % 32, warp = threadIdx.x / 32;
    const int v = i < n ? in[i] : 0;
    const bool keep = i < n && v > 0;
    const unsigned ballot = __ballot_sync(full, keep);
    const int rank = __popc(ballot & ((1u << lane) - 1));
    if (lane == 0) warp_base[warp] = __popc(ballot);
    __syncthreads();
    if (threadIdx.x == 0) {
        int run = 0;
        for (int w = 0; w < (int)blockDim.x / 32; ++w) {
            const int c = warp_base[w];
            warp_base[w] = run;
            run += c;
        }
        counts[blockIdx.x] = run;
    }
    __syncthreads();
    if (keep) out[blockIdx.x * blockDim.x + warp_base[warp] + rank] = v;
}

// -- A warp per matrix row --

__global__ void matvec_warp_row(const float* a, const float* x, float* y, int rows, int cols) {
    const int row = blockIdx.x * (blockDim.x / 32) + threadIdx.x / 32;
    const int lane = threadIdx.x % 32;
    float sum = 0.0f;
    if (row < rows)
        for (int c = lane; c < cols; c += 32) sum += a[row * cols + c] * x[c];
    for (int off = 16; off > 0; off >>= 1) sum += __shfl_down_sync(full, sum, off);
    if (lane == 0 && row < rows) y[row] = sum;
}

// The same with the warps past the last row returned first (whole warps).
__global__ void matvec_warp_return(const float* a, const float* x, float* y, int rows, int cols) {
    const int row = blockIdx.x * (blockDim.x / 32) + threadIdx.x / 32;
    if (row >= rows) return;
    const int lane = threadIdx.x & 31;
    float sum = 0.0f;
    for (int c = lane; c < cols; c += warpSize) sum += a[row * cols + c] * x[c];
    sum += __shfl_xor_sync(full, sum, 16);
    sum += __shfl_xor_sync(full, sum, 8);
    sum += __shfl_xor_sync(full, sum, 4);
    sum += __shfl_xor_sync(full, sum, 2);
    sum += __shfl_xor_sync(full, sum, 1);
    if (lane == 0) y[row] = sum;
}

// -- Cooperative groups --

__global__ void cg_block_reduce(const int* in, int* out, int n) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<32> tile = cg::tiled_partition<32>(block);
    __shared__ int warp_sums[32];
    const int i = blockIdx.x * block.size() + block.thread_rank();
    int v = i < n ? in[i] : 0;
    v = cg::reduce(tile, v, cg::plus<int>());
    if (tile.thread_rank() == 0) warp_sums[block.thread_rank() / 32] = v;
    block.sync();
    v = tile.thread_rank() < block.size() / 32 ? warp_sums[tile.thread_rank()] : 0;
    v = cg::reduce(tile, v, cg::plus<int>());
    if (block.thread_rank() == 0) out[blockIdx.x] = v;
}

// Tiles of 16 reducing floats by their own shuffles, synced by cg::sync.
__global__ void cg_tile16_sums(const float* in, float* out, int n) {
    auto block = cg::this_thread_block();
    auto tile = cg::tiled_partition<16>(block);
    extern __shared__ float tile_sums[];
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    float v = i < n ? in[i] : 0.0f;
    for (int off = tile.size() / 2; off > 0; off /= 2) v += tile.shfl_down(v, off);
    if (tile.thread_rank() == 0) tile_sums[block.thread_rank() / 16] = v;
    cg::sync(block);
    float total = 0.0f;
    for (unsigned k = 0; k < block.size() / 16; ++k) total += tile_sums[k];
    if (i < n) out[i] = total - v;
}

// Votes of tiles of 8 and a float reduce with the library's operator.
__global__ void cg_tile_votes(const int* in, int* out, float* fout, int n) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<8> tile = cg::tiled_partition<8>(block);
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int v = i < n ? in[i] : 0;
    const unsigned neg = tile.ballot(v < 0);
    const bool any_big = tile.any(v > 900);
    const bool all_small = tile.all(v < 500);
    const float f = cg::reduce(tile, (float)v * 0.5f, cg::plus<float>());
    const int best = cg::reduce(tile, v, cg::greater<int>());
    block.sync();
    if (i < n) {
        out[2 * i] = (int)neg + (any_big ? 1000 : 0) + (all_small ? 2000 : 0);
        out[2 * i + 1] = best;
        fout[i] = f;
    }
}

// -- Structs of arrays and arrays of structs in shared memory --

__global__ void nearest_in_block(const float* px, const float* py, int n, float* out) {
    __shared__ cell_soa cells;
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    cells.x[t] = i < n ? px[i] : 0.0f;
    cells.y[t] = i < n ? py[i] : 0.0f;
    cells.id[t] = i;
    __syncthreads();
    float best = 1e30f;
    int who = -1;
    for (int j = 0; j < (int)blockDim.x; ++j) {
        if (j == t || cells.id[j] >= n) continue;
        const float dx = cells.x[j] - cells.x[t], dy = cells.y[j] - cells.y[t];
        const float d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            who = cells.id[j];
        }
    }
    if (i < n) {
        out[2 * i] = best;
        out[2 * i + 1] = (float)who;
    }
}

__global__ void particles_reversed(const float* px, const float* py, int n, float* out) {
    __shared__ particle ps[SOA_CAPACITY];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    particle p;
    p.x = i < n ? px[i] : 0.0f;
    p.y = i < n ? py[i] : 0.0f;
    p.id = i;
    ps[t] = p;
    __syncthreads();
    const particle q = ps[blockDim.x - 1 - t];
    if (i < n) out[i] = q.id < n ? p.x * q.y - p.y * q.x : p.x;
}

// -- Matrix products: shared tiles, and a register tile per thread --

#define MM_TILE 16
__global__ void matmul_tiled(const float* a, const float* b, float* c, int m, int k, int n) {
    __shared__ float as[MM_TILE][MM_TILE];
    __shared__ float bs[MM_TILE][MM_TILE];
    const int tx = threadIdx.x, ty = threadIdx.y;
    const int row = blockIdx.y * MM_TILE + ty, col = blockIdx.x * MM_TILE + tx;
    float sum = 0.0f;
    for (int t = 0; t < (k + MM_TILE - 1) / MM_TILE; ++t) {
        as[ty][tx] = row < m && t * MM_TILE + tx < k ? a[row * k + t * MM_TILE + tx] : 0.0f;
        bs[ty][tx] = col < n && t * MM_TILE + ty < k ? b[(t * MM_TILE + ty) * n + col] : 0.0f;
        __syncthreads();
#pragma unroll
        for (int e = 0; e < MM_TILE; ++e) sum += as[ty][e] * bs[e][tx];
        __syncthreads();
    }
    if (row < m && col < n) c[row * n + col] = sum;
}

// Four outputs per thread down a column, their sums in an initialised array.
__global__ void matmul_register_tile(const float* a, const float* b, float* c, int m, int k,
                                     int n) {
    __shared__ float as[4 * MM_TILE][MM_TILE];
    __shared__ float bs[MM_TILE][MM_TILE];
    const int tx = threadIdx.x, ty = threadIdx.y;
    const int col = blockIdx.x * MM_TILE + tx;
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int t = 0; t < k; t += MM_TILE) {
        for (int r = 0; r < 4; ++r) {
            const int row = blockIdx.y * 4 * MM_TILE + r * MM_TILE + ty;
            as[r * MM_TILE + ty][tx] = row < m && t + tx < k ? a[row * k + t + tx] : 0.0f;
        }
        bs[ty][tx] = col < n && t + ty < k ? b[(t + ty) * n + col] : 0.0f;
        __syncthreads();
        for (int e = 0; e < MM_TILE; ++e)
            for (int r = 0; r < 4; ++r) acc[r] += as[r * MM_TILE + ty][e] * bs[e][tx];
        __syncthreads();
    }
    for (int r = 0; r < 4; ++r) {
        const int row = blockIdx.y * 4 * MM_TILE + r * MM_TILE + ty;
        if (row < m && col < n) c[row * n + col] = acc[r];
    }
}

// -- Loops with barriers that threads leave or that end on a vote --

// A walk over the grid whose threads past the data return inside the walk.
__global__ void persistent_exit(const int* in, int* out, int n) {
    __shared__ int s[256];
    const int t = threadIdx.x;
    for (int base = blockIdx.x * blockDim.x; base < n; base += blockDim.x * gridDim.x) {
        const int i = base + t;
        if (i >= n) return;
        s[t] = in[i];
        __syncthreads();
        out[i] = s[t] + (t > 0 ? s[t - 1] : 0);
        __syncthreads();
    }
}

// A tree in a while loop under an unroll hint, its stride a local halved at the loop's end.
template <int BLOCK>
__global__ void reduce_while(const int* in, int* out, int n) {
    __shared__ int s[BLOCK];
    const int t = threadIdx.x, i = blockIdx.x * BLOCK + t;
    s[t] = i < n ? in[i] : 0;
    __syncthreads();
    int stride = BLOCK / 2;
#pragma unroll
    while (stride > 0) {
        if (t < stride) s[t] += s[t + stride];
        __syncthreads();
        stride /= 2;
    }
    if (t == 0) out[blockIdx.x] = s[0];
}

// Halving every value until all of the block's are small: the block leaves when the vote holds.
__global__ void halve_until_small(const int* in, int* out, int n) {
    __shared__ int s[256];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = i < n ? in[i] : 0;
    int rounds = 0;
    for (;;) {
        __syncthreads();
        const int v = s[t], next = s[(t + 1) % blockDim.x];
        if (__syncthreads_and(v > -40 && v < 40)) break;
        s[t] = v / 2 + next % 3;
        ++rounds;
    }
    if (i < n) out[i] = s[t] * 100 + rounds;
}

// The same vote taken into a local first, the value kept in a local the region writes.
__global__ void halve_until_settled(const int* in, int* out, int n) {
    __shared__ int s[256];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = i < n ? in[i] : 0;
    int rounds = 0;
    for (;;) {
        __syncthreads();
        int v = s[t];
        const int next = s[(t + 1) % blockDim.x];
        const int settled = __syncthreads_and(v > -40 && v < 40);
        if (settled) break;
        v = v / 2 + next % 3;
        s[t] = v;
        ++rounds;
    }
    if (i < n) out[i] = s[t] * 100 + rounds;
}

// The same with the locals declared first and assigned after.
__global__ void halve_declared_first(const int* in, int* out, int n) {
    __shared__ int s[256];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = i < n ? in[i] : 0;
    int rounds = 0;
    for (;;) {
        __syncthreads();
        int v, next;
        v = s[t];
        next = s[(t + 1) % blockDim.x];
        if (__syncthreads_and(v > -40 && v < 40)) break;
        s[t] = v / 2 + next % 3;
        ++rounds;
    }
    if (i < n) out[i] = s[t] * 100 + rounds;
}

// The same with the value's address taken: it lives in its per-thread slot.
__global__ void halve_through_pointer(const int* in, int* out, int n) {
    __shared__ int s[256];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = i < n ? in[i] : 0;
    int rounds = 0;
    for (;;) {
        __syncthreads();
        int v = s[t], next = s[(t + 1) % blockDim.x];
        int* pv = &v;
        if (__syncthreads_and(*pv > -40 && v < 40)) break;
        s[t] = *pv / 2 + next % 3;
        ++rounds;
    }
    if (i < n) out[i] = s[t] * 100 + rounds;
}

// The register tile's sums in an array zeroed by a loop instead of an initialiser.
__global__ void matmul_register_zeroed(const float* a, const float* b, float* c, int m, int k,
                                       int n) {
    __shared__ float as[4 * MM_TILE][MM_TILE];
    __shared__ float bs[MM_TILE][MM_TILE];
    const int tx = threadIdx.x, ty = threadIdx.y;
    const int col = blockIdx.x * MM_TILE + tx;
    float acc[4];
    for (int r = 0; r < 4; ++r) acc[r] = 0.0f;
    for (int t = 0; t < k; t += MM_TILE) {
        for (int r = 0; r < 4; ++r) {
            const int row = blockIdx.y * 4 * MM_TILE + r * MM_TILE + ty;
            as[r * MM_TILE + ty][tx] = row < m && t + tx < k ? a[row * k + t + tx] : 0.0f;
        }
        bs[ty][tx] = col < n && t + ty < k ? b[(t + ty) * n + col] : 0.0f;
        __syncthreads();
        for (int e = 0; e < MM_TILE; ++e)
            for (int r = 0; r < 4; ++r) acc[r] += as[r * MM_TILE + ty][e] * bs[e][tx];
        __syncthreads();
    }
    for (int r = 0; r < 4; ++r) {
        const int row = blockIdx.y * 4 * MM_TILE + r * MM_TILE + ty;
        if (row < m && col < n) c[row * n + col] = acc[r];
    }
}

// -- Scans in place, as textbooks write them --

// Kogge-Stone: the new value is read before a barrier and stored after it.
__global__ void scan_kogge_stone(const float* x, float* y, int n) {
    extern __shared__ float xy[];
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    xy[threadIdx.x] = i < n ? x[i] : 0.0f;
    for (unsigned stride = 1; stride < blockDim.x; stride *= 2) {
        __syncthreads();
        float temp = xy[threadIdx.x];
        if (threadIdx.x >= stride) temp = xy[threadIdx.x] + xy[threadIdx.x - stride];
        __syncthreads();
        if (threadIdx.x >= stride) xy[threadIdx.x] = temp;
    }
    if (i < n) y[i] = xy[threadIdx.x];
}

// Brent-Kung over 2 * blockDim.x values: a reduction tree, then the distribution tree.
__global__ void scan_brent_kung(const int* x, int* y, int n) {
    extern __shared__ int xy[];
    const int base = 2 * blockIdx.x * blockDim.x;
    const int i = base + threadIdx.x;
    xy[threadIdx.x] = i < n ? x[i] : 0;
    xy[threadIdx.x + blockDim.x] = i + (int)blockDim.x < n ? x[i + blockDim.x] : 0;
    for (unsigned stride = 1; stride <= blockDim.x; stride *= 2) {
        __syncthreads();
        const unsigned index = (threadIdx.x + 1) * 2 * stride - 1;
        if (index < 2 * blockDim.x) xy[index] += xy[index - stride];
    }
    for (int stride = blockDim.x / 2; stride > 0; stride /= 2) {
        __syncthreads();
        const int index = (threadIdx.x + 1) * stride * 2 - 1;
        if (index + stride < 2 * (int)blockDim.x) xy[index + stride] += xy[index];
    }
    __syncthreads();
    if (i < n) y[i] = xy[threadIdx.x];
    if (i + (int)blockDim.x < n) y[i + blockDim.x] = xy[threadIdx.x + blockDim.x];
}

// -- Labels spread in shared memory until no thread changes one --

__global__ void spread_labels(const int* mask, int* labels, int n) {
    extern __shared__ int label[];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const bool on = i < n && mask[i] != 0;
    label[t] = on ? t : -1;
    int rounds = 0;
    int changed;
    do {
        changed = 0;
        __syncthreads();
        int best = label[t];
        if (best >= 0) {
            if (t > 0 && label[t - 1] >= 0 && label[t - 1] < best) best = label[t - 1];
            if (t + 1 < (int)blockDim.x && label[t + 1] >= 0 && label[t + 1] < best)
                best = label[t + 1];
        }
        __syncthreads();
        if (best != label[t]) {
            label[t] = best;
            changed = 1;
        }
        ++rounds;
    } while (__syncthreads_or(changed));
    if (i < n) labels[i] = label[t] * 1000 + rounds;
}

// -- Blocks that walk the grid with barriers inside the walk --

__global__ void persistent_reverse(const int* in, int* out, int n) {
    __shared__ int s[256];
    const int t = threadIdx.x;
    for (int base = blockIdx.x * blockDim.x; base < n; base += blockDim.x * gridDim.x) {
        const int i = base + t;
        s[t] = i < n ? in[i] : -1;
        __syncthreads();
        const int j = base + (int)blockDim.x - 1 - t;
        if (j < n) out[j] = s[t] * 2 + (s[blockDim.x - 1 - t] > 0);
        __syncthreads();
    }
}

// A block past the data returns as a whole before any barrier.
__global__ void block_past_data(const int* in, int* out, int n) {
    __shared__ int s[256];
    if (blockIdx.x * blockDim.x >= (unsigned)n) return;
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = i < n ? in[i] : 0;
    __syncthreads();
    if (i < n) out[i] = s[t] - s[(t + 1) % blockDim.x];
}

// -- Groups passed to helpers, as the programming guide's reduce_sum takes one --

__device__ int reduce_sum(cg::thread_group g, int* temp, int val) {
    int lane = g.thread_rank();
    for (int i = g.size() / 2; i > 0; i /= 2) {
        temp[lane] = val;
        g.sync();
        if (lane < i) val += temp[lane + i];
        g.sync();
    }
    return val;
}

__global__ void group_reduce_sum(const int* in, int* out, int n) {
    extern __shared__ int temp[];
    cg::thread_block block = cg::this_thread_block();
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int v = i < n ? in[i] : 0;
    const int sum = reduce_sum(block, temp, v);
    if (block.thread_rank() == 0) out[blockIdx.x] = sum;
}

__device__ float tile_sum(cg::thread_block_tile<32> g, float v) {
    for (int o = g.size() / 2; o > 0; o /= 2) v += g.shfl_down(v, o);
    return v;
}

__global__ void tile_helper_sums(const float* in, float* out, int n) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const float v = tile_sum(warp, i < n ? in[i] : 0.0f);
    if (warp.thread_rank() == 0) out[i / 32] = v;
}

// -- Dynamic shared memory carved into arrays of two types --

__global__ void carved_shared(const float* in, int n, float* out, int* counts) {
    extern __shared__ char smem[];
    float* vals = (float*)smem;
    int* flags = (int*)&vals[blockDim.x];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    vals[t] = i < n ? in[i] : 0.0f;
    flags[t] = vals[t] > 0.0f;
    __syncthreads();
    for (unsigned s = blockDim.x / 2; s > 0; s >>= 1) {
        if (t < (int)s) flags[t] += flags[t + s];
        __syncthreads();
    }
    if (i < n) out[i] = vals[t] - vals[blockDim.x - 1 - t];
    if (t == 0) counts[blockIdx.x] = flags[0];
}

// -- Segments of a warp by the width argument, and a broadcast --

__global__ void segmented_shuffles(const int* in, int* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    int v = i < n ? in[i] : 0;
    for (int m = 4; m > 0; m /= 2) v += __shfl_xor_sync(full, v, m, 8);
    const int first = __shfl_sync(full, v, 0);
    const int up = __shfl_up_sync(full, v, 3, 16);
    if (i < n) out[i] = v * 3 + first - up;
}

// -- Warp-synchronous steps with __syncwarp that every thread runs --

__global__ void warp_sync_reduce(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, lane = t % 32, i = blockIdx.x * blockDim.x + t;
    int v = i < n ? in[i] : 0;
    s[t] = v;
    __syncwarp();
    for (int off = 16; off > 0; off >>= 1) {
        v += lane + off < 32 ? s[t + off] : 0;
        __syncwarp();
        s[t] = v;
        __syncwarp();
    }
    if (i < n) out[i] = v;
}

// -- A tree over a 2-D block's linear index --

__global__ void reduce_2d(const int* in, int* out, int width, int height) {
    extern __shared__ int part[];
    const unsigned tid = threadIdx.y * blockDim.x + threadIdx.x;
    const int x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y * blockDim.y + threadIdx.y;
    part[tid] = x < width && y < height ? in[y * width + x] : 0;
    __syncthreads();
    for (unsigned s = blockDim.x * blockDim.y / 2; s > 0; s >>= 1) {
        if (tid < s) part[tid] += part[tid + s];
        __syncthreads();
    }
    if (tid == 0) out[blockIdx.y * gridDim.x + blockIdx.x] = part[0];
}

// -- A 3-D block's tile: each point and its six neighbours inside the tile --

template <int BX, int BY, int BZ>
__global__ void smooth_3d(const float* in, float* out, int nx, int ny, int nz) {
    __shared__ float tile[BZ][BY][BX];
    const int tx = threadIdx.x, ty = threadIdx.y, tz = threadIdx.z;
    const int x = blockIdx.x * BX + tx, y = blockIdx.y * BY + ty, z = blockIdx.z * BZ + tz;
    const bool inside = x < nx && y < ny && z < nz;
    tile[tz][ty][tx] = inside ? in[(z * ny + y) * nx + x] : 0.0f;
    __syncthreads();
    if (!inside) return;
    float sum = 2.0f * tile[tz][ty][tx];
    if (tx > 0) sum += tile[tz][ty][tx - 1];
    if (tx + 1 < BX) sum += tile[tz][ty][tx + 1];
    if (ty > 0) sum += tile[tz][ty - 1][tx];
    if (ty + 1 < BY) sum += tile[tz][ty + 1][tx];
    if (tz > 0) sum += tile[tz - 1][ty][tx];
    if (tz + 1 < BZ) sum += tile[tz + 1][ty][tx];
    out[(z * ny + y) * nx + x] = sum * 0.125f;
}

// -- Runs: each gives the bits of what it computed and the launches' status --

struct shape {
    dim3 grid, block;
    int n;
};
using result = std::vector<unsigned long long>;

template <class T>
void append(result& r, const std::vector<T>& v) {
    const result b = bits(v);
    r.insert(r.end(), b.begin(), b.end());
}
unsigned threads_in(const shape& s) { return s.block.x * s.block.y * s.block.z; }
void finish(result& r) {
    r.push_back((unsigned long long)cudaGetLastError());
    r.push_back((unsigned long long)cudaDeviceSynchronize());
}

std::vector<int> block_sums_host(const std::vector<int>& in, unsigned per_block, unsigned blocks) {
    std::vector<int> s(blocks, 0);
    for (size_t i = 0; i < in.size(); ++i)
        if (i / per_block < blocks) s[i / per_block] += in[i];
    return s;
}

using int_reduce = void (*)(const int*, int*, unsigned);

// A reduction of one block's values per block (`per_thread` values per thread).
result run_int_reduce(int_reduce k, const shape& s, unsigned per_thread, bool dynamic) {
    const std::vector<int> in = ints(s.n, 11);
    device_vector<int> din(in), dout(s.grid.x);
    const size_t bytes = dynamic ? s.block.x * sizeof(int) : 0;
    k<<<s.grid, s.block, bytes>>>(din.get(), dout.get(), (unsigned)s.n);
    result r;
    const std::vector<int> got = dout.download();
    if (s.grid.x * s.block.x * per_thread >= (unsigned)s.n) {
        EXPECT_EQ(got, block_sums_host(in, s.block.x * per_thread, s.grid.x));
    }
    append(r, got);
    finish(r);
    return r;
}

int_reduce unrolled_for(unsigned block, bool tail) {
    switch (block) {
        case 1024:
            return tail ? nullptr : reduce_unrolled<1024>;
        case 512:
            return tail ? reduce_unrolled_tail<512> : reduce_unrolled<512>;
        case 256:
            return tail ? reduce_unrolled_tail<256> : reduce_unrolled<256>;
        case 128:
            return tail ? reduce_unrolled_tail<128> : reduce_unrolled<128>;
        case 64:
            return tail ? reduce_unrolled_tail<64> : reduce_unrolled<64>;
        case 32:
            return tail ? reduce_unrolled_tail<32> : reduce_unrolled<32>;
    }
    return nullptr;
}

result run_unrolled(const shape& s, bool tail) {
    const std::vector<int> in = ints(s.n, 12);
    device_vector<int> din(in), dout(s.grid.x);
    int_reduce k = unrolled_for(s.block.x, tail);
    EXPECT_NE(k, nullptr);
    if (!k) return {};
    k<<<s.grid, s.block>>>(din.get(), dout.get(), (unsigned)s.n);
    const std::vector<int> got = dout.download();
    // Block b sums the pairs of tiles b, b + grid, ... of 2 * blockSize values.
    std::vector<int> want(s.grid.x, 0);
    for (int i = 0; i < s.n; ++i) want[(i / (2 * s.block.x)) % s.grid.x] += in[i];
    EXPECT_EQ(got, want);
    result r;
    append(r, got);
    finish(r);
    return r;
}

result run_grid_stride(const shape& s) {
    const std::vector<float> in = floats(s.n, 13);
    device_vector<float> din(in), dout(s.grid.x);
    reduce_grid_stride<<<s.grid, REDUCE_THREADS>>>(din.get(), dout.get(), s.n);
    result r;
    append(r, dout.download());
    finish(r);
    return r;
}

result run_hillis_steele(const shape& s, bool split) {
    const std::vector<float> in = floats(s.n, 14);
    device_vector<float> din(in), dout(s.n);
    const size_t bytes = 2 * s.block.x * sizeof(float);
    if (split)
        scan_hillis_steele_split<<<s.grid, s.block, bytes>>>(din.get(), dout.get(), s.n);
    else
        scan_hillis_steele<<<s.grid, s.block, bytes>>>(din.get(), dout.get(), s.n);
    result r;
    append(r, dout.download());
    finish(r);
    return r;
}

result run_blelloch(const shape& s) {
    const std::vector<int> in = ints(s.n, 15);
    device_vector<int> din(in), dout(s.n), dsums(s.grid.x);
    const unsigned n = 2 * s.block.x;
    scan_blelloch<<<s.grid, s.block, (n + n / 32) * sizeof(int)>>>(din.get(), dout.get(),
                                                                   dsums.get(), s.n);
    const std::vector<int> got = dout.download(), sums = dsums.download();
    std::vector<int> want(s.n);
    for (int i = 0, run = 0; i < s.n; ++i) {
        if (i % n == 0) run = 0;
        want[i] = run;
        run += in[i];
    }
    EXPECT_EQ(got, want);
    result r;
    append(r, got);
    append(r, sums);
    finish(r);
    return r;
}

template <typename T, int BLOCK>
result run_scan_warps_of(const shape& s) {
    std::vector<T> in(s.n);
    for (int i = 0; i < s.n; ++i) in[i] = (T)((int)(mix(16u + (unsigned)i) % 2001) - 1000) / T(8);
    device_vector<T> din(in), dout(s.n);
    scan_warps<T, BLOCK><<<(s.n + BLOCK - 1) / BLOCK, BLOCK>>>(din.get(), dout.get(), s.n);
    result r;
    append(r, dout.download());
    finish(r);
    return r;
}
result run_scan_warps(const shape& s) {
    result r;
    switch (s.block.x) {
        case 64:
            r = run_scan_warps_of<int, 64>(s);
            break;
        case 256:
            r = run_scan_warps_of<float, 256>(s);
            break;
        case 1024:
            r = run_scan_warps_of<int, 1024>(s);
            break;
        default:
            ADD_FAILURE() << "no scan_warps of block " << s.block.x;
    }
    return r;
}

// Shape: n is the width; the height is n * 3 / 4 + 5.
result run_transpose(const shape& s, bool rows) {
    const int w = s.n, h = s.n * 3 / 4 + 5;
    const std::vector<float> in = floats(w * h, 17);
    device_vector<float> din(in), dout(w * h);
    const dim3 grid((w + TILE_DIM - 1) / TILE_DIM, (h + TILE_DIM - 1) / TILE_DIM);
    if (rows)
        transpose_rows<<<grid, s.block>>>(dout.get(), din.get(), w, h);
    else
        transpose_tiled<<<grid, dim3(TILE_DIM, BLOCK_ROWS)>>>(dout.get(), din.get(), w, h);
    const std::vector<float> got = dout.download();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (got[x * h + y] != in[y * w + x]) {
                ADD_FAILURE() << "transpose at " << x << ", " << y;
                y = h;
                break;
            }
    result r;
    append(r, got);
    finish(r);
    return r;
}

result run_bitonic(const shape& s) {
    const int total = (int)(s.grid.x * s.block.x);
    const std::vector<int> in = ints(total, 18);
    device_vector<int> d(in);
    bitonic_sort<<<s.grid, s.block, s.block.x * sizeof(int)>>>(d.get());
    const std::vector<int> got = d.download();
    std::vector<int> want = in;
    for (int b = 0; b < (int)s.grid.x; ++b)
        std::sort(want.begin() + b * s.block.x, want.begin() + (b + 1) * s.block.x);
    EXPECT_EQ(got, want);
    result r;
    append(r, got);
    finish(r);
    return r;
}

// Shape: n is the width, the height n / 2 + 3.
result run_convolution(const shape& s) {
    const int w = s.n, h = s.n / 2 + 3;
    const float weights[KERNEL_LENGTH] = {0.0625f, 0.125f, 0.1875f, 0.25f,
                                          0.1875f, 0.125f, 0.0625f};
    EXPECT_EQ(cudaMemcpyToSymbol(c_kernel, weights, sizeof weights), cudaSuccess);
    const std::vector<float> in = floats(w * h, 19);
    device_vector<float> din(in), dmid(w * h), dout(w * h);
    convolve_rows<<<dim3((w + ROWS_BX - 1) / ROWS_BX, (h + ROWS_BY - 1) / ROWS_BY),
                    dim3(ROWS_BX, ROWS_BY)>>>(dmid.get(), din.get(), w, h);
    convolve_columns<<<dim3((w + COLS_BX - 1) / COLS_BX, (h + COLS_BY - 1) / COLS_BY),
                       dim3(COLS_BX, COLS_BY)>>>(dout.get(), dmid.get(), w, h);
    result r;
    append(r, dmid.download());
    append(r, dout.download());
    finish(r);
    return r;
}

result run_nbody(const shape& s) {
    const std::vector<float> f = floats(8 * s.n, 20);
    std::vector<float4> pos(s.n), vel(s.n);
    for (int i = 0; i < s.n; ++i) {
        pos[i] = make_float4(f[8 * i], f[8 * i + 1], f[8 * i + 2], 1.0f + f[8 * i + 3] / 20.0f);
        vel[i] = make_float4(f[8 * i + 4] / 10, f[8 * i + 5] / 10, f[8 * i + 6] / 10, 0.0f);
    }
    device_vector<float4> dpos(pos), dvel(vel), dnext(s.n);
    const unsigned blocks = (s.n + s.block.x - 1) / s.block.x;
    nbody_step<<<blocks, s.block, s.block.x * sizeof(float4)>>>(dpos.get(), dvel.get(), dnext.get(),
                                                                s.n, 0.01f);
    result r;
    for (const float4& p : dnext.download()) append(r, std::vector<float>{p.x, p.y, p.z, p.w});
    for (const float4& v : dvel.download()) append(r, std::vector<float>{v.x, v.y, v.z, v.w});
    finish(r);
    return r;
}

std::vector<unsigned char> bytes_of(int n, std::uint32_t seed) {
    std::vector<unsigned char> v(n);
    for (int i = 0; i < n; ++i) v[i] = (unsigned char)(mix(seed + (std::uint32_t)i) % 251);
    return v;
}
std::vector<unsigned> histogram_host(const std::vector<unsigned char>& in) {
    std::vector<unsigned> h(BINS, 0);
    for (unsigned char c : in) ++h[c % BINS];
    return h;
}

result run_histogram_merge(const shape& s) {
    const std::vector<unsigned char> in = bytes_of(s.n, 21);
    device_vector<unsigned char> din(in);
    device_vector<unsigned> dpart(s.grid.x * BINS), dbins(BINS);
    histogram_partial<<<s.grid, s.block>>>(din.get(), s.n, dpart.get());
    histogram_merge<<<BINS, 32, 32 * sizeof(unsigned)>>>(dpart.get(), (int)s.grid.x, dbins.get());
    const std::vector<unsigned> got = dbins.download();
    EXPECT_EQ(got, histogram_host(in));
    result r;
    append(r, dpart.download());
    append(r, got);
    finish(r);
    return r;
}

result run_histogram_atomic(const shape& s) {
    const std::vector<unsigned char> in = bytes_of(s.n, 22);
    device_vector<unsigned char> din(in);
    device_vector<unsigned> dbins(std::vector<unsigned>(BINS, 0));
    histogram_atomic<<<s.grid, s.block>>>(din.get(), s.n, dbins.get());
    const std::vector<unsigned> got = dbins.download();
    EXPECT_EQ(got, histogram_host(in));
    result r;
    append(r, got);
    finish(r);
    return r;
}

// Shape: the block is the tile; n is nx, ny is n * 2 / 3 + 1.
template <int BX, int BY>
result run_jacobi_of(const shape& s) {
    const int nx = s.n, ny = s.n * 2 / 3 + 1;
    device_vector<float> da(floats(nx * ny, 23)), db(nx * ny);
    const dim3 grid((nx + BX - 1) / BX, (ny + BY - 1) / BY), block(BX, BY);
    for (int sweep = 0; sweep < 3; ++sweep) {
        jacobi_step<BX, BY><<<grid, block>>>(da.get(), db.get(), nx, ny);
        jacobi_step<BX, BY><<<grid, block>>>(db.get(), da.get(), nx, ny);
    }
    result r;
    append(r, da.download());
    finish(r);
    return r;
}
result run_jacobi(const shape& s) {
    if (s.block.x == 16 && s.block.y == 16) return run_jacobi_of<16, 16>(s);
    if (s.block.x == 32 && s.block.y == 8) return run_jacobi_of<32, 8>(s);
    if (s.block.x == 8 && s.block.y == 4) return run_jacobi_of<8, 4>(s);
    ADD_FAILURE() << "no jacobi_step of this block";
    return {};
}

result run_compact(const shape& s) {
    const std::vector<int> in = ints(s.n, 24);
    const int blocks = (int)s.grid.x, per = (int)s.block.x;
    device_vector<int> din(in), dout(std::vector<int>(blocks * per, 0)), dcounts(blocks);
    compact_positive<<<s.grid, s.block>>>(din.get(), s.n, dout.get(), dcounts.get());
    const std::vector<int> got = dout.download(), counts = dcounts.download();
    for (int b = 0; b < blocks; ++b) {
        std::vector<int> want;
        for (int i = b * per; i < std::min(s.n, (b + 1) * per); ++i)
            if (in[i] > 0) want.push_back(in[i]);
        EXPECT_EQ(counts[b], (int)want.size()) << "block " << b;
        EXPECT_EQ(std::vector<int>(got.begin() + b * per, got.begin() + b * per + want.size()),
                  want)
            << "block " << b;
    }
    result r;
    append(r, got);
    append(r, counts);
    finish(r);
    return r;
}

// Shape: n rows of n + 7 columns.
result run_matvec(const shape& s, bool early) {
    const int rows = s.n, cols = s.n + 7;
    device_vector<float> da(floats(rows * cols, 25)), dx(floats(cols, 26)), dy(rows);
    const unsigned warps = s.block.x / 32, blocks = (rows + warps - 1) / warps;
    if (early)
        matvec_warp_return<<<blocks, s.block>>>(da.get(), dx.get(), dy.get(), rows, cols);
    else
        matvec_warp_row<<<blocks, s.block>>>(da.get(), dx.get(), dy.get(), rows, cols);
    result r;
    append(r, dy.download());
    finish(r);
    return r;
}

result run_cg_reduce(const shape& s) {
    const std::vector<int> in = ints(s.n, 27);
    device_vector<int> din(in), dout(s.grid.x);
    cg_block_reduce<<<s.grid, s.block>>>(din.get(), dout.get(), s.n);
    const std::vector<int> got = dout.download();
    EXPECT_EQ(got, block_sums_host(in, s.block.x, s.grid.x));
    result r;
    append(r, got);
    finish(r);
    return r;
}

result run_cg_tile16(const shape& s) {
    device_vector<float> din(floats(s.n, 28)), dout(s.n);
    cg_tile16_sums<<<s.grid, s.block, s.block.x / 16 * sizeof(float)>>>(din.get(), dout.get(), s.n);
    result r;
    append(r, dout.download());
    finish(r);
    return r;
}

result run_cg_votes(const shape& s) {
    device_vector<int> din(ints(s.n, 29)), dout(2 * s.n);
    device_vector<float> dfout(s.n);
    cg_tile_votes<<<s.grid, s.block>>>(din.get(), dout.get(), dfout.get(), s.n);
    result r;
    append(r, dout.download());
    append(r, dfout.download());
    finish(r);
    return r;
}

result run_nearest(const shape& s) {
    device_vector<float> dx(floats(s.n, 30)), dy(floats(s.n, 31)), dout(2 * s.n);
    nearest_in_block<<<s.grid, s.block>>>(dx.get(), dy.get(), s.n, dout.get());
    result r;
    append(r, dout.download());
    finish(r);
    return r;
}

result run_particles(const shape& s) {
    device_vector<float> dx(floats(s.n, 32)), dy(floats(s.n, 33)), dout(s.n);
    particles_reversed<<<s.grid, s.block>>>(dx.get(), dy.get(), s.n, dout.get());
    result r;
    append(r, dout.download());
    finish(r);
    return r;
}

// Shape: the block; n is m, with k = n + 9 and n + 5 columns.
result run_matmul(const shape& s, int registers) {
    const int m = s.n, k = s.n + 9, n = s.n + 5;
    const std::vector<float> a = floats(m * k, 34), b = floats(k * n, 35);
    device_vector<float> da(a), db(b), dc(m * n);
    const dim3 block(MM_TILE, MM_TILE);
    if (registers == 2)
        matmul_register_zeroed<<<
            dim3((n + MM_TILE - 1) / MM_TILE, (m + 4 * MM_TILE - 1) / (4 * MM_TILE)), block>>>(
            da.get(), db.get(), dc.get(), m, k, n);
    else if (registers)
        matmul_register_tile<<<
            dim3((n + MM_TILE - 1) / MM_TILE, (m + 4 * MM_TILE - 1) / (4 * MM_TILE)), block>>>(
            da.get(), db.get(), dc.get(), m, k, n);
    else
        matmul_tiled<<<dim3((n + MM_TILE - 1) / MM_TILE, (m + MM_TILE - 1) / MM_TILE), block>>>(
            da.get(), db.get(), dc.get(), m, k, n);
    result r;
    append(r, dc.download());
    finish(r);
    return r;
}

result run_kogge_stone(const shape& s) {
    device_vector<float> dx(floats(s.n, 36)), dy(s.n);
    scan_kogge_stone<<<s.grid, s.block, s.block.x * sizeof(float)>>>(dx.get(), dy.get(), s.n);
    result r;
    append(r, dy.download());
    finish(r);
    return r;
}

result run_brent_kung(const shape& s) {
    const std::vector<int> in = ints(s.n, 37);
    device_vector<int> dx(in), dy(s.n);
    scan_brent_kung<<<s.grid, s.block, 2 * s.block.x * sizeof(int)>>>(dx.get(), dy.get(), s.n);
    const std::vector<int> got = dy.download();
    std::vector<int> want(s.n);
    for (int i = 0, run = 0; i < s.n; ++i) {
        if (i % (2 * s.block.x) == 0) run = 0;
        want[i] = run += in[i];
    }
    EXPECT_EQ(got, want);
    result r;
    append(r, got);
    finish(r);
    return r;
}

result run_labels(const shape& s) {
    std::vector<int> mask(s.n);
    for (int i = 0; i < s.n; ++i) mask[i] = mix(38u + (unsigned)i) % 5 != 0;
    device_vector<int> dm(mask), dl(s.n);
    spread_labels<<<s.grid, s.block, s.block.x * sizeof(int)>>>(dm.get(), dl.get(), s.n);
    result r;
    append(r, dl.download());
    finish(r);
    return r;
}

result run_int_kernel(void (*k)(const int*, int*, int), const shape& s, std::uint32_t seed) {
    device_vector<int> din(ints(s.n, seed)), dout(std::vector<int>(s.n, 7));
    k<<<s.grid, s.block>>>(din.get(), dout.get(), s.n);
    result r;
    append(r, dout.download());
    finish(r);
    return r;
}

result run_group_reduce(const shape& s) {
    const std::vector<int> in = ints(s.n, 39);
    device_vector<int> din(in), dout(s.grid.x);
    group_reduce_sum<<<s.grid, s.block, s.block.x * sizeof(int)>>>(din.get(), dout.get(), s.n);
    const std::vector<int> got = dout.download();
    EXPECT_EQ(got, block_sums_host(in, s.block.x, s.grid.x));
    result r;
    append(r, got);
    finish(r);
    return r;
}

result run_tile_helper(const shape& s) {
    device_vector<float> din(floats(s.n, 40)), dout(s.grid.x * s.block.x / 32);
    tile_helper_sums<<<s.grid, s.block>>>(din.get(), dout.get(), s.n);
    result r;
    append(r, dout.download());
    finish(r);
    return r;
}

result run_carved(const shape& s) {
    device_vector<float> din(floats(s.n, 41)), dout(s.n);
    device_vector<int> dcounts(s.grid.x);
    carved_shared<<<s.grid, s.block, s.block.x*(sizeof(float) + sizeof(int))>>>(
        din.get(), s.n, dout.get(), dcounts.get());
    result r;
    append(r, dout.download());
    append(r, dcounts.download());
    finish(r);
    return r;
}

// Shape: the block; n is the width, the height n / 2 + 1.
result run_reduce_2d(const shape& s) {
    const int w = s.n, h = s.n / 2 + 1;
    const dim3 grid((w + s.block.x - 1) / s.block.x, (h + s.block.y - 1) / s.block.y);
    const std::vector<int> in = ints(w * h, 45);
    device_vector<int> din(in), dout(grid.x * grid.y);
    reduce_2d<<<grid, s.block, threads_in(s) * sizeof(int)>>>(din.get(), dout.get(), w, h);
    const std::vector<int> got = dout.download();
    std::vector<int> want(grid.x * grid.y, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) want[(y / s.block.y) * grid.x + x / s.block.x] += in[y * w + x];
    EXPECT_EQ(got, want);
    result r;
    append(r, got);
    finish(r);
    return r;
}

template <int BX, int BY, int BZ>
result run_smooth_of(const shape& s) {
    const int nx = s.n, ny = s.n - 3, nz = s.n / 2 + 1;
    device_vector<float> din(floats(nx * ny * nz, 46)), dout(nx * ny * nz);
    smooth_3d<BX, BY, BZ>
        <<<dim3((nx + BX - 1) / BX, (ny + BY - 1) / BY, (nz + BZ - 1) / BZ), dim3(BX, BY, BZ)>>>(
            din.get(), dout.get(), nx, ny, nz);
    result r;
    append(r, dout.download());
    finish(r);
    return r;
}
result run_smooth(const shape& s) {
    if (s.block.x == 8 && s.block.y == 4 && s.block.z == 2) return run_smooth_of<8, 4, 2>(s);
    if (s.block.x == 4 && s.block.y == 4 && s.block.z == 4) return run_smooth_of<4, 4, 4>(s);
    ADD_FAILURE() << "no smooth_3d of this block";
    return {};
}

result run_reduce_while(const shape& s) {
    const std::vector<int> in = ints(s.n, 48);
    device_vector<int> din(in), dout(s.grid.x);
    switch (s.block.x) {
        case 32:
            reduce_while<32><<<s.grid, 32>>>(din.get(), dout.get(), s.n);
            break;
        case 256:
            reduce_while<256><<<s.grid, 256>>>(din.get(), dout.get(), s.n);
            break;
        default:
            ADD_FAILURE() << "no reduce_while of block " << s.block.x;
    }
    const std::vector<int> got = dout.download();
    EXPECT_EQ(got, block_sums_host(in, s.block.x, s.grid.x));
    result r;
    append(r, got);
    finish(r);
    return r;
}

struct program {
    const char* name;
    std::function<result(const shape&)> run;
    std::vector<shape> shapes;
};

// Power-of-two blocks of 32 to 1024 with a partial last block, for kernels of 1-D blocks.
const std::vector<shape> pow2_blocks = {
    {dim3(3), dim3(32), 80},   {dim3(2), dim3(64), 128},  {dim3(3), dim3(128), 300},
    {dim3(2), dim3(256), 400}, {dim3(1), dim3(512), 512}, {dim3(2), dim3(1024), 1500},
};
// Any block size, whole warps or not.
const std::vector<shape> any_blocks = {
    {dim3(3), dim3(32), 80}, {dim3(2), dim3(100), 173}, {dim3(4), dim3(37), 140},
    {dim3(1), dim3(1), 1},   {dim3(2), dim3(256), 300}, {dim3(1), dim3(1024), 1000},
};
// Blocks of whole warps, at most SOA_CAPACITY threads.
const std::vector<shape> warp_blocks = {
    {dim3(3), dim3(32), 90},
    {dim3(2), dim3(96), 150},
    {dim3(2), dim3(256), 511},
    {dim3(4), dim3(64), 256},
};

const std::vector<program>& programs() {
    static const std::vector<program> all = {
        {"reduce_interleaved",
         [](const shape& s) { return run_int_reduce(reduce_interleaved, s, 1, true); },
         pow2_blocks},
        {"reduce_strided_index",
         [](const shape& s) { return run_int_reduce(reduce_strided_index, s, 1, true); },
         pow2_blocks},
        {"reduce_sequential",
         [](const shape& s) { return run_int_reduce(reduce_sequential, s, 1, true); }, pow2_blocks},
        {"reduce_first_add_warp",
         [](const shape& s) { return run_int_reduce(reduce_first_add_warp, s, 2, true); },
         {{dim3(3), dim3(64), 300}, {dim3(2), dim3(256), 1000}, {dim3(1), dim3(1024), 2048}}},
        {"reduce_first_add_shuffle",
         [](const shape& s) { return run_int_reduce(reduce_first_add_shuffle, s, 2, true); },
         {{dim3(3), dim3(32), 150},
          {dim3(3), dim3(64), 300},
          {dim3(2), dim3(256), 1000},
          {dim3(1), dim3(1024), 2048}}},
        {"reduce_unrolled",
         [](const shape& s) { return run_unrolled(s, false); },
         {{dim3(3), dim3(32), 500},
          {dim3(2), dim3(64), 333},
          {dim3(2), dim3(128), 1000},
          {dim3(3), dim3(256), 2000},
          {dim3(1), dim3(512), 700},
          {dim3(2), dim3(1024), 5000}}},
        {"reduce_unrolled_tail",
         [](const shape& s) { return run_unrolled(s, true); },
         {{dim3(3), dim3(32), 500},
          {dim3(2), dim3(64), 333},
          {dim3(3), dim3(256), 2000},
          {dim3(1), dim3(512), 700}}},
        {"reduce_grid_stride",
         run_grid_stride,
         {{dim3(1), dim3(REDUCE_THREADS), 1000}, {dim3(5), dim3(REDUCE_THREADS), 3001}}},
        {"scan_hillis_steele", [](const shape& s) { return run_hillis_steele(s, false); },
         any_blocks},
        {"scan_hillis_steele_split", [](const shape& s) { return run_hillis_steele(s, true); },
         any_blocks},
        {"scan_blelloch",
         run_blelloch,
         {{dim3(3), dim3(32), 150},
          {dim3(2), dim3(128), 400},
          {dim3(1), dim3(512), 1024},
          {dim3(2), dim3(1024), 3000}}},
        {"scan_warps",
         run_scan_warps,
         {{dim3(1), dim3(64), 200}, {dim3(1), dim3(256), 700}, {dim3(1), dim3(1024), 1500}}},
        {"transpose_tiled",
         [](const shape& s) { return run_transpose(s, false); },
         {{dim3(), dim3(32, 8), 32}, {dim3(), dim3(32, 8), 75}}},
        {"transpose_rows",
         [](const shape& s) { return run_transpose(s, true); },
         {{dim3(), dim3(32, 8), 70}, {dim3(), dim3(32, 32), 45}, {dim3(), dim3(32, 1), 40}}},
        {"bitonic_sort",
         run_bitonic,
         {{dim3(3), dim3(32), 0},
          {dim3(2), dim3(128), 0},
          {dim3(1), dim3(512), 0},
          {dim3(1), dim3(1024), 0}}},
        {"convolution", run_convolution, {{dim3(), dim3(), 40}, {dim3(), dim3(), 77}}},
        {"nbody_step",
         run_nbody,
         {{dim3(), dim3(32), 100}, {dim3(), dim3(64), 64}, {dim3(), dim3(256), 300}}},
        {"histogram_merge",
         run_histogram_merge,
         {{dim3(3), dim3(32), 1000}, {dim3(4), dim3(16, 8), 3000}, {dim3(2), dim3(256), 5000}}},
        {"histogram_atomic",
         run_histogram_atomic,
         {{dim3(3), dim3(48), 1000}, {dim3(2), dim3(256), 5000}}},
        {"jacobi_step",
         run_jacobi,
         {{dim3(), dim3(16, 16), 40}, {dim3(), dim3(32, 8), 50}, {dim3(), dim3(8, 4), 21}}},
        {"compact_positive",
         run_compact,
         {{dim3(3), dim3(32), 80}, {dim3(2), dim3(128), 200}, {dim3(1), dim3(1024), 1000}}},
        {"matvec_warp_row",
         [](const shape& s) { return run_matvec(s, false); },
         {{dim3(), dim3(32), 5}, {dim3(), dim3(128), 13}, {dim3(), dim3(256), 30}}},
        {"matvec_warp_return",
         [](const shape& s) { return run_matvec(s, true); },
         {{dim3(), dim3(32), 5}, {dim3(), dim3(128), 13}, {dim3(), dim3(256), 30}}},
        {"cg_block_reduce", run_cg_reduce, warp_blocks},
        {"cg_tile16_sums",
         run_cg_tile16,
         {{dim3(3), dim3(16), 40}, {dim3(2), dim3(96), 150}, {dim3(2), dim3(256), 511}}},
        {"cg_tile_votes",
         run_cg_votes,
         {{dim3(3), dim3(8), 20}, {dim3(2), dim3(96), 150}, {dim3(2), dim3(256), 511}}},
        {"nearest_in_block",
         run_nearest,
         {{dim3(3), dim3(32), 80}, {dim3(2), dim3(100), 173}, {dim3(1), dim3(256), 256}}},
        {"particles_reversed",
         run_particles,
         {{dim3(3), dim3(37), 100}, {dim3(2), dim3(256), 400}}},
        {"matmul_tiled",
         [](const shape& s) { return run_matmul(s, 0); },
         {{dim3(), dim3(), 16}, {dim3(), dim3(), 37}}},
        {"matmul_register_tile",
         [](const shape& s) { return run_matmul(s, 1); },
         {{dim3(), dim3(), 16}, {dim3(), dim3(), 70}}},
        {"matmul_register_zeroed",
         [](const shape& s) { return run_matmul(s, 2); },
         {{dim3(), dim3(), 16}, {dim3(), dim3(), 70}}},
        {"persistent_exit",
         [](const shape& s) { return run_int_kernel(persistent_exit, s, 49); },
         {{dim3(2), dim3(64), 300}, {dim3(3), dim3(100), 1000}, {dim3(1), dim3(37), 20}}},
        {"reduce_while", run_reduce_while, {{dim3(3), dim3(32), 80}, {dim3(2), dim3(256), 400}}},
        {"halve_until_settled",
         [](const shape& s) { return run_int_kernel(halve_until_settled, s, 51); },
         {{dim3(3), dim3(32), 80}, {dim3(2), dim3(100), 173}, {dim3(1), dim3(256), 256}}},
        {"halve_declared_first",
         [](const shape& s) { return run_int_kernel(halve_declared_first, s, 52); },
         {{dim3(3), dim3(32), 80}, {dim3(2), dim3(100), 173}, {dim3(1), dim3(256), 256}}},
        {"halve_through_pointer",
         [](const shape& s) { return run_int_kernel(halve_through_pointer, s, 53); },
         {{dim3(3), dim3(32), 80}, {dim3(2), dim3(100), 173}, {dim3(1), dim3(256), 256}}},
        {"halve_until_small",
         [](const shape& s) { return run_int_kernel(halve_until_small, s, 50); },
         {{dim3(3), dim3(32), 80}, {dim3(2), dim3(100), 173}, {dim3(1), dim3(256), 256}}},
        {"scan_kogge_stone", run_kogge_stone, any_blocks},
        {"scan_brent_kung",
         run_brent_kung,
         {{dim3(3), dim3(32), 150}, {dim3(2), dim3(128), 400}, {dim3(1), dim3(1024), 2048}}},
        {"spread_labels", run_labels, any_blocks},
        {"persistent_reverse",
         [](const shape& s) { return run_int_kernel(persistent_reverse, s, 42); },
         {{dim3(2), dim3(64), 500}, {dim3(3), dim3(100), 1000}, {dim3(1), dim3(256), 256}}},
        {"block_past_data",
         [](const shape& s) { return run_int_kernel(block_past_data, s, 43); },
         {{dim3(5), dim3(64), 150}, {dim3(4), dim3(37), 40}}},
        {"segmented_shuffles",
         [](const shape& s) { return run_int_kernel(segmented_shuffles, s, 44); },
         {{dim3(3), dim3(32), 80}, {dim3(2), dim3(256), 500}}},
        {"group_reduce_sum", run_group_reduce, pow2_blocks},
        {"tile_helper_sums", run_tile_helper, warp_blocks},
        {"carved_shared", run_carved, pow2_blocks},
        {"warp_sync_reduce",
         [](const shape& s) { return run_int_kernel(warp_sync_reduce, s, 47); },
         {{dim3(3), dim3(32), 80}, {dim3(2), dim3(256), 500}, {dim3(1), dim3(1024), 1024}}},
        {"reduce_2d",
         run_reduce_2d,
         {{dim3(), dim3(16, 16), 40}, {dim3(), dim3(32, 4), 50}, {dim3(), dim3(8, 2), 21}}},
        {"smooth_3d", run_smooth, {{dim3(), dim3(8, 4, 2), 19}, {dim3(), dim3(4, 4, 4), 10}}},
    };
    return all;
}

}  // namespace

TEST(RegionPrograms, EachKernelTakesThePathItsAnalysisAllows) {
    orvtest::expect_paths({
        {"reduce_interleaved", (const void*)reduce_interleaved, true},
        {"reduce_strided_index", (const void*)reduce_strided_index, true},
        {"reduce_sequential", (const void*)reduce_sequential, true},
        // A warp barrier under `tid < 32`: thread-dependent control flow around a barrier.
        {"reduce_first_add_warp", (const void*)reduce_first_add_warp, false},
        {"reduce_first_add_shuffle", (const void*)reduce_first_add_shuffle, true},
        {"reduce_unrolled<32>", (const void*)reduce_unrolled<32>, true},
        {"reduce_unrolled<1024>", (const void*)reduce_unrolled<1024>, true},
        // Shuffles under `tid < 32`.
        {"reduce_unrolled_tail<256>", (const void*)reduce_unrolled_tail<256>, false},
        {"reduce_grid_stride", (const void*)reduce_grid_stride, true},
        // `n = blockDim.x` declared beside the thread's index: the loop's bound is not uniform.
        {"scan_hillis_steele", (const void*)scan_hillis_steele, false},
        {"scan_hillis_steele_split", (const void*)scan_hillis_steele_split, true},
        {"scan_blelloch", (const void*)scan_blelloch, true},
        {"scan_warps<int, 64>", (const void*)scan_warps<int, 64>, true},
        {"scan_warps<float, 256>", (const void*)scan_warps<float, 256>, true},
        {"transpose_tiled", (const void*)transpose_tiled, true},
        {"transpose_rows", (const void*)transpose_rows, true},
        {"bitonic_sort", (const void*)bitonic_sort, true},
        {"convolve_rows", (const void*)convolve_rows, true},
        {"convolve_columns", (const void*)convolve_columns, true},
        {"nbody_step", (const void*)nbody_step, true},
        {"histogram_partial", (const void*)histogram_partial, true},
        {"histogram_merge", (const void*)histogram_merge, true},
        {"histogram_atomic", (const void*)histogram_atomic, true},
        {"jacobi_step<16, 16>", (const void*)jacobi_step<16, 16>, true},
        {"compact_positive", (const void*)compact_positive, true},
        {"matvec_warp_row", (const void*)matvec_warp_row, true},
        {"matvec_warp_return", (const void*)matvec_warp_return, true},
        {"cg_block_reduce", (const void*)cg_block_reduce, true},
        {"cg_tile16_sums", (const void*)cg_tile16_sums, true},
        {"cg_tile_votes", (const void*)cg_tile_votes, true},
        {"nearest_in_block", (const void*)nearest_in_block, true},
        {"particles_reversed", (const void*)particles_reversed, true},
        {"matmul_tiled", (const void*)matmul_tiled, true},
        // Its sums are an initialised array kept across the barriers.
        {"matmul_register_tile", (const void*)matmul_register_tile, false},
        {"matmul_register_zeroed", (const void*)matmul_register_zeroed, true},
        {"persistent_exit", (const void*)persistent_exit, true},
        {"reduce_while<256>", (const void*)reduce_while<256>, true},
        {"halve_until_small", (const void*)halve_until_small, true},
        {"halve_until_settled", (const void*)halve_until_settled, true},
        {"halve_declared_first", (const void*)halve_declared_first, true},
        {"halve_through_pointer", (const void*)halve_through_pointer, true},
        {"scan_kogge_stone", (const void*)scan_kogge_stone, true},
        {"scan_brent_kung", (const void*)scan_brent_kung, true},
        {"spread_labels", (const void*)spread_labels, true},
        {"persistent_reverse", (const void*)persistent_reverse, true},
        {"block_past_data", (const void*)block_past_data, true},
        // The block converted to a thread_group for the helper: a library call not known safe.
        {"group_reduce_sum", (const void*)group_reduce_sum, false},
        {"tile_helper_sums", (const void*)tile_helper_sums, true},
        {"carved_shared", (const void*)carved_shared, true},
        {"segmented_shuffles", (const void*)segmented_shuffles, true},
        {"warp_sync_reduce", (const void*)warp_sync_reduce, true},
        {"reduce_2d", (const void*)reduce_2d, true},
        {"smooth_3d<8, 4, 2>", (const void*)smooth_3d<8, 4, 2>, true},
    });
}

TEST(RegionPrograms, EveryProgramGivesTheFiberPathsBits) {
    for (const program& p : programs())
        for (const shape& s : p.shapes) {
            const std::string where = std::string(p.name) + " on " + std::to_string(s.grid.x) +
                                      " blocks of " + std::to_string(s.block.x) + "x" +
                                      std::to_string(s.block.y) + ", n " + std::to_string(s.n);
            SCOPED_TRACE(where);
            const auto got = both_paths([&] { return p.run(s); });
            ASSERT_GE(got.first.size(), 2u);
            EXPECT_EQ(got.first[got.first.size() - 1], (unsigned long long)cudaSuccess);
            EXPECT_EQ(got.first[got.first.size() - 2], (unsigned long long)cudaSuccess);
            EXPECT_EQ(got.first, got.second);
        }
}
