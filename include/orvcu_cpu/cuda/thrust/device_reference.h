#error "rozizade3 cpu backend: <thrust/device_reference.h> (Thrust) is not available on the cpu backend"
