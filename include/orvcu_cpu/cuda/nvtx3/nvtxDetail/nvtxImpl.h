#error "rozizade3 cpu backend: <nvtx3/nvtxDetail/nvtxImpl.h> (NVTX) is not available on the cpu backend"
