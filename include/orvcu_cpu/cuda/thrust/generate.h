#error "rozizade3 cpu backend: <thrust/generate.h> (Thrust) is not available on the cpu backend"
