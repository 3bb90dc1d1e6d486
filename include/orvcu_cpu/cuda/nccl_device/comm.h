#error "rozizade3 cpu backend: <nccl_device/comm.h> (NCCL) is not available on the cpu backend"
