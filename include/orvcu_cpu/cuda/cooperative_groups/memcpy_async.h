#error "rozizade3 cpu backend: <cooperative_groups/memcpy_async.h> (cooperative groups) is not available on the cpu backend"
