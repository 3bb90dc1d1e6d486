#error "rozizade3 cpu backend: <cub/util_arch.cuh> (CUB) is not available on the cpu backend"
