#error "rozizade3 cpu backend: <cub/util_namespace.cuh> (CUB) is not available on the cpu backend"
