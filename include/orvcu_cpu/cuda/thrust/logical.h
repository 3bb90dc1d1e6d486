#error "rozizade3 cpu backend: <thrust/logical.h> (Thrust) is not available on the cpu backend"
