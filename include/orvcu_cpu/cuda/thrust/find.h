#error "rozizade3 cpu backend: <thrust/find.h> (Thrust) is not available on the cpu backend"
