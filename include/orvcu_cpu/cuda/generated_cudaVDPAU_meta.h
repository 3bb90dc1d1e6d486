#error "rozizade3 cpu backend: <generated_cudaVDPAU_meta.h> (graphics interop) is not available on the cpu backend"
