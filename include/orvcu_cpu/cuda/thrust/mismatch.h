#error "rozizade3 cpu backend: <thrust/mismatch.h> (Thrust) is not available on the cpu backend"
