// Host code only: mirrors, buffer operations and generators through the library's wrappers.
#include <rozizade3.hpp>

#include <cstdio>

int main() {
    const int n = 1000;
    float* d = nullptr;
    if (cudaMalloc(&d, sizeof(float) * n) != cudaSuccess) {
        std::printf("no device memory: host caller built and ran up to the runtime\n");
        return 0;  // a machine without a GPU: linking is what this caller proves
    }
    orvcuda::dbuff_setall(d, n, 0.5f, orvcuda::orvcu_defnblocks, orvcuda::orvcu_defnthreads);
    const float sum = orvcuda::dbuff_sum(d, n);
    int seed = 3;
    const float r = orvcuda::dpr32_randf(&seed);
    cudaFree(d);
    std::printf("sum %.1f, r %.6f, pi %.16f\n", sum, r, orvcuda::pi);
    return sum == 500.0f ? 0 : 1;
}
