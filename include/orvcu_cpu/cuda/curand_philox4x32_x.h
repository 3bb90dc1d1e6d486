#error "rozizade3 cpu backend: <curand_philox4x32_x.h> (cuRAND) is not available on the cpu backend"
