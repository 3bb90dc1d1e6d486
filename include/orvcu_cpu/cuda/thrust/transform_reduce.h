#error "rozizade3 cpu backend: <thrust/transform_reduce.h> (Thrust) is not available on the cpu backend"
