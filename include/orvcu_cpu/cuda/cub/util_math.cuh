#error "rozizade3 cpu backend: <cub/util_math.cuh> (CUB) is not available on the cpu backend"
