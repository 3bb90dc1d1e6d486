#error "rozizade3 cpu backend: <cub/util_allocator.cuh> (CUB) is not available on the cpu backend"
