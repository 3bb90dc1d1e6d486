#error "rozizade3 cpu backend: <thrust/device_delete.h> (Thrust) is not available on the cpu backend"
