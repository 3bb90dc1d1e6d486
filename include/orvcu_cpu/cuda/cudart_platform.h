#error "rozizade3 cpu backend: <cudart_platform.h> (the toolkit's internals) is not available on the cpu backend"
