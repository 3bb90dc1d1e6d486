#error "rozizade3 cpu backend: <cupti_callbacks.h> (CUPTI) is not available on the cpu backend"
