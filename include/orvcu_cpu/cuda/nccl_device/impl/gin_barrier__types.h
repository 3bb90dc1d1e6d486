#error "rozizade3 cpu backend: <nccl_device/impl/gin_barrier__types.h> (NCCL) is not available on the cpu backend"
