#error "rozizade3 cpu backend: <cufftw.h> (cuFFT) is not available on the cpu backend"
