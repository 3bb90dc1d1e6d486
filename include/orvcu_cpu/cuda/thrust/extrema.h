#error "rozizade3 cpu backend: <thrust/extrema.h> (Thrust) is not available on the cpu backend"
