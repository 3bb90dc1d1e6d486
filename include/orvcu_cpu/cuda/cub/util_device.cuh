#error "rozizade3 cpu backend: <cub/util_device.cuh> (CUB) is not available on the cpu backend"
