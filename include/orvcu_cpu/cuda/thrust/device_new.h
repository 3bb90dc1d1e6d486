#error "rozizade3 cpu backend: <thrust/device_new.h> (Thrust) is not available on the cpu backend"
