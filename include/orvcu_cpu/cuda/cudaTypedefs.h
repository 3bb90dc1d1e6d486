#error "rozizade3 cpu backend: <cudaTypedefs.h> (the driver API) is not available on the cpu backend"
