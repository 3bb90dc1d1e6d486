#error "rozizade3 cpu backend: <thrust/transform.h> (Thrust) is not available on the cpu backend"
