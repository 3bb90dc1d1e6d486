#error "rozizade3 cpu backend: <cudaEGL.h> (graphics interop) is not available on the cpu backend"
