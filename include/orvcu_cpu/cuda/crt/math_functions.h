#include "../math_functions.h"  // cpu backend: <crt/math_functions.h> is <math_functions.h>
