#include <cuvec3f.hpp>

namespace orvcuda {

void test_cudavectf_logic1() {}

}  // namespace orvcuda
