#error "rozizade3 cpu backend: <cusolverDn.h> (cuSOLVER) is not available on the cpu backend"
