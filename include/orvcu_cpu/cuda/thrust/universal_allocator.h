#error "rozizade3 cpu backend: <thrust/universal_allocator.h> (Thrust) is not available on the cpu backend"
