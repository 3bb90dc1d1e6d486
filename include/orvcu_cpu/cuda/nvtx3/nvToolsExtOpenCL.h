#error "rozizade3 cpu backend: <nvtx3/nvToolsExtOpenCL.h> (NVTX) is not available on the cpu backend"
