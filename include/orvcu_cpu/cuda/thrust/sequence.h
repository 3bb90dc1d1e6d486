#error "rozizade3 cpu backend: <thrust/sequence.h> (Thrust) is not available on the cpu backend"
