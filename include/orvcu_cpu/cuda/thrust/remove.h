#error "rozizade3 cpu backend: <thrust/remove.h> (Thrust) is not available on the cpu backend"
