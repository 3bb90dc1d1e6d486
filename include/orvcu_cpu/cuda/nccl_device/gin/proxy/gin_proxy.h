#error "rozizade3 cpu backend: <nccl_device/gin/proxy/gin_proxy.h> (NCCL) is not available on the cpu backend"
