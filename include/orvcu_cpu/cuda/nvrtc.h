#error "rozizade3 cpu backend: <nvrtc.h> (NVRTC, runtime compilation) is not available on the cpu backend"
