#include "../host_config.h"  // cpu backend: <crt/host_config.h> is <host_config.h>
