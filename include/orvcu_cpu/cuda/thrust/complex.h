#error "rozizade3 cpu backend: <thrust/complex.h> (Thrust) is not available on the cpu backend"
