// cuvec4f and cumat4f: 4-vectors and 4x4 matrices (column-major) for host and device code.
//
// Settled differences from the 2- and 3-component modules: the free vector functions take
// non-const references, there is no cross product and no data(), operator() folds i + 4 j
// before its range check (so (4, 0) is m(0, 1)), m / s divides every element while m /= s
// multiplies by 1 / s, and the inverse treats |det| <= 1e-7 as singular.
#pragma once

#include "orvcu_smallvec.hpp"

#include <type_traits>

namespace orvcuda {

struct cuvec4f : detail::vec_ops<cuvec4f, 4> {
    float x, y, z, w;

    ORVCU_HOST_DEVICE cuvec4f() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    ORVCU_HOST_DEVICE cuvec4f(const float& x_, const float& y_, const float& z_, const float& w_)
        : x(x_), y(y_), z(z_), w(w_) {}

    // 0 to 3 select x, y, z, w; every other index x.
    ORVCU_HOST_DEVICE float& operator[](const int& k) {
        return k == 1 ? y : k == 2 ? z : k == 3 ? w : x;
    }
    ORVCU_HOST_DEVICE const float& operator[](const int& k) const {
        return k == 1 ? y : k == 2 ? z : k == 3 ? w : x;
    }
};

ORVCU_HOST_DEVICE inline cuvec4f operator-(const cuvec4f& v) { return detail::vec_negate<4>(v); }
// ((a.x b.x + a.y b.y) + a.z b.z) + a.w b.w.
ORVCU_HOST_DEVICE inline float cuvec4f_dot(cuvec4f& a, cuvec4f& b) {
    return detail::vec_dot<4>(a, b);
}
ORVCU_HOST_DEVICE inline float cuvec4f_norm(cuvec4f& v) { return sqrtf(cuvec4f_dot(v, v)); }
ORVCU_HOST_DEVICE inline cuvec4f cuvec4f_normalize(cuvec4f& v) {
    return detail::vec_normalize<4>(v);
}
ORVCU_HOST_DEVICE inline cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b) {
    return detail::vec_proj<4>(a, b);
}

struct cumat4f : detail::mat_ops<cumat4f, cuvec4f, 4, true, false, true> {
    ORVCU_HOST_DEVICE cumat4f() {}
    // Arguments in row order: a0 to a3 are row 0.
    ORVCU_HOST_DEVICE cumat4f(const float& a0, const float& a1, const float& a2, const float& a3,
                              const float& a4, const float& a5, const float& a6, const float& a7,
                              const float& a8, const float& a9, const float& a10, const float& a11,
                              const float& a12, const float& a13, const float& a14,
                              const float& a15) {
        const float rows[16] = {a0, a1, a2,  a3,  a4,  a5,  a6,  a7,
                                a8, a9, a10, a11, a12, a13, a14, a15};
        set_rows(rows);
    }
    // p[0..15] in storage (column-major) order.
    ORVCU_HOST_DEVICE explicit cumat4f(const float* p) { set_storage(p); }

    // The 24-term expansion over the column permutations (a, b, c, d) of rows 0 to 3: d runs
    // 0..3, c over the remaining columns ascending, a the larger then the smaller of the last
    // two; added left to right from the first term.
    ORVCU_HOST_DEVICE float det() {
        float s = e(0, 3) * e(1, 2) * e(2, 1) * e(3, 0);
        s -= e(0, 2) * e(1, 3) * e(2, 1) * e(3, 0);
        s -= e(0, 3) * e(1, 1) * e(2, 2) * e(3, 0);
        s += e(0, 1) * e(1, 3) * e(2, 2) * e(3, 0);
        s += e(0, 2) * e(1, 1) * e(2, 3) * e(3, 0);
        s -= e(0, 1) * e(1, 2) * e(2, 3) * e(3, 0);
        s -= e(0, 3) * e(1, 2) * e(2, 0) * e(3, 1);
        s += e(0, 2) * e(1, 3) * e(2, 0) * e(3, 1);
        s += e(0, 3) * e(1, 0) * e(2, 2) * e(3, 1);
        s -= e(0, 0) * e(1, 3) * e(2, 2) * e(3, 1);
        s -= e(0, 2) * e(1, 0) * e(2, 3) * e(3, 1);
        s += e(0, 0) * e(1, 2) * e(2, 3) * e(3, 1);
        s += e(0, 3) * e(1, 1) * e(2, 0) * e(3, 2);
        s -= e(0, 1) * e(1, 3) * e(2, 0) * e(3, 2);
        s -= e(0, 3) * e(1, 0) * e(2, 1) * e(3, 2);
        s += e(0, 0) * e(1, 3) * e(2, 1) * e(3, 2);
        s += e(0, 1) * e(1, 0) * e(2, 3) * e(3, 2);
        s -= e(0, 0) * e(1, 1) * e(2, 3) * e(3, 2);
        s -= e(0, 2) * e(1, 1) * e(2, 0) * e(3, 3);
        s += e(0, 1) * e(1, 2) * e(2, 0) * e(3, 3);
        s += e(0, 2) * e(1, 0) * e(2, 1) * e(3, 3);
        s -= e(0, 0) * e(1, 2) * e(2, 1) * e(3, 3);
        s -= e(0, 1) * e(1, 0) * e(2, 2) * e(3, 3);
        s += e(0, 0) * e(1, 1) * e(2, 2) * e(3, 3);
        return s;
    }

    // q = 1 / det (float) times the adjugate, whose elements are the six signed triple
    // products of each 3x3 minor; +infinity everywhere when |det| <= 1e-7 (compared in double)
    // or det is NaN. The threshold is absolute.
    ORVCU_HOST_DEVICE cumat4f inverse() {
        const float d = det();
        if (!((double)d > 1e-7 || (double)d < -1e-7)) return singular();
        const float q = 1.0f / d;
        cumat4f r;
        r.m_[0] = q * (e(1, 2) * e(2, 3) * e(3, 1) - e(1, 3) * e(2, 2) * e(3, 1) +
                       e(1, 3) * e(2, 1) * e(3, 2) - e(1, 1) * e(2, 3) * e(3, 2) -
                       e(1, 2) * e(2, 1) * e(3, 3) + e(1, 1) * e(2, 2) * e(3, 3));
        r.m_[4] = q * -(e(0, 2) * e(2, 3) * e(3, 1) - e(0, 3) * e(2, 2) * e(3, 1) +
                        e(0, 3) * e(2, 1) * e(3, 2) - e(0, 1) * e(2, 3) * e(3, 2) -
                        e(0, 2) * e(2, 1) * e(3, 3) + e(0, 1) * e(2, 2) * e(3, 3));
        r.m_[8] = q * (e(0, 2) * e(1, 3) * e(3, 1) - e(0, 3) * e(1, 2) * e(3, 1) +
                       e(0, 3) * e(1, 1) * e(3, 2) - e(0, 1) * e(1, 3) * e(3, 2) -
                       e(0, 2) * e(1, 1) * e(3, 3) + e(0, 1) * e(1, 2) * e(3, 3));
        r.m_[12] = q * -(e(0, 2) * e(1, 3) * e(2, 1) - e(0, 3) * e(1, 2) * e(2, 1) +
                         e(0, 3) * e(1, 1) * e(2, 2) - e(0, 1) * e(1, 3) * e(2, 2) -
                         e(0, 2) * e(1, 1) * e(2, 3) + e(0, 1) * e(1, 2) * e(2, 3));
        r.m_[1] = q * -(e(1, 2) * e(2, 3) * e(3, 0) - e(1, 3) * e(2, 2) * e(3, 0) +
                        e(1, 3) * e(2, 0) * e(3, 2) - e(1, 0) * e(2, 3) * e(3, 2) -
                        e(1, 2) * e(2, 0) * e(3, 3) + e(1, 0) * e(2, 2) * e(3, 3));
        r.m_[5] = q * (e(0, 2) * e(2, 3) * e(3, 0) - e(0, 3) * e(2, 2) * e(3, 0) +
                       e(0, 3) * e(2, 0) * e(3, 2) - e(0, 0) * e(2, 3) * e(3, 2) -
                       e(0, 2) * e(2, 0) * e(3, 3) + e(0, 0) * e(2, 2) * e(3, 3));
        r.m_[9] = q * -(e(0, 2) * e(1, 3) * e(3, 0) - e(0, 3) * e(1, 2) * e(3, 0) +
                        e(0, 3) * e(1, 0) * e(3, 2) - e(0, 0) * e(1, 3) * e(3, 2) -
                        e(0, 2) * e(1, 0) * e(3, 3) + e(0, 0) * e(1, 2) * e(3, 3));
        r.m_[13] = q * (e(0, 2) * e(1, 3) * e(2, 0) - e(0, 3) * e(1, 2) * e(2, 0) +
                        e(0, 3) * e(1, 0) * e(2, 2) - e(0, 0) * e(1, 3) * e(2, 2) -
                        e(0, 2) * e(1, 0) * e(2, 3) + e(0, 0) * e(1, 2) * e(2, 3));
        r.m_[2] = q * (e(1, 1) * e(2, 3) * e(3, 0) - e(1, 3) * e(2, 1) * e(3, 0) +
                       e(1, 3) * e(2, 0) * e(3, 1) - e(1, 0) * e(2, 3) * e(3, 1) -
                       e(1, 1) * e(2, 0) * e(3, 3) + e(1, 0) * e(2, 1) * e(3, 3));
        r.m_[6] = q * -(e(0, 1) * e(2, 3) * e(3, 0) - e(0, 3) * e(2, 1) * e(3, 0) +
                        e(0, 3) * e(2, 0) * e(3, 1) - e(0, 0) * e(2, 3) * e(3, 1) -
                        e(0, 1) * e(2, 0) * e(3, 3) + e(0, 0) * e(2, 1) * e(3, 3));
        r.m_[10] = q * (e(0, 1) * e(1, 3) * e(3, 0) - e(0, 3) * e(1, 1) * e(3, 0) +
                        e(0, 3) * e(1, 0) * e(3, 1) - e(0, 0) * e(1, 3) * e(3, 1) -
                        e(0, 1) * e(1, 0) * e(3, 3) + e(0, 0) * e(1, 1) * e(3, 3));
        r.m_[14] = q * -(e(0, 1) * e(1, 3) * e(2, 0) - e(0, 3) * e(1, 1) * e(2, 0) +
                         e(0, 3) * e(1, 0) * e(2, 1) - e(0, 0) * e(1, 3) * e(2, 1) -
                         e(0, 1) * e(1, 0) * e(2, 3) + e(0, 0) * e(1, 1) * e(2, 3));
        r.m_[3] = q * -(e(1, 1) * e(2, 2) * e(3, 0) - e(1, 2) * e(2, 1) * e(3, 0) +
                        e(1, 2) * e(2, 0) * e(3, 1) - e(1, 0) * e(2, 2) * e(3, 1) -
                        e(1, 1) * e(2, 0) * e(3, 2) + e(1, 0) * e(2, 1) * e(3, 2));
        r.m_[7] = q * (e(0, 1) * e(2, 2) * e(3, 0) - e(0, 2) * e(2, 1) * e(3, 0) +
                       e(0, 2) * e(2, 0) * e(3, 1) - e(0, 0) * e(2, 2) * e(3, 1) -
                       e(0, 1) * e(2, 0) * e(3, 2) + e(0, 0) * e(2, 1) * e(3, 2));
        r.m_[11] = q * -(e(0, 1) * e(1, 2) * e(3, 0) - e(0, 2) * e(1, 1) * e(3, 0) +
                         e(0, 2) * e(1, 0) * e(3, 1) - e(0, 0) * e(1, 2) * e(3, 1) -
                         e(0, 1) * e(1, 0) * e(3, 2) + e(0, 0) * e(1, 1) * e(3, 2));
        r.m_[15] = q * (e(0, 1) * e(1, 2) * e(2, 0) - e(0, 2) * e(1, 1) * e(2, 0) +
                        e(0, 2) * e(1, 0) * e(2, 1) - e(0, 0) * e(1, 2) * e(2, 1) -
                        e(0, 1) * e(1, 0) * e(2, 2) + e(0, 0) * e(1, 1) * e(2, 2));
        return r;
    }

  private:
    ORVCU_HOST_DEVICE float e(int i, int j) const { return m_[i + 4 * j]; }
};

ORVCU_HOST_DEVICE inline cumat4f operator-(const cumat4f& m) { return detail::mat_negate(m); }

static_assert(sizeof(cuvec4f) == 4 * sizeof(float) && alignof(cuvec4f) == alignof(float),
              "cuvec4f is four packed floats");
static_assert(sizeof(cumat4f) == 16 * sizeof(float) && alignof(cumat4f) == alignof(float),
              "cumat4f is sixteen packed floats");
static_assert(std::is_trivially_copyable<cuvec4f>::value &&
                  std::is_trivially_copyable<cumat4f>::value,
              "the 4-component types cross to the device");

}  // namespace orvcuda
