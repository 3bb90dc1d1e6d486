#error "rozizade3 cpu backend: <cupti_range_profiler.h> (CUPTI) is not available on the cpu backend"
