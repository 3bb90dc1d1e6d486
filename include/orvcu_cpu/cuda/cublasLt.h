#error "rozizade3 cpu backend: <cublasLt.h> (cuBLAS) is not available on the cpu backend"
