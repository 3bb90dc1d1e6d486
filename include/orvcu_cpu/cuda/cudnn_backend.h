#error "rozizade3 cpu backend: <cudnn_backend.h> (cuDNN) is not available on the cpu backend"
