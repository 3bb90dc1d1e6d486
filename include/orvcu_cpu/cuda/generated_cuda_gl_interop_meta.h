#error "rozizade3 cpu backend: <generated_cuda_gl_interop_meta.h> (graphics interop) is not available on the cpu backend"
