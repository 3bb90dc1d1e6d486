#error "rozizade3 cpu backend: <cooperative_groups/scan.h> (cooperative groups) is not available on the cpu backend"
