#error "rozizade3 cpu backend: <texture_types.h> (textures and surfaces) is not available on the cpu backend"
