// cuvec3f and cumat3f: 3-vectors and 3x3 matrices (column-major) for host and device code,
// with the cross product, skew-symmetric duals and axis-angle rotations.
#pragma once

#include "orvcu_smallvec.hpp"

#include <type_traits>

namespace orvcuda {

struct cuvec3f : detail::vec_ops<cuvec3f, 3> {
    float x, y, z;

    ORVCU_HOST_DEVICE cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
    ORVCU_HOST_DEVICE cuvec3f(const float& x_, const float& y_, const float& z_)
        : x(x_), y(y_), z(z_) {}

    // 0, 1, 2 select x, y, z; every other index x.
    ORVCU_HOST_DEVICE float& operator[](const int& k) { return k == 1 ? y : k == 2 ? z : x; }
    ORVCU_HOST_DEVICE const float& operator[](const int& k) const {
        return k == 1 ? y : k == 2 ? z : x;
    }
};

ORVCU_HOST_DEVICE inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) {
    return detail::vec_dot<3>(a, b);
}
// Right-handed: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
ORVCU_HOST_DEVICE inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) {
    return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
ORVCU_HOST_DEVICE inline float cuvec3f_norm(const cuvec3f& v) {
    return sqrtf(detail::vec_dot<3>(v, v));
}
ORVCU_HOST_DEVICE inline cuvec3f cuvec3f_normalize(const cuvec3f& v) {
    return detail::vec_normalize<3>(v);
}
ORVCU_HOST_DEVICE inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) {
    return detail::vec_proj<3>(a, b);
}

// m / s and m /= s multiply by q = 1 / s formed once (so m / 3 may differ from a division).
struct cumat3f : detail::mat_ops<cumat3f, cuvec3f, 3, false, true, true> {
    ORVCU_HOST_DEVICE cumat3f() {}
    // Arguments in row order: a0 a1 a2 are row 0.
    ORVCU_HOST_DEVICE cumat3f(const float& a0, const float& a1, const float& a2, const float& a3,
                              const float& a4, const float& a5, const float& a6, const float& a7,
                              const float& a8) {
        const float rows[9] = {a0, a1, a2, a3, a4, a5, a6, a7, a8};
        set_rows(rows);
    }
    // p[0..8] in storage (column-major) order.
    ORVCU_HOST_DEVICE explicit cumat3f(const float* p) { set_storage(p); }

    ORVCU_HOST_DEVICE float* data() { return m_; }
    ORVCU_HOST_DEVICE const float* data() const { return m_; }

    // Rule of Sarrus from +0, products left to right.
    ORVCU_HOST_DEVICE float det() {
        float s = 0.0f;
        s += e(0, 0) * e(1, 1) * e(2, 2);
        s += e(0, 1) * e(1, 2) * e(2, 0);
        s += e(0, 2) * e(1, 0) * e(2, 1);
        s -= e(1, 1) * e(2, 0) * e(0, 2);
        s -= e(1, 2) * e(2, 1) * e(0, 0);
        s -= e(2, 2) * e(1, 0) * e(0, 1);
        return s;
    }
    // The adjugate times q = 1 / det; +infinity everywhere when det is 0 (no tolerance).
    ORVCU_HOST_DEVICE cumat3f inverse() {
        const float d = det();
        if (d == 0.0f) return singular();
        const float q = 1.0f / d;
        cumat3f r;
        r(0, 0) = (e(1, 1) * e(2, 2) - e(2, 1) * e(1, 2)) * q;
        r(0, 1) = -(e(0, 1) * e(2, 2) - e(0, 2) * e(2, 1)) * q;
        r(0, 2) = (e(0, 1) * e(1, 2) - e(0, 2) * e(1, 1)) * q;
        r(1, 0) = -(e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) * q;
        r(1, 1) = (e(0, 0) * e(2, 2) - e(0, 2) * e(2, 0)) * q;
        r(1, 2) = -(e(0, 0) * e(1, 2) - e(0, 2) * e(1, 0)) * q;
        r(2, 0) = (e(1, 0) * e(2, 1) - e(2, 0) * e(1, 1)) * q;
        r(2, 1) = -(e(0, 0) * e(2, 1) - e(0, 1) * e(2, 0)) * q;
        r(2, 2) = (e(0, 0) * e(1, 1) - e(0, 1) * e(1, 0)) * q;
        return r;
    }

  private:
    ORVCU_HOST_DEVICE float e(int i, int j) const { return m_[i + 3 * j]; }
};

ORVCU_HOST_DEVICE inline cumat3f operator-(const cumat3f& m) { return detail::mat_negate(m); }

// The skew-symmetric matrix of v, rows (0, z, -y), (-z, 0, x), (y, -x, 0): H u = u x v.
ORVCU_HOST_DEVICE inline cumat3f hodge_dual(const cuvec3f& v) {
    return cumat3f(0.0f, v.z, -v.y, -v.z, 0.0f, v.x, v.y, -v.x, 0.0f);
}
// The vector of the skew-symmetric part of m; hodge_dual(hodge_dual(v)) is v.
ORVCU_HOST_DEVICE inline cuvec3f hodge_dual(const cumat3f& m) {
    return cuvec3f((m(1, 2) - m(2, 1)) * 0.5f, (m(2, 0) - m(0, 2)) * 0.5f,
                   (m(0, 1) - m(1, 0)) * 0.5f);
}
ORVCU_HOST_DEVICE inline cumat3f cumat3f_eye() {
    return cumat3f(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}
ORVCU_HOST_DEVICE inline cumat3f cumat3f_zeros() { return cumat3f(); }

// R = I + sin(t) H + (1 - cos(t)) H^2 with H = hodge_dual(axis / |axis|), terms added as
// zeros + H sin - H^2 cos + (H^2 + I). Since H v = v x u this turns by t clockwise seen from
// the tip of u: the transpose of the usual right-handed rotation. A zero axis gives I.
ORVCU_HOST_DEVICE inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& theta) {
    cumat3f R = cumat3f_zeros();
    cumat3f H = hodge_dual(cuvec3f_normalize(axis));
    R += H * sinf(theta);
    H = H * H;
    R -= H * cosf(theta);
    R += (H + cumat3f_eye());
    return R;
}

static_assert(sizeof(cuvec3f) == 3 * sizeof(float) && alignof(cuvec3f) == alignof(float),
              "cuvec3f is three packed floats");
static_assert(sizeof(cumat3f) == 9 * sizeof(float) && alignof(cumat3f) == alignof(float),
              "cumat3f is nine packed floats");
static_assert(std::is_trivially_copyable<cuvec3f>::value &&
                  std::is_trivially_copyable<cumat3f>::value,
              "the 3-component types cross to the device");

// Self-test of the module; does nothing.
void test_cudavectf_logic1();

}  // namespace orvcuda
