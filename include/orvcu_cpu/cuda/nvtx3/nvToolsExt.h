#error "rozizade3 cpu backend: <nvtx3/nvToolsExt.h> (NVTX) is not available on the cpu backend"
