#error "rozizade3 cpu backend: <nvtx3/nvtxDetail/nvtxImplCuda_v3.h> (NVTX) is not available on the cpu backend"
