#include "vector_functions.h"  // cpu backend: <vector_functions.hpp> is part of <vector_functions.h>
