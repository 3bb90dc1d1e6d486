#error "rozizade3 cpu backend: <thrust/for_each.h> (Thrust) is not available on the cpu backend"
