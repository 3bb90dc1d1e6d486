#error "rozizade3 cpu backend: <cudnn_graph.h> (cuDNN) is not available on the cpu backend"
