#error "rozizade3 cpu backend: <thrust/device_ptr.h> (Thrust) is not available on the cpu backend"
