#error "rozizade3 cpu backend: <thrust/replace.h> (Thrust) is not available on the cpu backend"
