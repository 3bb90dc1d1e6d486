#error "rozizade3 cpu backend: <cub/config.cuh> (CUB) is not available on the cpu backend"
