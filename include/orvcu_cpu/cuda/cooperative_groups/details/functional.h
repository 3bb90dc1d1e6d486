#error "rozizade3 cpu backend: <cooperative_groups/details/functional.h> (cooperative groups) is not available on the cpu backend"
