#error "rozizade3 cpu backend: <cupti_nvtx_cbid.h> (CUPTI) is not available on the cpu backend"
