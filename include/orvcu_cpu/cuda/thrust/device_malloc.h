#error "rozizade3 cpu backend: <thrust/device_malloc.h> (Thrust) is not available on the cpu backend"
