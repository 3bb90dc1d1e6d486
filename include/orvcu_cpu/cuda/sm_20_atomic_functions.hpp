#include "sm_20_atomic_functions.h"  // cpu backend: <sm_20_atomic_functions.hpp> is part of <sm_20_atomic_functions.h>
