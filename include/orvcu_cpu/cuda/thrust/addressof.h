#error "rozizade3 cpu backend: <thrust/addressof.h> (Thrust) is not available on the cpu backend"
