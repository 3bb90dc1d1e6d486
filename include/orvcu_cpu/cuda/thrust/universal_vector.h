#error "rozizade3 cpu backend: <thrust/universal_vector.h> (Thrust) is not available on the cpu backend"
