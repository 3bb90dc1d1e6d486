#error "rozizade3 cpu backend: <nv_decode.h> (video decoding) is not available on the cpu backend"
