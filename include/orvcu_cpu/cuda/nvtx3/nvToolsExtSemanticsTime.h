#error "rozizade3 cpu backend: <nvtx3/nvToolsExtSemanticsTime.h> (NVTX) is not available on the cpu backend"
