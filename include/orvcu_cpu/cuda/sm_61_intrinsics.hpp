#include "sm_61_intrinsics.h"  // cpu backend: <sm_61_intrinsics.hpp> is part of <sm_61_intrinsics.h>
