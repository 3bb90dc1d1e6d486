#error "rozizade3 cpu backend: <cudnn_ops_v9.h> (cuDNN) is not available on the cpu backend"
