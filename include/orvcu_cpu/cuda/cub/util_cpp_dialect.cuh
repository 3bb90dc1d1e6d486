#error "rozizade3 cpu backend: <cub/util_cpp_dialect.cuh> (CUB) is not available on the cpu backend"
