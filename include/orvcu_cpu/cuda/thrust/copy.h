#error "rozizade3 cpu backend: <thrust/copy.h> (Thrust) is not available on the cpu backend"
