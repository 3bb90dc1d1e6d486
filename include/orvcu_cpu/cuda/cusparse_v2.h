#error "rozizade3 cpu backend: <cusparse_v2.h> (cuSPARSE) is not available on the cpu backend"
