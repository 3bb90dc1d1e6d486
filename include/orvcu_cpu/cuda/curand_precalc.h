#error "rozizade3 cpu backend: <curand_precalc.h> (cuRAND) is not available on the cpu backend"
