#error "rozizade3 cpu backend: <thrust/device_vector.h> (Thrust) is not available on the cpu backend"
