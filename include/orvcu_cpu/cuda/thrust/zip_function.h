#error "rozizade3 cpu backend: <thrust/zip_function.h> (Thrust) is not available on the cpu backend"
