#error "rozizade3 cpu backend: <cupti_version.h> (CUPTI) is not available on the cpu backend"
