#error "rozizade3 cpu backend: <cudaVDPAUTypedefs.h> (graphics interop) is not available on the cpu backend"
