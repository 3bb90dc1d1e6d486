#error "rozizade3 cpu backend: <crt/device_fp128_functions.h> (the toolkit's internals; include <cuda_runtime.h>) is not available on the cpu backend"
