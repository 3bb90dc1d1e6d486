#include <orvcu_comp128.hpp>

#include <cstdio>

namespace orvcuda {
namespace cmp {

void test_cucomp128_1() {
    std::printf("sizeof double=%ld\n", (long)(sizeof(double) * 8));
    std::printf("sizeof double=%ld\n", (long)(sizeof(double) * 8));
    std::printf("sizeof complex=%ld\n", (long)(2 * sizeof(double) * 8));
    std::printf("sizeof cucomp128=%ld\n", (long)(sizeof(cucomp128) * 8));
    cucomp128 a = dtocomp(1.0, 1.0), b = dtocomp(1.0, -1.0);
    const int k0 = 0, k1 = 1;
    std::printf("a=%1.4f + %1.4fi\n", a[k0], a[k1]);
    std::printf("b=%1.4f + %1.4fi\n", b[k0], b[k1]);
    const struct {
        const char* line;
        cucomp128 c;
    } rows[] = {{"c=a+b: c=%1.4f + %1.4fi\n", a + b},
                {"c=a-b: c=%1.4f + %1.4fi\n", a - b},
                {"c=a*b: c=%1.4f + %1.4fi\n", a * b},
                {"c=a/b: c=%1.4f + %1.4fi\n", a / b}};
    for (const auto& r : rows) std::printf(r.line, r.c[k0], r.c[k1]);
    std::printf("abs(a)=%1.4f\n", abs(a));
}

}  // namespace cmp
}  // namespace orvcuda
