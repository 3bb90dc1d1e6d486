#include "sm_30_intrinsics.h"  // cpu backend: <sm_30_intrinsics.hpp> is part of <sm_30_intrinsics.h>
