#error "rozizade3 cpu backend: <nccl.h> (NCCL) is not available on the cpu backend"
