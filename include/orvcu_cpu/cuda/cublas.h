#error "rozizade3 cpu backend: <cublas.h> (cuBLAS) is not available on the cpu backend"
