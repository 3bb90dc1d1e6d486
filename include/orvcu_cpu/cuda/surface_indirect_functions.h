#error "rozizade3 cpu backend: <surface_indirect_functions.h> (textures and surfaces) is not available on the cpu backend"
