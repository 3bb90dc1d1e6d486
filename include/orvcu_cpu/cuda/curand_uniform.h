#error "rozizade3 cpu backend: <curand_uniform.h> (cuRAND) is not available on the cpu backend"
