#include <orvcu_cudafunctions.hpp>

#include <cstdarg>
#include <cstdio>

namespace orvcuda {

int cuda_errortrap(const char* msg) {
    const cudaError_t e = cudaGetLastError();
    if (e == cudaSuccess) return 0;
    orvcuda::detail::say("%s :%s\n", msg != nullptr ? msg : "", cudaGetErrorString(e));
    return 1;
}

namespace detail {

int say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    return n;
}

void report_error(const char* line, cudaError_t code) {
    cudaGetLastError();
    orvcuda::detail::say(line, cudaGetErrorString(code));
}

bool sync_and_report(const char* line) {
    cudaDeviceSynchronize();
    const cudaError_t e = cudaGetLastError();
    if (e == cudaSuccess) return true;
    orvcuda::detail::say(line, cudaGetErrorString(e));
    return false;
}

}  // namespace detail
}  // namespace orvcuda
