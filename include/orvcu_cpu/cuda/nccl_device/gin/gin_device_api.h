#error "rozizade3 cpu backend: <nccl_device/gin/gin_device_api.h> (NCCL) is not available on the cpu backend"
