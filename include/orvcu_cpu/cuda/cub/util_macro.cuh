#error "rozizade3 cpu backend: <cub/util_macro.cuh> (CUB) is not available on the cpu backend"
