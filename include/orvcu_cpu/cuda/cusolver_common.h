#error "rozizade3 cpu backend: <cusolver_common.h> (cuSOLVER) is not available on the cpu backend"
