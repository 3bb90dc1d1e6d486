#error "rozizade3 cpu backend: <nvtx3/nvToolsExtCuda.h> (NVTX) is not available on the cpu backend"
