#error "rozizade3 cpu backend: <cub/util_ptx.cuh> (CUB) is not available on the cpu backend"
