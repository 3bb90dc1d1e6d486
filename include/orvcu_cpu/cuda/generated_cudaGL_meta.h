#error "rozizade3 cpu backend: <generated_cudaGL_meta.h> (graphics interop) is not available on the cpu backend"
