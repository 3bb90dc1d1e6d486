#error "rozizade3 cpu backend: <cuda_gl_interop.h> (graphics interop) is not available on the cpu backend"
