#error "rozizade3 cpu backend: <thrust/tabulate.h> (Thrust) is not available on the cpu backend"
