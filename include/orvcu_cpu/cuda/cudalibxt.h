#error "rozizade3 cpu backend: <cudalibxt.h> (the libraries' multi-GPU extension) is not available on the cpu backend"
