#include <orvcu_random.hpp>

namespace orvcuda {

// Steps 2 to 6 of the one-coordinate hash; the first multiply-add is fused on the GPU only.
ORVCU_HOST_DEVICE float fhash1d_su(float x) {
    const float pos = x > 0.0f ? 1.0f : 0.0f, neg = x < 0.0f ? 1.0f : 0.0f;
    const float a0 = sub_rn(mul_rn(x, pos), mul_rn(x, neg));  // |x|, NaN for an infinite x
    const float a = fmodf(a0, 10000.0f);
    const float b = fmodf(fma_on_device(a, a + 3678.453f, 7890.453f), 10000.0f);
    const float c = fmodf(mul_rn(b, b + 8927.214f), 10000.0f);
    const float d = fmodf(mul_rn(c, c + 3656.234f), 10000.0f);
    return d / 10000.0f;
}

namespace {
// h = H((1000 h) h + coordinate): the chaining step, fused on the GPU only.
ORVCU_HOST_DEVICE inline float chain(float h, float coordinate) {
    return fhash1d_su(fma_on_device(1000.0f * h, h, coordinate));
}
}  // namespace

ORVCU_HOST_DEVICE float fhash3d_su(float x, float y, float z) {
    return chain(chain(fhash1d_su(z), y), x);
}

ORVCU_HOST_DEVICE float fhash4d_su(float x, float y, float z, float w) {
    return chain(chain(chain(fhash1d_su(w), z), y), x);
}

void test_dprg32() {}
void test_dprg64() {}

}  // namespace orvcuda
