#error "rozizade3 cpu backend: <nccl_device/gin/gdaki/gin_gdaki.h> (NCCL) is not available on the cpu backend"
