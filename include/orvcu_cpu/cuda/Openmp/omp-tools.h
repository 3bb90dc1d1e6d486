#error "rozizade3 cpu backend: <Openmp/omp-tools.h> (CUPTI) is not available on the cpu backend"
