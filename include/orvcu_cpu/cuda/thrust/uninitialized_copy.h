#error "rozizade3 cpu backend: <thrust/uninitialized_copy.h> (Thrust) is not available on the cpu backend"
