#error "rozizade3 cpu backend: <cudnn_cnn.h> (cuDNN) is not available on the cpu backend"
