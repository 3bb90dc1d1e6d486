#error "rozizade3 cpu backend: <curand_normal_static.h> (cuRAND) is not available on the cpu backend"
