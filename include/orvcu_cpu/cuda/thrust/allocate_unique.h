#error "rozizade3 cpu backend: <thrust/allocate_unique.h> (Thrust) is not available on the cpu backend"
