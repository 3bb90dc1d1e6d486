#error "rozizade3 cpu backend: <thrust/memory.h> (Thrust) is not available on the cpu backend"
