#error "rozizade3 cpu backend: <cub/util_temporary_storage.cuh> (CUB) is not available on the cpu backend"
