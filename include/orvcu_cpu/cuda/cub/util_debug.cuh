#error "rozizade3 cpu backend: <cub/util_debug.cuh> (CUB) is not available on the cpu backend"
