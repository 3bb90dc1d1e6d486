#error "rozizade3 cpu backend: <cuda_awbarrier_helpers.h> (the asynchronous barriers and copies) is not available on the cpu backend"
