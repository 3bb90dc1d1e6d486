#error "rozizade3 cpu backend: <thrust/pair.h> (Thrust) is not available on the cpu backend"
