#error "rozizade3 cpu backend: <cudaGLTypedefs.h> (graphics interop) is not available on the cpu backend"
