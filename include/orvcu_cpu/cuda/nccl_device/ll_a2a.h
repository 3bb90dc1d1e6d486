#error "rozizade3 cpu backend: <nccl_device/ll_a2a.h> (NCCL) is not available on the cpu backend"
