#error "rozizade3 cpu backend: <cupti_sass_metrics.h> (CUPTI) is not available on the cpu backend"
