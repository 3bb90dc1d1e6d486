#error "rozizade3 cpu backend: <nvtx3/nvToolsExtSync.h> (NVTX) is not available on the cpu backend"
