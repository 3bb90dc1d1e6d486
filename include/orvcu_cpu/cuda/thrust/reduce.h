#error "rozizade3 cpu backend: <thrust/reduce.h> (Thrust) is not available on the cpu backend"
