#error "rozizade3 cpu backend: <cupti_runtime_cbid.h> (CUPTI) is not available on the cpu backend"
