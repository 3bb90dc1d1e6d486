#error "rozizade3 cpu backend: <Openmp/cupti_openmp.h> (CUPTI) is not available on the cpu backend"
