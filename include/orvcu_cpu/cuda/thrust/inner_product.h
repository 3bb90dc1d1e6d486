#error "rozizade3 cpu backend: <thrust/inner_product.h> (Thrust) is not available on the cpu backend"
