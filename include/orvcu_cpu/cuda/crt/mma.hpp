#error "rozizade3 cpu backend: <crt/mma.hpp> (warp matrix operations) is not available on the cpu backend"
