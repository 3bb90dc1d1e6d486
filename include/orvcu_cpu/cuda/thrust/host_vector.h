#error "rozizade3 cpu backend: <thrust/host_vector.h> (Thrust) is not available on the cpu backend"
