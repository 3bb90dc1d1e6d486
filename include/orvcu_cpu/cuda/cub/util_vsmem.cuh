#error "rozizade3 cpu backend: <cub/util_vsmem.cuh> (CUB) is not available on the cpu backend"
