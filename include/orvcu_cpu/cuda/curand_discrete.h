#error "rozizade3 cpu backend: <curand_discrete.h> (cuRAND) is not available on the cpu backend"
