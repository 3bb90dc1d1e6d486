#error "rozizade3 cpu backend: <thrust/unique.h> (Thrust) is not available on the cpu backend"
