#error "rozizade3 cpu backend: <crt/host_runtime.h> (the toolkit's internals; include <cuda_runtime.h>) is not available on the cpu backend"
