#error "rozizade3 cpu backend: <crt/sm_80_rt.hpp> (the toolkit's internals; include <cuda_runtime.h>) is not available on the cpu backend"
