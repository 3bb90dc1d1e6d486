#error "rozizade3 cpu backend: <nccl_device/impl/gin__types.h> (NCCL) is not available on the cpu backend"
