// Holds the shared constants only.
#include <orvcugeom.hpp>
