#error "rozizade3 cpu backend: <generated_cuda_meta.h> (the driver API) is not available on the cpu backend"
