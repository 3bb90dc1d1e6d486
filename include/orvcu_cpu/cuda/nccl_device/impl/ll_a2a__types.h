#error "rozizade3 cpu backend: <nccl_device/impl/ll_a2a__types.h> (NCCL) is not available on the cpu backend"
