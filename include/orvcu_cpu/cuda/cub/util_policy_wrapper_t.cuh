#error "rozizade3 cpu backend: <cub/util_policy_wrapper_t.cuh> (CUB) is not available on the cpu backend"
