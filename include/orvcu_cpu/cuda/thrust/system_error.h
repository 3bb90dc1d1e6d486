#error "rozizade3 cpu backend: <thrust/system_error.h> (Thrust) is not available on the cpu backend"
