#error "rozizade3 cpu backend: <thrust/sort.h> (Thrust) is not available on the cpu backend"
