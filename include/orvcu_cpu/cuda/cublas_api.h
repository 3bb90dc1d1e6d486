#error "rozizade3 cpu backend: <cublas_api.h> (cuBLAS) is not available on the cpu backend"
