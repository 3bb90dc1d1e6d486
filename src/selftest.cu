// Self-test report: the banner line, then every exported self-test in module order.
#include <rozizade3.hpp>

#include <cstdio>
#include <sys/stat.h>

int main() {
    std::printf("ROZIZADE3: Cuda Library Tests.\n");
    mkdir("./test_scripts", 0755);  // the random-fill test writes its file there
    orvcuda::test_cuarray();
    orvcuda::test_dbuff_rand_dpr32();
    orvcuda::test_orvcumath1();
    orvcuda::test_orvcurarray1();
    orvcuda::cmp::test_cucomp128_1();
    orvcuda::cmp::test_cucomp64_1();
    orvcuda::test_dprg32();
    orvcuda::test_dprg64();
    orvcuda::test_cuvec2f_1();
    orvcuda::test_cudavectf_logic1();
    return 0;
}
