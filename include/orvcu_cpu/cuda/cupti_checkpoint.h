#error "rozizade3 cpu backend: <cupti_checkpoint.h> (CUPTI) is not available on the cpu backend"
