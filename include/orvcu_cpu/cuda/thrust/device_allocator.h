#error "rozizade3 cpu backend: <thrust/device_allocator.h> (Thrust) is not available on the cpu backend"
