#error "rozizade3 cpu backend: <nccl_device/gin/gdaki/gin_gdaki_device_host_common.h> (NCCL) is not available on the cpu backend"
