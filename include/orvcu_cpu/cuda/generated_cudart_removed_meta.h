#error "rozizade3 cpu backend: <generated_cudart_removed_meta.h> (the CUPTI callback metadata) is not available on the cpu backend"
