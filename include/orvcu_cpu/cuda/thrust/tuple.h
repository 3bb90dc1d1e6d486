#error "rozizade3 cpu backend: <thrust/tuple.h> (Thrust) is not available on the cpu backend"
