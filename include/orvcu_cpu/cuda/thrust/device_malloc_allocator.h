#error "rozizade3 cpu backend: <thrust/device_malloc_allocator.h> (Thrust) is not available on the cpu backend"
