#include <orvcuarray.hpp>
#include <orvcu_cudafunctions.hpp>

#include <cstdio>
#include <new>

namespace orvcuda {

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
    for (int i = keep; i < n; ++i) fresh[i] = T(0);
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

template struct cuarray<float>;
template struct cuarray<int>;
template struct cuarray<double>;

// -- Self-tests --

ORVCU_KERNEL void test_cuarray_sum_kf(cuarray<float>* array, float* result) {
    *result = 0.0f;
    for (int i = 0; i < array->length; ++i) *result += array->data[i];
}

float test_cuarray_sum(const cuarray<float>& q) {
    float sum = 0.0f;
    float* result_dev = nullptr;
    cuarray<float>* mirror = nullptr;
    const cudaError_t alloc = cudaMalloc(reinterpret_cast<void**>(&result_dev), sizeof(float));
    const int res = q.device_send(&mirror);
    std::printf("error: res=%d\n", res);
    if (alloc != cudaSuccess) {
        detail::report_error("test_cuarray_sum Error: %s\n", alloc);
    } else if (res == 1) {  // without a mirror the kernel would read a null header
        launch(test_cuarray_sum_kf, 1, 1, mirror, result_dev);
        detail::sync_and_report("test_cuarray_sum Error: %s\n");
        cudaMemcpy(&sum, result_dev, sizeof(float), cudaMemcpyDeviceToHost);
    }
    q.device_free(&mirror);
    cudaFree(result_dev);
    return sum;
}

void test_cuarray() {
    cuarray<float> q1;
    q1.resize(100);
    for (int i = 0; i < q1.length; ++i) q1.data[i] = (float)i;
    std::printf("q1.length=%d\n", q1.length);
    std::printf("sum of array: %1.6g\n", (double)test_cuarray_sum(q1));
}

}  // namespace orvcuda
