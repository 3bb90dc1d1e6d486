// cucomp64: single-precision complex number (two floats, re then im) for host and device code.
//
// Textbook formulas throughout: no scaling, no special-value handling, no divisor test, so
// IEEE arithmetic decides every overflow, underflow and zero-divisor case. The argument is the
// double-precision bearing angle arg(im, re), in [0, 2 pi], rounded to float.
#pragma once

#include "orvcu_complex_common.hpp"
#include "orvcumath.hpp"

#include <type_traits>

namespace orvcuda {
namespace cmp {

struct cucomp64 : detail::complex_compare<cucomp64, float> {
    float re;
    float im;

    // -- Construction and assignment --
    ORVCU_HOST_DEVICE cucomp64() : re(0.0f), im(0.0f) {}
    cucomp64(const cucomp64& z) = default;
    ORVCU_HOST_DEVICE cucomp64(const float& r) : re(r), im(0.0f) {}
    ORVCU_HOST_DEVICE cucomp64(const float& r, const float& i) : re(r), im(i) {}
    cucomp64& operator=(const cucomp64& z) = default;
    ORVCU_HOST_DEVICE cucomp64& operator=(const float& r) {
        re = r;
        im = 0.0f;
        return *this;
    }

    // -- Component access: 0 selects re, every other index im --
    // The non-const form takes an index variable; a literal index selects the const form.
    ORVCU_HOST_DEVICE float& operator[](int& k) { return k == 0 ? re : im; }
    ORVCU_HOST_DEVICE const float& operator[](const int& k) const { return k == 0 ? re : im; }

    // -- Arithmetic with a complex right operand --
    ORVCU_HOST_DEVICE cucomp64 operator+(const cucomp64& b) const {
        return cucomp64(re + b.re, im + b.im);
    }
    ORVCU_HOST_DEVICE cucomp64 operator-(const cucomp64& b) const {
        return cucomp64(re - b.re, im - b.im);
    }
    ORVCU_HOST_DEVICE cucomp64 operator*(const cucomp64& b) const {
        return cucomp64(re * b.re - im * b.im, im * b.re + b.im * re);
    }
    // d = |b|^2 formed once; d = 0 gives NaN or infinite parts, an overflowing d zeros.
    ORVCU_HOST_DEVICE cucomp64 operator/(const cucomp64& b) const {
        const float d = b.re * b.re + b.im * b.im;
        return cucomp64((b.re * re + b.im * im) / d, (im * b.re - b.im * re) / d);
    }

    // -- Compound assignment (every term from the old value, so z *= z squares z) --
    ORVCU_HOST_DEVICE cucomp64& operator+=(const cucomp64& w) {
        re += w.re;
        im += w.im;
        return *this;
    }
    ORVCU_HOST_DEVICE cucomp64& operator-=(const cucomp64& w) {
        re -= w.re;
        im -= w.im;
        return *this;
    }
    ORVCU_HOST_DEVICE cucomp64& operator*=(const cucomp64& w) { return *this = *this * w; }
    ORVCU_HOST_DEVICE cucomp64& operator/=(const cucomp64& w) { return *this = *this / w; }
    ORVCU_HOST_DEVICE cucomp64& operator+=(const float& f) {
        re += f;
        return *this;
    }
    ORVCU_HOST_DEVICE cucomp64& operator-=(const float& f) {
        re -= f;
        return *this;
    }
    ORVCU_HOST_DEVICE cucomp64& operator*=(const float& f) {
        re *= f;
        im *= f;
        return *this;
    }
    ORVCU_HOST_DEVICE cucomp64& operator/=(const float& f) {
        re /= f;
        im /= f;
        return *this;
    }

    // -- Polar form and conjugate --
    ORVCU_HOST_DEVICE float arg() const { return (float)orvcuda::arg((double)im, (double)re); }
    ORVCU_HOST_DEVICE float mag() const { return sqrtf(re * re + im * im); }
    ORVCU_HOST_DEVICE float abs() const { return mag(); }
    ORVCU_HOST_DEVICE cucomp64 conj() const { return cucomp64(re, -im); }
};

static_assert(sizeof(cucomp64) == 8 && alignof(cucomp64) == alignof(float),
              "cucomp64 is two packed floats");
static_assert(std::is_trivially_copyable<cucomp64>::value, "cucomp64 crosses to the device");

// -- Arithmetic with a float operand --
ORVCU_HOST_DEVICE inline cucomp64 operator+(const cucomp64& z, const float& f) {
    return cucomp64(z.re + f, z.im);
}
ORVCU_HOST_DEVICE inline cucomp64 operator-(const cucomp64& z, const float& f) {
    return cucomp64(z.re - f, z.im);
}
ORVCU_HOST_DEVICE inline cucomp64 operator*(const cucomp64& z, const float& f) {
    return cucomp64(z.re * f, z.im * f);
}
ORVCU_HOST_DEVICE inline cucomp64 operator/(const cucomp64& z, const float& f) {
    return cucomp64(z.re / f, z.im / f);
}
ORVCU_HOST_DEVICE inline cucomp64 operator+(const float& f, const cucomp64& z) {
    return cucomp64(f + z.re, z.im);
}
ORVCU_HOST_DEVICE inline cucomp64 operator-(const float& f, const cucomp64& z) {
    return cucomp64(f - z.re, -z.im);
}
ORVCU_HOST_DEVICE inline cucomp64 operator*(const float& f, const cucomp64& z) {
    return cucomp64(f * z.re, f * z.im);
}
// f times the conjugate of z over |z|^2.
ORVCU_HOST_DEVICE inline cucomp64 operator/(const float& f, const cucomp64& z) {
    const float d = z.re * z.re + z.im * z.im;
    return cucomp64((z.re * f) / d, ((-f) * z.im) / d);
}
// Both sign bits flip, zeros and NaNs included.
ORVCU_HOST_DEVICE inline cucomp64 operator-(const cucomp64& z) { return cucomp64(-z.re, -z.im); }

// -- Parts and polar accessors --
ORVCU_HOST_DEVICE inline float arg(const cucomp64& z) { return z.arg(); }
ORVCU_HOST_DEVICE inline float abs(const cucomp64& z) { return z.mag(); }
ORVCU_HOST_DEVICE inline float real(const cucomp64& z) { return z.re; }
ORVCU_HOST_DEVICE inline float imag(const cucomp64& z) { return z.im; }
ORVCU_HOST_DEVICE inline cucomp64 conj(const cucomp64& z) { return z.conj(); }

// -- Elementary functions, through the complex exponential and the operators above --
// Overflowing intermediates turn into NaN parts through the naive division; that is defined.

// expf(re) * (cosf(im), sinf(im)).
ORVCU_HOST_DEVICE inline cucomp64 exp(const cucomp64& z) {
    const float e = ::expf(z.re);
    return cucomp64(e * ::cosf(z.im), e * ::sinf(z.im));
}
// logf(|z|) + i arg(z); the branch cut runs along the positive real axis (im in [0, 2 pi]).
ORVCU_HOST_DEVICE inline cucomp64 log(const cucomp64& z) {
    return cucomp64(::logf(::sqrtf(z.re * z.re + z.im * z.im)), z.arg());
}
// exp(log(z) * w); 0 + 0i when |z| is 0 or NaN, whatever w is (so 0^0 is 0).
ORVCU_HOST_DEVICE inline cucomp64 pow(const cucomp64& z, const cucomp64& w) {
    if (z.mag() > 0.0f) return exp(log(z) * w);
    return cucomp64();
}
ORVCU_HOST_DEVICE inline cucomp64 sin(const cucomp64& z) {
    const cucomp64 i(0.0f, 1.0f), mi = -i;
    return (exp(i * z) - exp(mi * z)) / cucomp64(0.0f, 2.0f);
}
ORVCU_HOST_DEVICE inline cucomp64 cos(const cucomp64& z) {
    const cucomp64 i(0.0f, 1.0f), mi = -i;
    return (exp(i * z) + exp(mi * z)) / cucomp64(2.0f, 0.0f);
}
ORVCU_HOST_DEVICE inline cucomp64 tan(const cucomp64& z) { return sin(z) / cos(z); }
ORVCU_HOST_DEVICE inline cucomp64 sinh(const cucomp64& z) {
    return (exp(z) - exp(-z)) / cucomp64(2.0f, 0.0f);
}
ORVCU_HOST_DEVICE inline cucomp64 cosh(const cucomp64& z) {
    return (exp(z) + exp(-z)) / cucomp64(2.0f, 0.0f);
}
ORVCU_HOST_DEVICE inline cucomp64 tanh(const cucomp64& z) { return sinh(z) / cosh(z); }
// z / |z|, or 0 + 0i when |z| is 0 or NaN.
ORVCU_HOST_DEVICE inline cucomp64 csgn(const cucomp64& z) {
    const float m = z.mag();
    if (m > 0.0f) return z / m;
    return cucomp64();
}

// Prints the module's arithmetic report (sizes, a = 1 + 1i, b = 1 - 1i, a+b, a-b, a*b, a/b,
// abs(a)).
void test_cucomp64_1();

}  // namespace cmp
}  // namespace orvcuda
