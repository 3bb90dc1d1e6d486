#error "rozizade3 cpu backend: <cudaProfilerTypedefs.h> (the driver API) is not available on the cpu backend"
