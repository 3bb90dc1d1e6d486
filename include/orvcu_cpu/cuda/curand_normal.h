#error "rozizade3 cpu backend: <curand_normal.h> (cuRAND) is not available on the cpu backend"
