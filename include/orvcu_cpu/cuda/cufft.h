#error "rozizade3 cpu backend: <cufft.h> (cuFFT) is not available on the cpu backend"
