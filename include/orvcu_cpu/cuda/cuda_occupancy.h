#error "rozizade3 cpu backend: <cuda_occupancy.h> (the occupancy calculator) is not available on the cpu backend"
