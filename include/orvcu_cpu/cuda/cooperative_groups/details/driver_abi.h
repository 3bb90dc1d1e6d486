#error "rozizade3 cpu backend: <cooperative_groups/details/driver_abi.h> (cooperative groups) is not available on the cpu backend"
