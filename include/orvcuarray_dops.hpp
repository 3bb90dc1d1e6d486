// Operations on raw device buffers: fill, sum, min/max, random fills, and the ndarray writer.
//
// A device buffer is a pointer to N elements in device memory, owned by the caller; nothing
// here allocates, resizes or frees it. Every host wrapper follows one pattern: a null buffer or
// N <= 0 returns the neutral result at once; otherwise it allocates its scratch, launches one
// grid on the default stream, synchronises, prints its own error line ("orvcu::<name> error:
// <runtime text>") when anything failed, copies results back and releases its scratch.
// A failed call returns (or stores) the neutral result. Instantiated for float, double, int.
#pragma once

#include "orvcu_cudafunctions.hpp"
#include "orvcu_random.hpp"
#include "orvcuarray.hpp"

#include <cstdio>

namespace orvcuda {

// -- Kernels (grid-stride; thread I visits I, I + S, ... below N) --
template <class T>
ORVCU_KERNEL void dbuff_setall_kf(T* buffer, int N, T value);
// partials[I] = sum of thread I's elements in visiting order (0 for a thread without any).
template <class T>
ORVCU_KERNEL void dbuff_sum_kf(const T* buffer, int N, T* partials);
// Running extremes of thread I's elements; threads with I >= N store nothing. Maxima first.
template <class T>
ORVCU_KERNEL void dbuff_minmax_kf(const T* buffer, int N, T* maxima, T* minima);

// -- Host wrappers --

// Stores value into every element, with exactly the caller's geometry (no default, no clamp).
template <class T>
void dbuff_setall(T* buffer, int N, T value, int nblocks, int nthreads);

// Sum of the N elements: per-thread partials over 10 x sqrt(N/10) threads (one thread for
// N <= 100), added on the host in index order. 0 for a null buffer or N <= 0.
template <class T>
T dbuff_sum(const T* buffer, int N);

// Smallest and largest element (25 x sqrt(N/25) threads, one for N <= 25), each stored only
// when its address is non-null; 0 for a null buffer or N <= 0. Plain ordered comparisons: a
// NaN never replaces a running value but stays when it comes first.
template <class T>
void dbuff_minmax(const T* buffer, int N, T* min, T* max);

// -- Random fills (float buffers) --
// Thread seeds are derived on the host from *seed (1 when seed is null): entry j =
// nextseed(entry j-1 + j + 1), entry -1 = *seed; *seed becomes the last entry. Element i gets
// the (i / S + 1)-th variate of thread i % S. A thread count T = blocks x threads that is not in
// [1, 2^31 - 1] prints the error line and changes nothing; a positive T that still cannot launch
// (1 x 2048, -2 x -3) advances the seed as above and then prints the launch's error line.
ORVCU_KERNEL void dbuff_rand_dpr32_kf(float* buffer, int N, const int* seeds);
ORVCU_KERNEL void dbuff_rand_dpr32n_kf(float* buffer, int N, const int* seeds);
ORVCU_KERNEL void dbuff_rand_dpr64_kf(float* buffer, int N, const long* seeds);

void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads);   // uniform
void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads);  // normal
// Uniform floats from the 64-bit generator (dpr64_randf), seeds derived with dpr64_nextseed.
void dbuff_rand_dpr64(float* buffer, int N, long* seed, int nblocks, int nthreads);

// Times both 32-bit fills of 25,000,000 floats and writes them as two ndarray records to
// ./test_scripts/test_dbuff_rand_dpr32.bin.
void test_dbuff_rand_dpr32();

// -- ndarray writer --
// Appends one record at the stream's position: int32 ndims, ndims int32 dims (ndims > 0), then
// the values (ndims > 0 and a non-zero count). The count is the product of the dims, 0 when a
// dim is <= 0, 1 for an empty shape. A null stream or a values length that differs from the
// count prints a line and writes nothing. Returns 1 when the record was written, else 0.
template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>& shape, const cuarray<T>& values);

namespace detail {
// Launch geometry of the two reductions: 1 x 1 for small N, else `blocks` blocks of
// k = (int)sqrtf((float)(N / blocks)) threads, k limited to [1, 512].
struct geometry {
    int blocks, threads;
    long long total() const { return (long long)blocks * threads; }
};
geometry sum_geometry(int N);     // 10 blocks above N = 100
geometry minmax_geometry(int N);  // 25 blocks above N = 25
}  // namespace detail

}  // namespace orvcuda
