#error "rozizade3 cpu backend: <nvtx3/nvtxDetail/nvtxExtImplMemCudaRt_v1.h> (NVTX) is not available on the cpu backend"
