#error "rozizade3 cpu backend: <Openacc/cupti_openacc.h> (CUPTI) is not available on the cpu backend"
