#error "rozizade3 cpu backend: <crt/storage_class.h> (the toolkit's internals; include <cuda_runtime.h>) is not available on the cpu backend"
