#error "rozizade3 cpu backend: <thrust/device_free.h> (Thrust) is not available on the cpu backend"
