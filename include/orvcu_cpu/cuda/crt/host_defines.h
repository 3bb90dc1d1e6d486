#include "../host_defines.h"  // cpu backend: <crt/host_defines.h> is <host_defines.h>
