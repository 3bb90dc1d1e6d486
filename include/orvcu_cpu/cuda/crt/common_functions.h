#include "../common_functions.h"  // cpu backend: <crt/common_functions.h> is <common_functions.h>
