#error "rozizade3 cpu backend: <nccl_device/ptr.h> (NCCL) is not available on the cpu backend"
