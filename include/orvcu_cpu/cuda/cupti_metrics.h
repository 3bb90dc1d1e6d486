#error "rozizade3 cpu backend: <cupti_metrics.h> (CUPTI) is not available on the cpu backend"
