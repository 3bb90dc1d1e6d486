#error "rozizade3 cpu backend: <thrust/transform_scan.h> (Thrust) is not available on the cpu backend"
