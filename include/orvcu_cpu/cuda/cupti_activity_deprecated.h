#error "rozizade3 cpu backend: <cupti_activity_deprecated.h> (CUPTI) is not available on the cpu backend"
