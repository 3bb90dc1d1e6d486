#include "../device_double_functions.h"  // cpu backend: <crt/device_double_functions.h> is <device_double_functions.h>
