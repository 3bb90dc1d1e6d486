#error "rozizade3 cpu backend: <driver_functions.h> (the 3-D memory helpers) is not available on the cpu backend"
