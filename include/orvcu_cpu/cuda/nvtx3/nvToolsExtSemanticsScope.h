#error "rozizade3 cpu backend: <nvtx3/nvToolsExtSemanticsScope.h> (NVTX) is not available on the cpu backend"
