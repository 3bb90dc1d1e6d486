#include <orvcuarray.hpp>
#include <orvcu_cudafunctions.hpp>

#include <cstdio>
#include <new>

namespace orvcuda {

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
    orvcuda::detail::say("error: res=%d\n", res);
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
    orvcuda::detail::say("q1.length=%d\n", q1.length);
    orvcuda::detail::say("sum of array: %1.6g\n", (double)test_cuarray_sum(q1));
}

}  // namespace orvcuda
