#error "rozizade3 cpu backend: <curand_mrg32k3a.h> (cuRAND) is not available on the cpu backend"
