#error "rozizade3 cpu backend: <cudaGL.h> (graphics interop) is not available on the cpu backend"
