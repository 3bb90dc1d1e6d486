#error "rozizade3 cpu backend: <curand_mtgp32dc_p_11213.h> (cuRAND) is not available on the cpu backend"
