#error "rozizade3 cpu backend: <thrust/scan.h> (Thrust) is not available on the cpu backend"
