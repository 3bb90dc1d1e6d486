#error "rozizade3 cpu backend: <cub/util_type.cuh> (CUB) is not available on the cpu backend"
