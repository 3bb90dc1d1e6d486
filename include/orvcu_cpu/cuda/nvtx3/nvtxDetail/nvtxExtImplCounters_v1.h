#error "rozizade3 cpu backend: <nvtx3/nvtxDetail/nvtxExtImplCounters_v1.h> (NVTX) is not available on the cpu backend"
