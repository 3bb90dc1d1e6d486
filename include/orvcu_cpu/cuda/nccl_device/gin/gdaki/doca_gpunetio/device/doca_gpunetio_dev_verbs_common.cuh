#error "rozizade3 cpu backend: <nccl_device/gin/gdaki/doca_gpunetio/device/doca_gpunetio_dev_verbs_common.cuh> (NCCL) is not available on the cpu backend"
