#include <orvcu_comp128.hpp>

#include <cstdio>

namespace orvcuda {
namespace cmp {

void test_cucomp128_1() {
    orvcuda::detail::say("sizeof double=%ld\n", (long)(sizeof(double) * 8));
    orvcuda::detail::say("sizeof double=%ld\n", (long)(sizeof(double) * 8));
    orvcuda::detail::say("sizeof complex=%ld\n", (long)(2 * sizeof(double) * 8));
    orvcuda::detail::say("sizeof cucomp128=%ld\n", (long)(sizeof(cucomp128) * 8));
    detail::print_arithmetic_report(dtocomp(1.0, 1.0), dtocomp(1.0, -1.0));
}

}  // namespace cmp
}  // namespace orvcuda
