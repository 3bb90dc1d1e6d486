#error "rozizade3 cpu backend: <nvJitLink.h> (nvJitLink) is not available on the cpu backend"
