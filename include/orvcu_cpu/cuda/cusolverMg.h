#error "rozizade3 cpu backend: <cusolverMg.h> (cuSOLVER) is not available on the cpu backend"
