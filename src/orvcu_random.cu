#include <orvcu_random.hpp>

namespace orvcuda {

void test_dprg32() {}
void test_dprg64() {}

}  // namespace orvcuda
