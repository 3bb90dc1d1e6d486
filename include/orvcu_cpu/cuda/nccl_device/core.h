#error "rozizade3 cpu backend: <nccl_device/core.h> (NCCL) is not available on the cpu backend"
