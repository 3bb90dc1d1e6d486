#error "rozizade3 cpu backend: <surface_types.h> (textures and surfaces) is not available on the cpu backend"
