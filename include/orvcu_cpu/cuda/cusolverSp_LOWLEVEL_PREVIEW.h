#error "rozizade3 cpu backend: <cusolverSp_LOWLEVEL_PREVIEW.h> (cuSOLVER) is not available on the cpu backend"
