#error "rozizade3 cpu backend: <nvtx3/nvToolsExtMem.h> (NVTX) is not available on the cpu backend"
