#error "rozizade3 cpu backend: <thrust/count.h> (Thrust) is not available on the cpu backend"
