#include <orvcu_comp64.hpp>

#include <cstdio>

namespace orvcuda {
namespace cmp {

void test_cucomp64_1() {
    std::printf("sizeof double=%ld\n", (long)(sizeof(double) * 8));
    std::printf("sizeof double=%ld\n", (long)(sizeof(double) * 8));
    std::printf("sizeof complex64=%ld\n", (long)(sizeof(cucomp64) * 8));
    const cucomp64 a(1.0f, 1.0f), b(1.0f, -1.0f);
    const int k0 = 0, k1 = 1;
    std::printf("a=%1.4f + %1.4fi\n", (double)a[k0], (double)a[k1]);
    std::printf("b=%1.4f + %1.4fi\n", (double)b[k0], (double)b[k1]);
    const struct {
        const char* line;
        cucomp64 c;
    } rows[] = {{"c=a+b: c=%1.4f + %1.4fi\n", a + b},
                {"c=a-b: c=%1.4f + %1.4fi\n", a - b},
                {"c=a*b: c=%1.4f + %1.4fi\n", a * b},
                {"c=a/b: c=%1.4f + %1.4fi\n", a / b}};
    for (const auto& r : rows) std::printf(r.line, (double)r.c[k0], (double)r.c[k1]);
    std::printf("abs(a)=%1.4f\n", (double)abs(a));
}

}  // namespace cmp
}  // namespace orvcuda
