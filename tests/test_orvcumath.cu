// Scalar helpers, one table run in host code and inside a kernel.
#include "test_support.hpp"

#include <climits>
#include <cmath>

using namespace orvcuda;
using orvtest::close;

namespace {

enum op {
    DABS,
    FABS,
    MODD,
    MODF,
    MODI,
    MODL,
    DIVI,
    DIVL,
    MIND,
    MINF,
    MAXD,
    MAXF,
    ARG,
    ARGF,
    AZ,
    EL,
    AZF,
    ELF
};

struct input {
    op o;
    double a = 0, b = 0, c = 0;
};

struct eval {
    ORVCU_HOST_DEVICE double operator()(const input& in) const {
        const double a = in.a, b = in.b, c = in.c;
        const float fa = (float)a, fb = (float)b, fc = (float)c;
        const int ia = (int)a, ib = (int)b;
        const long la = (long)a, lb = (long)b;
        double az = -1, el = -1;
        float faz = -1, fel = -1;
        switch (in.o) {
            case DABS:
                return dabs(a);
            case FABS:
                return orvcuda::fabs(fa);
            case MODD:
                return mod(a, b);
            case MODF:
                return mod(fa, fb);
            case MODI:
                return mod(ia, ib);
            case MODL:
                return (double)mod(la, lb);
            case DIVI:
                return truediv(ia, ib);
            case DIVL:
                return (double)truediv(la, lb);
            case MIND:
                return orvcuda::min<double>(a, b);
            case MINF:
                return orvcuda::min<float>(fa, fb);
            case MAXD:
                return orvcuda::max<double>(a, b);
            case MAXF:
                return orvcuda::max<float>(fa, fb);
            case ARG:
                return arg(a, b);
            case ARGF:
                return argf(fa, fb);
            case AZ:
                get_azel(a, b, c, az, el);
                return az;
            case EL:
                get_azel(a, b, c, &az, &el);
                return el;
            case AZF:
                get_azelf(fa, fb, fc, faz, fel);
                return faz;
            case ELF:
                get_azelf(fa, fb, fc, faz, fel);
                return fel;
        }
        return -999;
    }
};

struct row {
    input in;
    double want, tol;
};

const double qnan = std::nan(""), two40 = 1099511627776.0;
const double pi2 = 1.5707963267948966;

const row rows[] = {
    {{DABS, -2.5}, 2.5, 0},
    {{DABS, -0.0}, -0.0, 0},
    {{DABS, qnan}, qnan, 0},
    {{FABS, qnan}, qnan, 0},
    {{FABS, -3.0}, 3.0, 0},
    // Floor modulo in all four types.
    {{MODD, -1, 3}, 2, 0},
    {{MODF, -1, 3}, 2, 0},
    {{MODI, -1, 3}, 2, 0},
    {{MODL, -1, 3}, 2, 0},
    {{MODD, 7, 3}, 1, 0},
    {{MODF, 7, 3}, 1, 0},
    {{MODI, 7, 3}, 1, 0},
    {{MODL, 7, 3}, 1, 0},
    {{MODD, 5.5, 2}, 1.5, 0},
    {{MODD, -5.5, 2}, 0.5, 0},
    {{MODD, -3, 3}, -0.0, 0},
    {{MODF, -3, 3}, -0.0, 0},
    {{MODD, 1, 0}, qnan, 0},
    {{MODD, INFINITY, 2}, qnan, 0},
    {{MODF, 1, qnan}, qnan, 0},
    {{MODL, -(two40 + 1), 8589934592.0}, 8589934591.0, 0},
    {{MODI, -1, -3}, -4, 0},  // a negative modulus keeps the two steps as they stand
    {{MODI, 5, 0}, 0, 0},
    {{MODI, INT_MIN, -1}, 0, 0},
    {{MODL, 5, 0}, 0, 0},
    {{MODI, INT_MIN, 7}, 5, 0},
    // Floor division.
    {{DIVI, 7, 2}, 3, 0},
    {{DIVI, -7, 2}, -4, 0},
    {{DIVI, 7, -2}, -4, 0},
    {{DIVI, -7, -2}, 3, 0},
    {{DIVI, -6, 3}, -2, 0},
    {{DIVI, 0, -3}, 0, 0},
    {{DIVI, 5, 0}, 0, 0},
    {{DIVI, INT_MIN, -1}, INT_MIN, 0},
    {{DIVI, INT_MIN, 1}, INT_MIN, 0},
    {{DIVI, INT_MIN, 3}, -715827883, 0},
    {{DIVL, two40, 2}, two40 / 2, 0},
    {{DIVL, -two40, 3}, -366503875926.0, 0},
    {{DIVL, 5, 0}, 0, 0},
    // NaN-aware min and max; equal operands show which argument comes back.
    {{MIND, qnan, 1}, 1, 0},
    {{MIND, 1, qnan}, 1, 0},
    {{MIND, qnan, qnan}, qnan, 0},
    {{MAXD, qnan, 1}, 1, 0},
    {{MAXD, 1, qnan}, 1, 0},
    {{MAXF, qnan, qnan}, qnan, 0},
    {{MINF, qnan, 2}, 2, 0},
    {{MIND, 0.0, -0.0}, 0.0, 0},
    {{MIND, -0.0, 0.0}, -0.0, 0},
    {{MAXD, 0.0, -0.0}, -0.0, 0},
    {{MAXD, -0.0, 0.0}, 0.0, 0},
    {{MINF, -0.0, 0.0}, -0.0, 0},
    {{MIND, 3, 2}, 2, 0},
    {{MAXF, 3, 2}, 3, 0},
    // Bearing angle.
    {{ARG, 0, 1}, 0, 0},
    {{ARG, 1, 0}, pi2, 0},
    {{ARG, 0, -1}, 3.141592653589793, 0},
    {{ARG, -1, 0}, 4.712388980384691, 0},
    {{ARG, 1, 1}, 0.7853981633974483, 0},
    {{ARG, 1, -1}, 2.356194490192345, 0},
    {{ARG, -1, 1}, 5.497787143782139, 0},
    {{ARG, 0, 0}, 0, 0},
    {{ARG, qnan, 1}, 0, 0},
    {{ARG, 1e-200, 1e-200}, 0, 0},
    {{ARG, -0.0, 1}, -0.0, 0},
    {{ARG, -0.0, -1}, 3.141592653589794, 0},
    {{ARG, -1e-300, 1}, 6.283185307179587, 0},
    {{ARGF, -1, 0}, 4.7123889366733005, 0},
    {{ARGF, 0, 0}, 0, 0},
    // Azimuth and elevation.
    {{AZ, 0, 1, 0}, 0, 0},
    {{EL, 0, 1, 0}, 0, 0},
    {{AZ, 1, 0, 0}, pi2, 0},
    {{AZ, 0, -1, 0}, 3.141592653589793, 0},
    {{AZ, 1, 1, M_SQRT2}, M_PI_4, 1e-15},
    {{EL, 1, 1, M_SQRT2}, M_PI_4, 1e-15},
    {{AZ, 0, 0, 2}, 0, 0},
    {{EL, 0, 0, 2}, 1.5707963267948968, 0},
    {{EL, 0, 0, -2}, -1.5707963267948968, 0},
    {{AZ, 0, 0, 0}, 0, 0},
    {{EL, qnan, 1, 1}, 0, 0},
    {{AZ, 1, qnan, 1}, 0, 0},
    {{ELF, 0, 0, 2}, 1.5707964f, 0},
    {{ELF, 0, 0, -2}, -1.5707964f, 0},
    {{AZF, -1, 0, 0}, (float)4.7123889366733005, 0},
    {{ELF, 1, 1, M_SQRT2}, M_PI_4, 1e-7},
    {{AZF, 0, 0, 0}, 0, 0},
};

}  // namespace

TEST(Orvcumath, TableOnHostAndDevice) {
    std::vector<input> in;
    for (const row& r : rows) in.push_back(r.in);
    const auto got = orvtest::host_and_device(eval{}, in);
    for (std::size_t k = 0; k < in.size(); ++k) {
        const row& r = rows[k];
        EXPECT_TRUE(close(got.first[k], r.want, r.tol))
            << "host row " << k << " op " << r.in.o << ": " << got.first[k] << " want " << r.want;
        // Device forms may round x*x + y*y differently; the special cases are the same.
#if defined(ORVCU_BACKEND_CPU)
        const double dtol = r.tol;
#else
        const double dtol =
            r.tol == 0 && r.in.o >= ARG && std::isfinite(r.want) && r.want != 0 ? 1e-15 : r.tol;
#endif
        EXPECT_TRUE(close(got.second[k], r.want, dtol))
            << "device row " << k << " op " << r.in.o << ": " << got.second[k];
    }
}

TEST(Orvcumath, FloorDivisionAndModuloAgree) {
    for (long a = -50; a <= 50; ++a)
        for (long n = 1; n <= 7; ++n) {
            const int ai = (int)a, ni = (int)n;
            EXPECT_EQ(truediv(a, n) * n + mod(a, n), a);
            EXPECT_EQ(truediv(ai, ni) * ni + mod(ai, ni), ai);
            EXPECT_EQ(truediv(a, n), (long)std::floor((double)a / (double)n));
        }
}

TEST(Orvcumath, PointerAzelSkipsNullOutputs) {
    double az = -1, el = -1;
    get_azel(1.0, 0.0, 0.0, &az, nullptr);
    EXPECT_EQ(az, pi2);
    get_azel(0.0, 0.0, 2.0, nullptr, &el);
    EXPECT_EQ(el, 1.5707963267948968);
    get_azel(0.0, 0.0, 0.0, nullptr, nullptr);
}
