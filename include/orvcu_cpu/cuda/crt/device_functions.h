#include "../device_functions.h"  // cpu backend: <crt/device_functions.h> is <device_functions.h>
