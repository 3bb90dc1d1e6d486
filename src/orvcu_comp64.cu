#include <orvcu_comp64.hpp>

#include <cstdio>

namespace orvcuda {
namespace cmp {

void test_cucomp64_1() {
    orvcuda::detail::say("sizeof double=%ld\n", (long)(sizeof(double) * 8));
    orvcuda::detail::say("sizeof double=%ld\n", (long)(sizeof(double) * 8));
    orvcuda::detail::say("sizeof complex64=%ld\n", (long)(sizeof(cucomp64) * 8));
    detail::print_arithmetic_report(cucomp64(1.0f, 1.0f), cucomp64(1.0f, -1.0f));
}

}  // namespace cmp
}  // namespace orvcuda
