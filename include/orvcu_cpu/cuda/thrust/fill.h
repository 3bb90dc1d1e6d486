#error "rozizade3 cpu backend: <thrust/fill.h> (Thrust) is not available on the cpu backend"
