#error "rozizade3 cpu backend: <thrust/universal_ptr.h> (Thrust) is not available on the cpu backend"
