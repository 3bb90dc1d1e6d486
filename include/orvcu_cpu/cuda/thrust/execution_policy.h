#error "rozizade3 cpu backend: <thrust/execution_policy.h> (Thrust) is not available on the cpu backend"
