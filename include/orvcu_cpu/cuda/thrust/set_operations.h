#error "rozizade3 cpu backend: <thrust/set_operations.h> (Thrust) is not available on the cpu backend"
