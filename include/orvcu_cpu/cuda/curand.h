#error "rozizade3 cpu backend: <curand.h> (cuRAND) is not available on the cpu backend"
