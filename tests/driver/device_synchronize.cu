// cudaDeviceSynchronize() in a kernel, which CUDA 12 refuses at compile time (CASE 1), and the
// same call in host code beside it, which compiles (CASE 0).
#include <cuda_runtime.h>

__global__ void child() {}
__global__ void parent() {
    child<<<1, 1>>>();
#if CASE == 1
    cudaDeviceSynchronize();
#endif
}
int main() {
    parent<<<1, 1>>>();
    return cudaDeviceSynchronize() == cudaSuccess ? 0 : 1;
}
