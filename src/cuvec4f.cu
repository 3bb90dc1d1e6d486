// Everything of the module is inline in its header; this source gives it a place in the build.
#include <cuvec4f.hpp>
