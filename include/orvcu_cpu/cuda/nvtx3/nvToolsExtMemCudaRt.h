#error "rozizade3 cpu backend: <nvtx3/nvToolsExtMemCudaRt.h> (NVTX) is not available on the cpu backend"
