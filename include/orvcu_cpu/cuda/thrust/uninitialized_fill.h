#error "rozizade3 cpu backend: <thrust/uninitialized_fill.h> (Thrust) is not available on the cpu backend"
