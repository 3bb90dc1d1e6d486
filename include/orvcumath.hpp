// Scalar helpers for host and device code: absolute values, floor modulo and division,
// NaN-aware min/max, the bearing angle of a point, azimuth and elevation of a direction.
#pragma once

#include "orvcu_common.hpp"

#include <math.h>
#include <type_traits>

namespace orvcuda {

// -- Absolute values: x when x is not below zero, else -x (-0.0 and NaN come back as given) --
ORVCU_HOST_DEVICE inline double dabs(const double& x) { return x < 0.0 ? -x : x; }
ORVCU_HOST_DEVICE inline float fabs(const float& x) { return x < 0.0f ? -x : x; }

// -- Floor modulo: the truncated remainder, moved up by n when it is negative --
// For n > 0 the result lies in [0, n); a negative exact multiple gives -0.0. Floating forms: an
// infinite or NaN x, or an n of 0 or NaN, gives NaN. Integer forms never trap: mod(x, 0) is 0
// and the most negative value modulo -1 is 0, as two's-complement arithmetic gives it.
ORVCU_HOST_DEVICE inline double mod(const double& x, const double& n) {
    const double r = fmod(x, n);
    return r < 0.0 ? r + n : r;
}
ORVCU_HOST_DEVICE inline float mod(const float& x, const float& n) {
    const float r = fmodf(x, n);
    return r < 0.0f ? r + n : r;
}

namespace detail {
template <class I>
ORVCU_HOST_DEVICE inline I int_mod(I x, I n) {
    using U = typename std::make_unsigned<I>::type;
    if (n == 0 || (n == I(-1))) return 0;  // n = -1 divides everything (and avoids MIN % -1)
    const I r = x % n;
    return r < 0 ? (I)((U)r + (U)n) : r;  // wraps only for a negative modulus
}
template <class I>
ORVCU_HOST_DEVICE inline I int_truediv(I a, I b) {
    using U = typename std::make_unsigned<I>::type;
    if (b == 0) return 0;
    if (b == I(-1)) return (I)(U(0) - (U)a);  // MIN / -1 wraps to MIN
    const I q = a / b;
    if ((a < 0) != (b < 0) && q * b != a) return q - 1;  // round toward minus infinity
    return q;
}
}  // namespace detail

ORVCU_HOST_DEVICE inline int mod(const int& x, const int& n) { return detail::int_mod(x, n); }
ORVCU_HOST_DEVICE inline long mod(const long& x, const long& n) { return detail::int_mod(x, n); }

// -- Floor division: 0 for b = 0; truncation for equal signs; else the floor of a / b --
// For n > 0, truediv(a, n) * n + mod(a, n) == a.
ORVCU_HOST_DEVICE inline int truediv(const int& a, const int& b) {
    return detail::int_truediv(a, b);
}
ORVCU_HOST_DEVICE inline long truediv(const long& a, const long& b) {
    return detail::int_truediv(a, b);
}

// -- NaN-aware min and max: a NaN operand gives the other one --
// On equal operands min returns its first argument and max its second (visible on +0/-0).
template <class T>
ORVCU_HOST_DEVICE inline T min(const T& a, const T& b) {
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}
template <class T>
ORVCU_HOST_DEVICE inline T max(const T& a, const T& b) {
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}

// -- Bearing angle of (x, y): from the +y axis toward +x, in [0, 2 pi] --
// atan2(x, y) moved into range by adding 2 * pi; 0 when sqrt(x*x + y*y) is not above zero
// (the origin, underflowing squares, NaN). arg(b, a) is the polar angle of the point (a, b).
ORVCU_HOST_DEVICE inline double arg(const double& x, const double& y) {
    const double r = sqrt(x * x + y * y);
    if (!(r > 0.0)) return 0.0;
    const double t = atan2(x, y);
    return t < 0.0 ? t + 2.0 * pi : t;
}

// The same in single precision, widened to double before 2 * pi is added.
ORVCU_HOST_DEVICE inline double argf(const float& x, const float& y) {
    const float r = sqrtf(x * x + y * y);
    if (!(r > 0.0f)) return 0.0;
    const double t = (double)atan2f(x, y);
    return t < 0.0 ? t + 2.0 * pi : t;
}

// -- Azimuth (bearing of (x, y)) and elevation (angle above the x-y plane) --
// The zero vector and NaN components give 0 and 0; on the z axis the azimuth is 0 and the
// elevation +-pi/2. The pointer form writes only through non-null pointers.
ORVCU_HOST_DEVICE inline void get_azel(const double& x, const double& y, const double& z,
                                       double* az, double* el) {
    const double s = x * x + y * y;
    double a = 0.0, e = 0.0;
    if (sqrt(s + z * z) > 0.0) {
        const double h = sqrt(s);
        if (h > 0.0) {
            a = arg(x, y);
            e = atan(z / h);
        } else {
            e = z > 0.0 ? pi / 2.0 : -(pi / 2.0);
        }
    }
    if (az != nullptr) *az = a;
    if (el != nullptr) *el = e;
}
ORVCU_HOST_DEVICE inline void get_azel(const double& x, const double& y, const double& z,
                                       double& az, double& el) {
    get_azel(x, y, z, &az, &el);
}
ORVCU_HOST_DEVICE inline void get_azelf(const float& x, const float& y, const float& z, float& az,
                                        float& el) {
    const float s = x * x + y * y;
    az = 0.0f;
    el = 0.0f;
    if (!(sqrtf(s + z * z) > 0.0f)) return;
    const float h = sqrtf(s);
    if (h > 0.0f) {
        az = (float)argf(x, y);
        el = atanf(z / h);
    } else {
        el = z > 0.0f ? pif / 2.0f : -(pif / 2.0f);
    }
}

// Prints "pi = 3.1415926535897936".
void test_orvcumath1();

}  // namespace orvcuda
