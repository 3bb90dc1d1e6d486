// curarray<T>: a ragged array of N sub-arrays kept on the host and mirrored on one GPU.
//
// The host record is the authority for N, the lengths and the contents. curarray_push brings
// the GPU side up to date (reallocating only the GPU buffers whose length or address changed),
// curarray_pull brings the host side up to date, curarray_device_delete removes the GPU side.
// The GPU keeps its own copy of the record (at devptr), whose Narr and devarr point to GPU
// tables; a kernel takes devptr and reads N, Narr[i] and devarr[i][k] through it.
//
// Every operation on an existing GPU side saves the calling thread's current device, selects
// the array's device (none when it is -1) and restores the saved one before it returns.
// GPU failures are reported through cuda_errortrap with the tags listed below; push, pull and
// device_delete also return 1 on success and a negative status otherwise.
#pragma once

#include "orvcu_cudafunctions.hpp"

#include <type_traits>

namespace orvcuda {

template <class T>
struct curarray {
    int device;           // GPU holding the GPU side; -1 for none
    curarray<T>* devptr;  // the GPU copy of this record; null without a GPU side
    int N;                // number of sub-arrays
    int* Narr;            // N lengths
    T** hostarr;          // N host buffers (null for an empty sub-array)
    T** devarr;           // N GPU buffers (null where there is none)

    // Construction allocates nothing; records are dropped without effect on any buffer, so a
    // record must be released with curarray_release before it goes.
    ORVCU_HOST_DEVICE curarray()
        : device(-1), devptr(nullptr), N(0), Narr(nullptr), hostarr(nullptr), devarr(nullptr) {}
};

// Gives a (after releasing whatever it held) N empty sub-arrays on the current device.
// Returns 1, or -1 for a null array, a negative N or a failed host allocation (a stays empty).
template <class T>
int curarray_init(curarray<T>* a, int N);

// Creates the GPU side on the current device (an existing one is deleted first) and records
// that device. Returns 1; on a failed allocation or copy everything it made is released, no
// GPU side exists, the runtime's error stays pending and the status is negative.
template <class T>
int curarray_device_new(curarray<T>* a);

// Host to GPU. Sub-arrays whose length or GPU address changed get a new GPU buffer (a length
// of 0 gets none); every non-empty sub-array, both tables and the record are copied. Traps
// with "curarray_push cuda error:". Negative without an array or a GPU side (nothing touched),
// or when a step failed: a sub-array whose GPU allocation failed is recorded on the GPU with
// length 0 and no buffer, so kernels never see a missing buffer; when the tables or the record
// cannot be written, the GPU side is removed (devptr null, device -1) rather than left stale.
template <class T>
int curarray_push(curarray<T>* a);

// GPU to host: adopts the GPU lengths and buffer addresses, reallocates host buffers whose
// length differs and copies every sub-array back. Traps with "dbg1", "dbg2", "dbg3" and
// "<j> dbg <length>" after each sub-array copy. N always comes from the host. A sub-array
// that has no GPU buffer while the host holds data (a push could not allocate it) keeps its
// host length and contents. A sub-array whose host allocation fails is left with length 0 and
// no buffer (status negative).
template <class T>
int curarray_pull(curarray<T>* a);

// Releases the whole GPU side; device becomes -1. Host buffers, lengths and N stay. 1 when
// there was nothing to delete; negative, with nothing released, when the GPU record cannot be
// read back (a later call can still release everything).
template <class T>
int curarray_device_delete(curarray<T>* a);

// Host length of sub-array j becomes n, keeping its leading elements and zero-filling new
// ones; n <= 0 removes its buffer. Nothing happens for j outside [0, N) or a failed
// allocation. The GPU side is updated by the next push.
template <class T>
void curarray_resize_array(curarray<T>* a, int j, int n);

// Releases everything, host and GPU, leaving the empty state.
template <class T>
void curarray_release(curarray<T>* a);

// -- Self-test --
// Writes k into element k of every sub-array i, grid-stride over i.
ORVCU_KERNEL void test_orvcurarray1_kf1(curarray<int>* a);
// Builds 100 sub-arrays, pushes, pulls, resizes, runs the kernel and prints their sizes.
void test_orvcurarray1();

static_assert(std::is_standard_layout<curarray<int>>::value && sizeof(curarray<int>) == 48,
              "the record is copied byte for byte between host and GPU");

}  // namespace orvcuda
