#error "rozizade3 cpu backend: <generated_cuda_runtime_api_meta.h> (the CUPTI callback metadata) is not available on the cpu backend"
