#error "rozizade3 cpu backend: <thrust/advance.h> (Thrust) is not available on the cpu backend"
