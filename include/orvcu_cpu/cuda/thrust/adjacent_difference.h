#error "rozizade3 cpu backend: <thrust/adjacent_difference.h> (Thrust) is not available on the cpu backend"
