#error "rozizade3 cpu backend: <nvtx3/nvToolsExtCounters.h> (NVTX) is not available on the cpu backend"
