#error "rozizade3 cpu backend: <nccl_device.h> (NCCL) is not available on the cpu backend"
