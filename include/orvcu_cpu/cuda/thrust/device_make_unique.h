#error "rozizade3 cpu backend: <thrust/device_make_unique.h> (Thrust) is not available on the cpu backend"
