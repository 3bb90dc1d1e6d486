#error "rozizade3 cpu backend: <cudnn_adv_v9.h> (cuDNN) is not available on the cpu backend"
