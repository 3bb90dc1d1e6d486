#error "rozizade3 cpu backend: <cuda_egl_interop.h> (graphics interop) is not available on the cpu backend"
