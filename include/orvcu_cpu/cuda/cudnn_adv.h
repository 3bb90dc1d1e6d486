#error "rozizade3 cpu backend: <cudnn_adv.h> (cuDNN) is not available on the cpu backend"
