// cuarray<T>: an owning host array with an optional mirror in device memory.
//
// The mirror is a header record (a cuarray<T> in device memory: length, device address of the
// data block) plus the data block. The caller keeps the header's device address in a
// `cuarray<T>*` variable (null: no mirror) and passes that variable's address to the mirror
// operations; a kernel takes the header address and reads length and data through it. The
// mirror is a snapshot, not tied to the host object's lifetime: release it with device_free.
//
// A cuarray is never copied: it can own a large block, and a hidden copy in a by-value call
// would be both slow and, on the device, impossible to release correctly. Moving hands the
// elements over and leaves the source empty.
#pragma once

#include "orvcu_common.hpp"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace orvcuda {

template <class T>
struct cuarray {
    static_assert(std::is_trivially_copyable<T>::value,
                  "cuarray elements cross to the device byte for byte");
    int length;  // number of elements
    T* data;     // length elements from array new; null when empty

    // -- Construction and release (host and device) --
    ORVCU_HOST_DEVICE cuarray() : length(0), data(nullptr) {}
    // Releases the elements (host: array delete; device: the device heap).
    ORVCU_HOST_DEVICE ~cuarray() {
        if (data != nullptr) {
            delete[] data;
            data = nullptr;
        }
        length = 0;
    }
    cuarray(const cuarray&) = delete;
    cuarray& operator=(const cuarray&) = delete;
    ORVCU_HOST_DEVICE cuarray(cuarray&& other) noexcept : length(other.length), data(other.data) {
        other.length = 0;
        other.data = nullptr;
    }
    ORVCU_HOST_DEVICE cuarray& operator=(cuarray&& other) noexcept {
        if (this != &other) {
            delete[] data;
            length = other.length;
            data = other.data;
            other.length = 0;
            other.data = nullptr;
        }
        return *this;
    }

    // -- Host operations --

    // n elements: the first min(length, n) kept, the rest value-initialised (zero); n <= 0 empties
    // the array. Returns 1, or -1 when the allocation failed (the array is then unchanged).
    int resize(int n);

    // Replaces any mirror in *mirror by a new one built from the host elements.
    // 1 success (also for an empty array); -1 header allocation (or write) failed; -2 data
    // block allocation failed; -3 element copy failed (the mirror exists, its elements are
    // undefined); -4 header allocation (or write) failed for an empty array. After -1, -2 and
    // -4 no new mirror exists; *mirror is null, or still holds the old mirror when that one
    // could not be released (its header could not be read back).
    int _device_send_overwrite(cuarray<T>** mirror) const;

    // Brings the mirror up to date: a mirror of the same length keeps its allocations and
    // gets the elements copied (1, or -1 when that copy fails); otherwise as
    // _device_send_overwrite.
    int device_send(cuarray<T>** mirror) const;

    // Releases the mirror (header and data block) and sets *mirror to null; a null mirror is
    // left alone. When the header cannot be read back, nothing is released and *mirror stays,
    // so that a later call can release both allocations.
    void device_free(cuarray<T>** mirror) const;

    // The way back: the host array takes the mirror's length and elements (a kernel's results),
    // the mirror is left as it is. The elements arrive in a fresh block that replaces the old
    // one only once the copy succeeded, so a failure leaves the host array as it was.
    // 1 success (also for an empty mirror: the host array is then emptied); -1 no mirror (a
    // null address or a null mirror) or its header could not be read; -2 the host block
    // allocation failed; -3 the element copy failed.
    int device_receive(cuarray<T>* const* mirror);
};

namespace detail {
// A header staged on the host: same layout as cuarray<T>, but with no destructor, so a device
// address in `data` can never reach the host's array delete.
template <class T>
struct cuarray_record {
    int length;
    T* data;
};
static_assert(sizeof(cuarray_record<float>) == sizeof(cuarray<float>), "header layout");
static_assert(offsetof(cuarray_record<float>, data) == offsetof(cuarray<float>, data),
              "header layout");
}  // namespace detail

// -- Definitions: visible, so that any trivially copyable element type works --

template <class T>
int cuarray<T>::resize(int n) {
    if (n <= 0) {
        delete[] data;
        data = nullptr;
        length = 0;
        return 1;
    }
    T* fresh = new (std::nothrow) T[(std::size_t)n];
    if (fresh == nullptr) return -1;
    const int keep = (data != nullptr && length < n) ? length : (data != nullptr ? n : 0);
    for (int i = 0; i < keep; ++i) fresh[i] = data[i];
    for (int i = keep; i < n; ++i) fresh[i] = T();
    delete[] data;
    data = fresh;
    length = n;
    return 1;
}

template <class T>
void cuarray<T>::device_free(cuarray<T>** mirror) const {
    if (mirror == nullptr || *mirror == nullptr) return;
    detail::cuarray_record<T> header{0, nullptr};
    // Without the header the data block cannot be found: leave the mirror as it is, so that a
    // later device_free can still release both allocations.
    if (cudaMemcpy(&header, *mirror, sizeof header, cudaMemcpyDeviceToHost) != cudaSuccess) return;
    cudaFree(header.data);
    cudaFree(*mirror);
    *mirror = nullptr;
}

template <class T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** mirror) const {
    const bool has_data = data != nullptr && length >= 0;
    const int no_header = has_data ? -1 : -4;
    if (mirror == nullptr) return no_header;
    device_free(mirror);
    if (*mirror != nullptr) return no_header;  // the old mirror could not be released
    cuarray<T>* header_dev = nullptr;
    if (cudaMalloc(reinterpret_cast<void**>(&header_dev), sizeof(cuarray<T>)) != cudaSuccess)
        return no_header;
    detail::cuarray_record<T> header{0, nullptr};
    if (has_data) {
        T* block = nullptr;
        if (cudaMalloc(reinterpret_cast<void**>(&block), sizeof(T) * (std::size_t)length) !=
            cudaSuccess) {
            cudaFree(header_dev);
            return -2;
        }
        header = {length, block};
    }
    // A header that did not reach the device would hand kernels a garbage address.
    if (cudaMemcpy(header_dev, &header, sizeof header, cudaMemcpyHostToDevice) != cudaSuccess) {
        cudaFree(header.data);
        cudaFree(header_dev);
        return no_header;
    }
    *mirror = header_dev;
    if (has_data && cudaMemcpy(header.data, data, sizeof(T) * (std::size_t)length,
                               cudaMemcpyHostToDevice) != cudaSuccess)
        return -3;
    return 1;
}

template <class T>
int cuarray<T>::device_send(cuarray<T>** mirror) const {
    if (mirror == nullptr) return -1;
    if (*mirror == nullptr || length == 0) return _device_send_overwrite(mirror);
    detail::cuarray_record<T> header{0, nullptr};
    if (cudaMemcpy(&header, *mirror, sizeof header, cudaMemcpyDeviceToHost) != cudaSuccess)
        return _device_send_overwrite(mirror);  // an unreadable mirror is rebuilt
    if (header.length != length) return _device_send_overwrite(mirror);
    if (cudaMemcpy(header.data, data, sizeof(T) * (std::size_t)length, cudaMemcpyHostToDevice) !=
        cudaSuccess)
        return -1;
    return 1;
}

template <class T>
int cuarray<T>::device_receive(cuarray<T>* const* mirror) {
    if (mirror == nullptr || *mirror == nullptr) return -1;
    detail::cuarray_record<T> header{0, nullptr};
    if (cudaMemcpy(&header, *mirror, sizeof header, cudaMemcpyDeviceToHost) != cudaSuccess)
        return -1;
    if (header.length <= 0) {
        resize(0);
        return 1;
    }
    T* fresh = new (std::nothrow) T[(std::size_t)header.length];
    if (fresh == nullptr) return -2;
    if (cudaMemcpy(fresh, header.data, sizeof(T) * (std::size_t)header.length,
                   cudaMemcpyDeviceToHost) != cudaSuccess) {
        delete[] fresh;
        return -3;
    }
    delete[] data;
    data = fresh;
    length = header.length;
    return 1;
}

// -- Self-tests --
// Sums *array's elements into *result, one thread walking the mirror.
ORVCU_KERNEL void test_cuarray_sum_kf(cuarray<float>* array, float* result);
// Mirrors q, prints "error: res=<status>", sums it on the device and returns the sum.
float test_cuarray_sum(const cuarray<float>& q);
// Prints q1.length=100, error: res=1, sum of array: 4950.
void test_cuarray();

extern template struct cuarray<float>;
extern template struct cuarray<int>;
extern template struct cuarray<double>;

}  // namespace orvcuda
