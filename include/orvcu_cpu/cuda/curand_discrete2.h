#error "rozizade3 cpu backend: <curand_discrete2.h> (cuRAND) is not available on the cpu backend"
