#error "rozizade3 cpu backend: <cupti_pmsampling.h> (CUPTI) is not available on the cpu backend"
