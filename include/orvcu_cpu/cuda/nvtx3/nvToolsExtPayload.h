#error "rozizade3 cpu backend: <nvtx3/nvToolsExtPayload.h> (NVTX) is not available on the cpu backend"
