#error "rozizade3 cpu backend: <cupti_common.h> (CUPTI) is not available on the cpu backend"
