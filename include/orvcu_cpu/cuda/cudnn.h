#error "rozizade3 cpu backend: <cudnn.h> (cuDNN) is not available on the cpu backend"
