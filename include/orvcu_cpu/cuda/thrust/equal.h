#error "rozizade3 cpu backend: <thrust/equal.h> (Thrust) is not available on the cpu backend"
