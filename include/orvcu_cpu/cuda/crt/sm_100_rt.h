#error "rozizade3 cpu backend: <crt/sm_100_rt.h> (the toolkit's internals; include <cuda_runtime.h>) is not available on the cpu backend"
