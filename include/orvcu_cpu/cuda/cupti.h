#error "rozizade3 cpu backend: <cupti.h> (CUPTI) is not available on the cpu backend"
