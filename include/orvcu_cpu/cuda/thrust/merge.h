#error "rozizade3 cpu backend: <thrust/merge.h> (Thrust) is not available on the cpu backend"
