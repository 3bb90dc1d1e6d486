#error "rozizade3 cpu backend: <cub/version.cuh> (CUB) is not available on the cpu backend"
