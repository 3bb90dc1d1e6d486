#error "rozizade3 cpu backend: <cuda_fp8.h> (the 8-, 6- and 4-bit floating-point types) is not available on the cpu backend"
