#error "rozizade3 cpu backend: <curand_kernel.h> (cuRAND) is not available on the cpu backend"
