#error "rozizade3 cpu backend: <nvtx3/nvToolsExtSemanticsCounters.h> (NVTX) is not available on the cpu backend"
