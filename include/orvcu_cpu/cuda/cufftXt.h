#error "rozizade3 cpu backend: <cufftXt.h> (cuFFT) is not available on the cpu backend"
