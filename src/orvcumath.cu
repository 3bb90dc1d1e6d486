#include <orvcumath.hpp>

#include <cstdio>

namespace orvcuda {

template ORVCU_HOST_DEVICE double min<double>(const double&, const double&);
template ORVCU_HOST_DEVICE float min<float>(const float&, const float&);
template ORVCU_HOST_DEVICE double max<double>(const double&, const double&);
template ORVCU_HOST_DEVICE float max<float>(const float&, const float&);

void test_orvcumath1() { orvcuda::detail::say("pi = %1.16f\n", pi); }

}  // namespace orvcuda
