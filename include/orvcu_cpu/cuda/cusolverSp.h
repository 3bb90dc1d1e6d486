#error "rozizade3 cpu backend: <cusolverSp.h> (cuSOLVER) is not available on the cpu backend"
