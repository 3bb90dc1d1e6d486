#error "rozizade3 cpu backend: <cooperative_groups/details/scan.h> (cooperative groups) is not available on the cpu backend"
