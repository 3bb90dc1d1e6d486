#include <orvcu_cudafunctions.hpp>

#include <cstdio>

namespace orvcuda {

int cuda_errortrap(const char* msg) {
    const cudaError_t e = cudaGetLastError();
    if (e == cudaSuccess) return 0;
    std::printf("%s :%s\n", msg != nullptr ? msg : "", cudaGetErrorString(e));
    return 1;
}

namespace detail {

void report_error(const char* line, cudaError_t code) {
    cudaGetLastError();
    std::printf(line, cudaGetErrorString(code));
}

bool sync_and_report(const char* line) {
    cudaDeviceSynchronize();
    const cudaError_t e = cudaGetLastError();
    if (e == cudaSuccess) return true;
    std::printf(line, cudaGetErrorString(e));
    return false;
}

}  // namespace detail
}  // namespace orvcuda
