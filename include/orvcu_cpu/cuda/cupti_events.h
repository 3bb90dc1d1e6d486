#error "rozizade3 cpu backend: <cupti_events.h> (CUPTI) is not available on the cpu backend"
