#error "rozizade3 cpu backend: <thrust/per_device_resource.h> (Thrust) is not available on the cpu backend"
