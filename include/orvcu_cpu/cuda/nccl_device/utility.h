#error "rozizade3 cpu backend: <nccl_device/utility.h> (NCCL) is not available on the cpu backend"
