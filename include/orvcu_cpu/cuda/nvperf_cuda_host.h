#error "rozizade3 cpu backend: <nvperf_cuda_host.h> (the performance-counter API) is not available on the cpu backend"
