#error "rozizade3 cpu backend: <cub/cub.cuh> (CUB) is not available on the cpu backend"
