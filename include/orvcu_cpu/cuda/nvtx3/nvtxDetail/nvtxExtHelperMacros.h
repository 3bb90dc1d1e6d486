#error "rozizade3 cpu backend: <nvtx3/nvtxDetail/nvtxExtHelperMacros.h> (NVTX) is not available on the cpu backend"
