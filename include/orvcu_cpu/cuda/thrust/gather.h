#error "rozizade3 cpu backend: <thrust/gather.h> (Thrust) is not available on the cpu backend"
