#include "sm_60_atomic_functions.h"  // cpu backend: <sm_60_atomic_functions.hpp> is part of <sm_60_atomic_functions.h>
