#error "rozizade3 cpu backend: <cudnn_cnn_v9.h> (cuDNN) is not available on the cpu backend"
