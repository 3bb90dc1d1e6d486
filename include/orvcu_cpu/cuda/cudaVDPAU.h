#error "rozizade3 cpu backend: <cudaVDPAU.h> (graphics interop) is not available on the cpu backend"
