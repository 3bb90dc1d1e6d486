#error "rozizade3 cpu backend: <curand_mtgp32.h> (cuRAND) is not available on the cpu backend"
