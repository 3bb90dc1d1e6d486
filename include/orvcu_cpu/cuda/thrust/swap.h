#error "rozizade3 cpu backend: <thrust/swap.h> (Thrust) is not available on the cpu backend"
