#error "rozizade3 cpu backend: <nccl_device/gin/gdaki/doca_gpunetio/doca_gpunetio_device.h> (NCCL) is not available on the cpu backend"
