#error "rozizade3 cpu backend: <cupti_activity.h> (CUPTI) is not available on the cpu backend"
