// cucomp128: double-precision complex number (two doubles, re then im) for host and device.
//
// Independent of cucomp64 and deliberately a little different: values are built with dtocomp
// (no two-argument constructor), arithmetic operators are non-const members with the scalar
// on the right only, there are no compound assignments, the free accessors take the value by
// value, and both divisions are guarded: a complex divisor with |b|^2 not above 0 (zero,
// underflowing, NaN), or a scalar divisor equal to 0, gives +infinity in both parts.
#pragma once

#include "orvcu_complex_common.hpp"
#include "orvcumath.hpp"

#include <type_traits>

namespace orvcuda {
namespace cmp {

struct cucomp128 : detail::complex_compare<cucomp128, double> {
    double re;
    double im;

    // -- Construction and assignment --
    ORVCU_HOST_DEVICE cucomp128() : re(0.0), im(0.0) {}
    cucomp128(const cucomp128& z) = default;
    ORVCU_HOST_DEVICE cucomp128(const double& r) : re(r), im(0.0) {}
    cucomp128& operator=(const cucomp128& z) = default;
    // Assignment from a non-const value. A template, so that it is not a copy assignment
    // operator and the type stays trivially copyable on every compiler.
    template <class Z, class = typename std::enable_if<std::is_same<Z, cucomp128>::value>::type>
    ORVCU_HOST_DEVICE cucomp128& operator=(Z& z) {
        re = z.re;
        im = z.im;
        return *this;
    }
    ORVCU_HOST_DEVICE cucomp128& operator=(double& r) {
        re = r;
        im = 0.0;
        return *this;
    }
    ORVCU_HOST_DEVICE cucomp128& operator=(const double& r) {
        re = r;
        im = 0.0;
        return *this;
    }

    // -- Component access: 0 selects re, every other index im --
    ORVCU_HOST_DEVICE double& operator[](int& k) { return k == 0 ? re : im; }
    ORVCU_HOST_DEVICE const double& operator[](const int& k) const { return k == 0 ? re : im; }

    // -- Arithmetic (non-const members) --
    ORVCU_HOST_DEVICE cucomp128 operator+(const cucomp128& b) { return make(re + b.re, im + b.im); }
    ORVCU_HOST_DEVICE cucomp128 operator-(const cucomp128& b) { return make(re - b.re, im - b.im); }
    ORVCU_HOST_DEVICE cucomp128 operator*(const cucomp128& b) {
        return make(re * b.re - im * b.im, im * b.re + b.im * re);
    }
    ORVCU_HOST_DEVICE cucomp128 operator/(const cucomp128& b) {
        const double d = b.re * b.re + b.im * b.im;
        if (d > 0.0) return make((b.re * re + b.im * im) / d, (im * b.re - b.im * re) / d);
        return make(inf, inf);
    }
    ORVCU_HOST_DEVICE cucomp128 operator+(const double& f) { return make(re + f, im); }
    ORVCU_HOST_DEVICE cucomp128 operator-(const double& f) { return make(re - f, im); }
    ORVCU_HOST_DEVICE cucomp128 operator*(const double& f) { return make(re * f, im * f); }
    ORVCU_HOST_DEVICE cucomp128 operator/(const double& f) {
        if (f == 0.0) return make(inf, inf);
        return make(re / f, im / f);
    }

    // -- Polar form and conjugate --
    ORVCU_HOST_DEVICE double arg() const { return orvcuda::arg(im, re); }
    ORVCU_HOST_DEVICE double mag() const { return ::sqrt(re * re + im * im); }
    ORVCU_HOST_DEVICE cucomp128 conj() const { return make(re, -im); }

  private:
    ORVCU_HOST_DEVICE static cucomp128 make(double r, double i) {
        cucomp128 z;
        z.re = r;
        z.im = i;
        return z;
    }
};

static_assert(sizeof(cucomp128) == 16 && alignof(cucomp128) == alignof(double),
              "cucomp128 is two packed doubles");
static_assert(std::is_trivially_copyable<cucomp128>::value, "cucomp128 crosses to the device");

// -- Builder, negation, parts and polar accessors --
ORVCU_HOST_DEVICE inline cucomp128 dtocomp(double r, double i) {
    cucomp128 z(r);
    z.im = i;
    return z;
}
ORVCU_HOST_DEVICE inline cucomp128 operator-(const cucomp128& z) { return dtocomp(-z.re, -z.im); }
ORVCU_HOST_DEVICE inline double arg(cucomp128 z) { return z.arg(); }
ORVCU_HOST_DEVICE inline double abs(cucomp128 z) { return z.mag(); }
ORVCU_HOST_DEVICE inline double real(cucomp128 z) { return z.re; }
ORVCU_HOST_DEVICE inline double imag(cucomp128 z) { return z.im; }
ORVCU_HOST_DEVICE inline cucomp128 conj(cucomp128 z) { return z.conj(); }

// -- Elementary functions, through the complex exponential and the guarded operators --

ORVCU_HOST_DEVICE inline cucomp128 exp(cucomp128 z) {
    const double e = ::exp(z.re);
    return dtocomp(e * ::cos(z.im), e * ::sin(z.im));
}
// log(|z|) + i arg(z), im in [0, 2 pi].
ORVCU_HOST_DEVICE inline cucomp128 log(cucomp128 z) {
    return dtocomp(::log(::sqrt(z.re * z.re + z.im * z.im)), z.arg());
}
// exp(w * log(z)); 0 + 0i when |z| is 0 or NaN.
ORVCU_HOST_DEVICE inline cucomp128 pow(cucomp128 z, cucomp128 w) {
    if (z.mag() > 0.0) return exp(w * log(z));
    return cucomp128();
}
ORVCU_HOST_DEVICE inline cucomp128 sin(cucomp128 z) {
    cucomp128 i = dtocomp(0.0, 1.0), mi = -i;
    return (exp(i * z) - exp(mi * z)) / dtocomp(0.0, 2.0);
}
ORVCU_HOST_DEVICE inline cucomp128 cos(cucomp128 z) {
    cucomp128 i = dtocomp(0.0, 1.0), mi = -i;
    return (exp(i * z) + exp(mi * z)) / dtocomp(2.0, 0.0);
}
ORVCU_HOST_DEVICE inline cucomp128 tan(cucomp128 z) { return sin(z) / cos(z); }
ORVCU_HOST_DEVICE inline cucomp128 sinh(cucomp128 z) {
    return (exp(z) - exp(-z)) / dtocomp(2.0, 0.0);
}
ORVCU_HOST_DEVICE inline cucomp128 cosh(cucomp128 z) {
    return (exp(z) + exp(-z)) / dtocomp(2.0, 0.0);
}
ORVCU_HOST_DEVICE inline cucomp128 tanh(cucomp128 z) { return sinh(z) / cosh(z); }

// Prints the module's arithmetic report (sizes, a = 1 + 1i, b = 1 - 1i, a+b, a-b, a*b, a/b,
// abs(a)).
void test_cucomp128_1();

}  // namespace cmp
}  // namespace orvcuda
