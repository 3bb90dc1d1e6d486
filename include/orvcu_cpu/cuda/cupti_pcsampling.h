#error "rozizade3 cpu backend: <cupti_pcsampling.h> (CUPTI) is not available on the cpu backend"
