#error "rozizade3 cpu backend: <nvtx3/nvToolsExtPayloadHelper.h> (NVTX) is not available on the cpu backend"
