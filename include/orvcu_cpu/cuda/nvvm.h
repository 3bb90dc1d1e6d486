#error "rozizade3 cpu backend: <nvvm.h> (NVVM) is not available on the cpu backend"
