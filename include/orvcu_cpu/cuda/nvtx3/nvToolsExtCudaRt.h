#error "rozizade3 cpu backend: <nvtx3/nvToolsExtCudaRt.h> (NVTX) is not available on the cpu backend"
