#error "rozizade3 cpu backend: <curand_globals.h> (cuRAND) is not available on the cpu backend"
