#include "sm_32_atomic_functions.h"  // cpu backend: <sm_32_atomic_functions.hpp> is part of <sm_32_atomic_functions.h>
