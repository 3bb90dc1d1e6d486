#error "rozizade3 cpu backend: <thrust/scatter.h> (Thrust) is not available on the cpu backend"
