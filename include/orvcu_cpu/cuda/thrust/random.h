#error "rozizade3 cpu backend: <thrust/random.h> (Thrust) is not available on the cpu backend"
