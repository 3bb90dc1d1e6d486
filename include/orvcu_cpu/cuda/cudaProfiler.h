#error "rozizade3 cpu backend: <cudaProfiler.h> (the driver API) is not available on the cpu backend"
