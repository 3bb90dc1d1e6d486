#error "rozizade3 cpu backend: <curand_mtgp32_host.h> (cuRAND) is not available on the cpu backend"
