#error "rozizade3 cpu backend: <mma.h> (warp matrix operations) is not available on the cpu backend"
