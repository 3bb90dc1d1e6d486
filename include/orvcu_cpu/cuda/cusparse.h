#error "rozizade3 cpu backend: <cusparse.h> (cuSPARSE) is not available on the cpu backend"
