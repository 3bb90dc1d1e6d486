#include "device_atomic_functions.h"  // cpu backend: <device_atomic_functions.hpp> is part of <device_atomic_functions.h>
