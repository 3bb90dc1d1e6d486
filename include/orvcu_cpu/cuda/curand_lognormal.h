#error "rozizade3 cpu backend: <curand_lognormal.h> (cuRAND) is not available on the cpu backend"
