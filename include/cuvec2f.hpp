// cuvec2f and cumat2f: 2-vectors and 2x2 matrices (column-major) for host and device code.
#pragma once

#include "orvcu_smallvec.hpp"

#include <type_traits>

namespace orvcuda {

struct cuvec2f : detail::vec_ops<cuvec2f, 2> {
    float x, y;

    ORVCU_HOST_DEVICE cuvec2f() : x(0.0f), y(0.0f) {}
    ORVCU_HOST_DEVICE cuvec2f(const float& x_, const float& y_) : x(x_), y(y_) {}

    // 1 selects y, every other index x.
    ORVCU_HOST_DEVICE float& operator[](const int& k) { return k == 1 ? y : x; }
    ORVCU_HOST_DEVICE const float& operator[](const int& k) const { return k == 1 ? y : x; }
};

// Both signs flip (+0 becomes -0).
ORVCU_HOST_DEVICE inline cuvec2f operator-(const cuvec2f& v) { return detail::vec_negate<2>(v); }
ORVCU_HOST_DEVICE inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b) {
    return detail::vec_dot<2>(a, b);
}
// The z component of the cross product in the plane: a.x b.y - a.y b.x.
ORVCU_HOST_DEVICE inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) {
    return a.x * b.y - a.y * b.x;
}
ORVCU_HOST_DEVICE inline float cuvec2f_norm(const cuvec2f& v) {
    return sqrtf(detail::vec_dot<2>(v, v));
}
// v / |v|, or (0, 0) when |v| is not above zero.
ORVCU_HOST_DEVICE inline cuvec2f cuvec2f_normalize(const cuvec2f& v) {
    return detail::vec_normalize<2>(v);
}
// Projection of a onto the direction of b; (0, 0) for a zero b.
ORVCU_HOST_DEVICE inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b) {
    return detail::vec_proj<2>(a, b);
}

struct cumat2f : detail::mat_ops<cumat2f, cuvec2f, 2, false, false, false> {
    ORVCU_HOST_DEVICE cumat2f() {}
    // Arguments in row order: rows (a, b) and (c, d).
    ORVCU_HOST_DEVICE cumat2f(const float& a, const float& b, const float& c, const float& d) {
        m_[0] = a;
        m_[1] = c;
        m_[2] = b;
        m_[3] = d;
    }
    // p[0..3] in storage (column-major) order.
    ORVCU_HOST_DEVICE explicit cumat2f(const float* p) { set_storage(p); }

    ORVCU_HOST_DEVICE float* data() { return m_; }
    ORVCU_HOST_DEVICE const float* data() const { return m_; }

    // (0 + m00 m11) - m01 m10: a zero determinant is always +0.
    ORVCU_HOST_DEVICE float det() { return (0.0f + m_[0] * m_[3]) - m_[2] * m_[1]; }
    // The adjugate divided by det (four divisions); +infinity everywhere when det is 0.
    ORVCU_HOST_DEVICE cumat2f inverse() {
        const float d = det();
        if (d == 0.0f) return singular();
        cumat2f r;
        r.m_[0] = m_[3] / d;
        r.m_[2] = -m_[2] / d;
        r.m_[1] = -m_[1] / d;
        r.m_[3] = m_[0] / d;
        return r;
    }
};

ORVCU_HOST_DEVICE inline cumat2f operator-(const cumat2f& m) { return detail::mat_negate(m); }

// Rows (cos t, -sin t) and (sin t, cos t): R v turns v counter-clockwise by t.
ORVCU_HOST_DEVICE inline cumat2f cumat2f_rot_from_angle(const float& theta) {
    const float c = cosf(theta), s = sinf(theta);
    return cumat2f(c, -s, s, c);
}

static_assert(sizeof(cuvec2f) == 2 * sizeof(float) && alignof(cuvec2f) == alignof(float),
              "cuvec2f is two packed floats");
static_assert(sizeof(cumat2f) == 4 * sizeof(float) && alignof(cumat2f) == alignof(float),
              "cumat2f is four packed floats");
static_assert(std::is_trivially_copyable<cuvec2f>::value &&
                  std::is_trivially_copyable<cumat2f>::value,
              "the 2-component types cross to the device");

// Self-test of the module; does nothing.
void test_cuvec2f_1();

}  // namespace orvcuda
