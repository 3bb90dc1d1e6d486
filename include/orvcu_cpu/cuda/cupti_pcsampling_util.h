#error "rozizade3 cpu backend: <cupti_pcsampling_util.h> (CUPTI) is not available on the cpu backend"
