#error "rozizade3 cpu backend: <cupti_profiler_target.h> (CUPTI) is not available on the cpu backend"
