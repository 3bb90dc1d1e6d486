#error "rozizade3 cpu backend: <curand_poisson.h> (cuRAND) is not available on the cpu backend"
