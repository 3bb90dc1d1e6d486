#error "rozizade3 cpu backend: <nccl_device/gin/gdaki/doca_gpunetio/common/doca_gpunetio_verbs_def.h> (NCCL) is not available on the cpu backend"
