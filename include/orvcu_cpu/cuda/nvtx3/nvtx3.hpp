#error "rozizade3 cpu backend: <nvtx3/nvtx3.hpp> (NVTX) is not available on the cpu backend"
