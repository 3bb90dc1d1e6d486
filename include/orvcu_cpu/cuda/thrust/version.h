#error "rozizade3 cpu backend: <thrust/version.h> (Thrust) is not available on the cpu backend"
