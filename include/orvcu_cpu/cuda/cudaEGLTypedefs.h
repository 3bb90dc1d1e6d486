#error "rozizade3 cpu backend: <cudaEGLTypedefs.h> (graphics interop) is not available on the cpu backend"
