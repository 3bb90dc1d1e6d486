// A program with its own printf links and keeps it: the library's stand-in gives way.
#include <cstdarg>
#include <cstdio>

extern "C" int printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = std::vfprintf(stdout, format, ap);
    va_end(ap);
    std::fputs("(the program's own printf)\n", stdout);
    return n;
}

__global__ void own_printf_kf(int* out) { out[threadIdx.x] = (int)threadIdx.x; }

int main() {
    int* d = nullptr;
    cudaMalloc(&d, 32 * sizeof(int));
    own_printf_kf<<<1, 32>>>(d);
    const cudaError_t e = cudaDeviceSynchronize();
    printf("launch: %s\n", cudaGetErrorString(e));
    cudaFree(d);
    return e == cudaSuccess ? 0 : 1;
}
