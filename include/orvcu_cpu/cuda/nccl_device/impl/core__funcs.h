#error "rozizade3 cpu backend: <nccl_device/impl/core__funcs.h> (NCCL) is not available on the cpu backend"
