#error "rozizade3 cpu backend: <nccl_device/gin/gin_device_common.h> (NCCL) is not available on the cpu backend"
