#error "rozizade3 cpu backend: <cusolverRf.h> (cuSOLVER) is not available on the cpu backend"
