#error "rozizade3 cpu backend: <thrust/reverse.h> (Thrust) is not available on the cpu backend"
