#error "rozizade3 cpu backend: <cublas_v2.h> (cuBLAS) is not available on the cpu backend"
