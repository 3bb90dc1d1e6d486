#error "rozizade3 cpu backend: <cudnn_version.h> (cuDNN) is not available on the cpu backend"
