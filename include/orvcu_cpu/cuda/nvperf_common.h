#error "rozizade3 cpu backend: <nvperf_common.h> (the performance-counter API) is not available on the cpu backend"
