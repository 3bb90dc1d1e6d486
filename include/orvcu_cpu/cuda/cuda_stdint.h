/* cpu backend: <cuda_stdint.h> gives the fixed-width integer types. */
#include <stdint.h>
