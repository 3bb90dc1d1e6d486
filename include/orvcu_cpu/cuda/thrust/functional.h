#error "rozizade3 cpu backend: <thrust/functional.h> (Thrust) is not available on the cpu backend"
