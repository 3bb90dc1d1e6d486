#error "rozizade3 cpu backend: <crt/mma.h> (warp matrix operations) is not available on the cpu backend"
