#error "rozizade3 cpu backend: <cudnn_ops.h> (cuDNN) is not available on the cpu backend"
