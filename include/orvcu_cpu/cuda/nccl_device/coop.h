#error "rozizade3 cpu backend: <nccl_device/coop.h> (NCCL) is not available on the cpu backend"
