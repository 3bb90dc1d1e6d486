#error "rozizade3 cpu backend: <cooperative_groups/details/reduce.h> (cooperative groups) is not available on the cpu backend"
