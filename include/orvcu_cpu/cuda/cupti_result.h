#error "rozizade3 cpu backend: <cupti_result.h> (CUPTI) is not available on the cpu backend"
