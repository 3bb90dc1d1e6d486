/* cpu backend: <cuComplex.h>, single and double precision complex numbers stored as float2 and
 * double2, valid C and C++. */
#ifndef CU_COMPLEX_H_
#define CU_COMPLEX_H_

#include <math.h>

#include "vector_types.h"

typedef float2 cuFloatComplex;
typedef double2 cuDoubleComplex;
typedef cuFloatComplex cuComplex;

/* -- float -- */
static inline float cuCrealf(cuFloatComplex x) { return x.x; }
static inline float cuCimagf(cuFloatComplex x) { return x.y; }
static inline cuFloatComplex make_cuFloatComplex(float r, float i) {
    cuFloatComplex z;
    z.x = r;
    z.y = i;
    return z;
}
static inline cuFloatComplex cuConjf(cuFloatComplex x) { return make_cuFloatComplex(x.x, -x.y); }
static inline cuFloatComplex cuCaddf(cuFloatComplex x, cuFloatComplex y) {
    return make_cuFloatComplex(x.x + y.x, x.y + y.y);
}
static inline cuFloatComplex cuCsubf(cuFloatComplex x, cuFloatComplex y) {
    return make_cuFloatComplex(x.x - y.x, x.y - y.y);
}
static inline cuFloatComplex cuCmulf(cuFloatComplex x, cuFloatComplex y) {
    return make_cuFloatComplex(x.x * y.x - x.y * y.y, x.x * y.y + x.y * y.x);
}
/* The divisor is scaled by 1 / (|re| + |im|) first, so that its squared magnitude neither
 * overflows nor underflows where the quotient itself is representable. */
static inline cuFloatComplex cuCdivf(cuFloatComplex x, cuFloatComplex y) {
    const float s = fabsf(y.x) + fabsf(y.y);
    const float inv = 1.0f / s;
    const float xr = x.x * inv, xi = x.y * inv, yr = y.x * inv, yi = y.y * inv;
    const float q = 1.0f / (yr * yr + yi * yi);
    return make_cuFloatComplex((xr * yr + xi * yi) * q, (xi * yr - xr * yi) * q);
}
static inline float cuCabsf(cuFloatComplex x) { return hypotf(x.x, x.y); }

/* -- double -- */
static inline double cuCreal(cuDoubleComplex x) { return x.x; }
static inline double cuCimag(cuDoubleComplex x) { return x.y; }
static inline cuDoubleComplex make_cuDoubleComplex(double r, double i) {
    cuDoubleComplex z;
    z.x = r;
    z.y = i;
    return z;
}
static inline cuDoubleComplex cuConj(cuDoubleComplex x) { return make_cuDoubleComplex(x.x, -x.y); }
static inline cuDoubleComplex cuCadd(cuDoubleComplex x, cuDoubleComplex y) {
    return make_cuDoubleComplex(x.x + y.x, x.y + y.y);
}
static inline cuDoubleComplex cuCsub(cuDoubleComplex x, cuDoubleComplex y) {
    return make_cuDoubleComplex(x.x - y.x, x.y - y.y);
}
static inline cuDoubleComplex cuCmul(cuDoubleComplex x, cuDoubleComplex y) {
    return make_cuDoubleComplex(x.x * y.x - x.y * y.y, x.x * y.y + x.y * y.x);
}
static inline cuDoubleComplex cuCdiv(cuDoubleComplex x, cuDoubleComplex y) {
    const double s = fabs(y.x) + fabs(y.y);
    const double inv = 1.0 / s;
    const double xr = x.x * inv, xi = x.y * inv, yr = y.x * inv, yi = y.y * inv;
    const double q = 1.0 / (yr * yr + yi * yi);
    return make_cuDoubleComplex((xr * yr + xi * yi) * q, (xi * yr - xr * yi) * q);
}
static inline double cuCabs(cuDoubleComplex x) { return hypot(x.x, x.y); }

/* -- Both -- */
static inline cuComplex make_cuComplex(float r, float i) { return make_cuFloatComplex(r, i); }
static inline cuDoubleComplex cuComplexFloatToDouble(cuFloatComplex c) {
    return make_cuDoubleComplex((double)c.x, (double)c.y);
}
static inline cuFloatComplex cuComplexDoubleToFloat(cuDoubleComplex c) {
    return make_cuFloatComplex((float)c.x, (float)c.y);
}
/* x * y + d */
static inline cuComplex cuCfmaf(cuComplex x, cuComplex y, cuComplex d) {
    const float re = (x.x * y.x) + d.x - (x.y * y.y);
    const float im = (x.x * y.y) + d.y + (x.y * y.x);
    return make_cuComplex(re, im);
}
static inline cuDoubleComplex cuCfma(cuDoubleComplex x, cuDoubleComplex y, cuDoubleComplex d) {
    const double re = (x.x * y.x) + d.x - (x.y * y.y);
    const double im = (x.x * y.y) + d.y + (x.y * y.x);
    return make_cuDoubleComplex(re, im);
}

#endif /* CU_COMPLEX_H_ */
