#error "rozizade3 cpu backend: <cublasXt.h> (cuBLAS) is not available on the cpu backend"
