#include <cuvec2f.hpp>

namespace orvcuda {

void test_cuvec2f_1() {}

}  // namespace orvcuda
