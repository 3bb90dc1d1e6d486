#include "sm_32_intrinsics.h"  // cpu backend: <sm_32_intrinsics.hpp> is part of <sm_32_intrinsics.h>
