#error "rozizade3 cpu backend: <nccl_device/impl/ptr__funcs.h> (NCCL) is not available on the cpu backend"
