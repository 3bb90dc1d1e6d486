#error "rozizade3 cpu backend: <thrust/shuffle.h> (Thrust) is not available on the cpu backend"
