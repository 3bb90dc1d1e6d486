#error "rozizade3 cpu backend: <thrust/distance.h> (Thrust) is not available on the cpu backend"
