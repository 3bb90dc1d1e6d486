#error "rozizade3 cpu backend: <thrust/binary_search.h> (Thrust) is not available on the cpu backend"
