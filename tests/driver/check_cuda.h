// An error-check header of the kind every CUDA sample collection carries: it keys on the
// runtime's header guards and checks every call.
#ifndef CHECK_CUDA_H
#define CHECK_CUDA_H

#include <cstdio>
#include <cstdlib>

#ifdef __DRIVER_TYPES_H__
static const char* error_enum(cudaError_t error) { return cudaGetErrorName(error); }
#endif

#ifdef __CUDA_RUNTIME_H__
template <typename T>
void check(T result, char const* const func, const char* const file, int const line) {
    if (result) {
        fprintf(stderr, "CUDA error at %s:%d code=%d(%s) \"%s\" \n", file, line,
                static_cast<unsigned int>(result), error_enum(result), func);
        exit(EXIT_FAILURE);
    }
}
#define checkCudaErrors(val) check((val), #val, __FILE__, __LINE__)

#define getLastCudaError(msg) last_error(msg, __FILE__, __LINE__)
inline void last_error(const char* msg, const char* file, const int line) {
    cudaError_t err = cudaGetLastError();
    if (cudaSuccess != err) {
        fprintf(stderr, "%s(%i) : getLastCudaError() CUDA error : %s : (%d) %s.\n", file, line, msg,
                static_cast<int>(err), cudaGetErrorString(err));
        exit(EXIT_FAILURE);
    }
}

inline int find_device() {
    int dev = 0, count = 0, mode = -1, integrated = -1, major = 0, minor = 0;
    checkCudaErrors(cudaGetDeviceCount(&count));
    checkCudaErrors(cudaDeviceGetAttribute(&mode, cudaDevAttrComputeMode, dev));
    checkCudaErrors(cudaDeviceGetAttribute(&integrated, cudaDevAttrIntegrated, dev));
    checkCudaErrors(cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, dev));
    checkCudaErrors(cudaDeviceGetAttribute(&minor, cudaDevAttrComputeCapabilityMinor, dev));
    if (count < 1 || mode == cudaComputeModeProhibited) {
        fprintf(stderr, "no usable device\n");
        exit(EXIT_FAILURE);
    }
    checkCudaErrors(cudaSetDevice(dev));
    printf("GPU Device %d: compute capability %d.%d\n", dev, major, minor);
    return dev;
}
#endif

#endif
