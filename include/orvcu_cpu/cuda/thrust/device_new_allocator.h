#error "rozizade3 cpu backend: <thrust/device_new_allocator.h> (Thrust) is not available on the cpu backend"
