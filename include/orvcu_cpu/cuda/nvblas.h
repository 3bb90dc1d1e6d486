#error "rozizade3 cpu backend: <nvblas.h> (NVBLAS) is not available on the cpu backend"
