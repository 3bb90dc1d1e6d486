#include "sm_20_intrinsics.h"  // cpu backend: <sm_20_intrinsics.hpp> is part of <sm_20_intrinsics.h>
