#error "rozizade3 cpu backend: <cupti_driver_cbid.h> (CUPTI) is not available on the cpu backend"
