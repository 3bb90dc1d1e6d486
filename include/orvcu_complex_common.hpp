// What the two complex types share: exact lexicographic comparison and IEEE classification of
// a value with parts re and im (an empty CRTP base, so both stay two packed parts), and the
// arithmetic report of their self-tests.
#pragma once

#include "orvcu_common.hpp"

#include <cstdio>

namespace orvcuda {
namespace cmp {
namespace detail {

// Z has public parts re and im of type P.
template <class Z, class P>
struct complex_compare {
    // -- Comparison: exact, real part first, imaginary part only on a tie --
    // +0 and -0 are equal; a NaN in a compared part makes every comparison false but !=.
    ORVCU_HOST_DEVICE bool operator==(const Z& b) const { return z().re == b.re && z().im == b.im; }
    ORVCU_HOST_DEVICE bool operator!=(const Z& b) const { return !(*this == b); }
    ORVCU_HOST_DEVICE bool operator>(const Z& b) const {
        return z().re > b.re || (z().re == b.re && z().im > b.im);
    }
    ORVCU_HOST_DEVICE bool operator<(const Z& b) const {
        return z().re < b.re || (z().re == b.re && z().im < b.im);
    }
    ORVCU_HOST_DEVICE bool operator>=(const Z& b) const { return *this == b || *this > b; }
    ORVCU_HOST_DEVICE bool operator<=(const Z& b) const { return *this == b || *this < b; }

    // -- Predicates: exact tests, -0 counts as zero and NaN does not --
    ORVCU_HOST_DEVICE bool isnan() const { return z().re != z().re || z().im != z().im; }
    ORVCU_HOST_DEVICE bool isinf() const {
        const P big = (P)orvcuda::inf;
        return z().re == big || z().re == -big || z().im == big || z().im == -big;
    }
    ORVCU_HOST_DEVICE bool isreal() const { return z().im == P(0); }
    ORVCU_HOST_DEVICE bool isimag() const { return z().re == P(0); }
    ORVCU_HOST_DEVICE bool iszero() const { return z().re == P(0) && z().im == P(0); }

  private:
    ORVCU_HOST_DEVICE const Z& z() const { return static_cast<const Z&>(*this); }
};

// The lines from "a=" to "abs(a)=" of a complex self-test, components read through the const
// subscript with an index variable.
template <class Z>
void print_arithmetic_report(Z a, Z b) {
    const int k0 = 0, k1 = 1;
    orvcuda::detail::say("a=%1.4f + %1.4fi\n", (double)a[k0], (double)a[k1]);
    orvcuda::detail::say("b=%1.4f + %1.4fi\n", (double)b[k0], (double)b[k1]);
    const struct {
        const char* line;
        Z c;
    } rows[] = {{"c=a+b: c=%1.4f + %1.4fi\n", a + b},
                {"c=a-b: c=%1.4f + %1.4fi\n", a - b},
                {"c=a*b: c=%1.4f + %1.4fi\n", a * b},
                {"c=a/b: c=%1.4f + %1.4fi\n", a / b}};
    for (const auto& r : rows) orvcuda::detail::say(r.line, (double)r.c[k0], (double)r.c[k1]);
    orvcuda::detail::say("abs(a)=%1.4f\n", (double)abs(a));
}

}  // namespace detail
}  // namespace cmp
}  // namespace orvcuda
