#error "rozizade3 cpu backend: <nccl_device/impl/comm__funcs.h> (NCCL) is not available on the cpu backend"
