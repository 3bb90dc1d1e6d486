#error "rozizade3 cpu backend: <cooperative_groups/details/coalesced_reduce.h> (cooperative groups) is not available on the cpu backend"
