#error "rozizade3 cpu backend: <thrust/partition.h> (Thrust) is not available on the cpu backend"
