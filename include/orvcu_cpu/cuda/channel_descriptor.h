#error "rozizade3 cpu backend: <channel_descriptor.h> (textures and surfaces) is not available on the cpu backend"
