/* cpu backend: <math_constants.h>, the CUDART_* constants as constant expressions, valid C
 * and C++. The irrational ones are written with more digits than a double holds, so the
 * compiler rounds each to the nearest float or double. */
#ifndef __MATH_CONSTANTS_H__
#define __MATH_CONSTANTS_H__

/* -- float -- */
#define CUDART_INF_F (__builtin_huge_valf())
#define CUDART_NAN_F (__builtin_nanf(""))
#define CUDART_MIN_DENORM_F 0x1p-149f
#define CUDART_MAX_NORMAL_F 0x1.fffffep127f
#define CUDART_NEG_ZERO_F (-0.0f)
#define CUDART_ZERO_F 0.0f
#define CUDART_ONE_F 1.0f
#define CUDART_SQRT_HALF_F 0.7071067811865475244008444f      /* sqrt(1/2) */
#define CUDART_SQRT_TWO_F 1.414213562373095048801689f        /* sqrt(2) */
#define CUDART_THIRD_F 0.3333333333333333333333333f          /* 1/3 */
#define CUDART_PIO4_F 0.7853981633974483096156608f           /* pi/4 */
#define CUDART_PIO2_F 1.570796326794896619231322f            /* pi/2 */
#define CUDART_3PIO4_F 2.356194490192344928846983f           /* 3 pi/4 */
#define CUDART_2_OVER_PI_F 0.6366197723675813430755351f      /* 2/pi */
#define CUDART_SQRT_2_OVER_PI_F 0.7978845608028653558798921f /* sqrt(2/pi) */
#define CUDART_PI_F 3.141592653589793238462643f              /* pi */
#define CUDART_L2E_F 1.442695040888963407359925f             /* log2(e) */
#define CUDART_L2T_F 3.321928094887362347870319f             /* log2(10) */
#define CUDART_LG2_F 0.3010299956639811952137389f            /* log10(2) */
#define CUDART_LGE_F 0.4342944819032518276511289f            /* log10(e) */
#define CUDART_LN2_F 0.6931471805599453094172321f            /* ln(2) */
#define CUDART_LNT_F 2.302585092994045684017991f             /* ln(10) */
#define CUDART_LNPI_F 1.144729885849400174143427f            /* ln(pi) */
#define CUDART_TWO_TO_M126_F 0x1p-126f
#define CUDART_TWO_TO_126_F 0x1p126f
#define CUDART_TWO_TO_23_F 0x1p23f
#define CUDART_TWO_TO_24_F 0x1p24f
#define CUDART_TWO_TO_31_F 0x1p31f
#define CUDART_TWO_TO_32_F 0x1p32f

/* -- double -- */
#define CUDART_INF (__builtin_huge_val())
#define CUDART_NAN (__builtin_nan(""))
#define CUDART_MIN_DENORM 0x1p-1074
#define CUDART_NEG_ZERO (-0.0)
#define CUDART_ZERO 0.0
#define CUDART_ONE 1.0
#define CUDART_SQRT_TWO 1.414213562373095048801689   /* sqrt(2) */
#define CUDART_SQRT_2PI 2.506628274631000502415765   /* sqrt(2 pi) */
#define CUDART_SQRT_HALF 0.7071067811865475244008444 /* sqrt(1/2) */
#define CUDART_THIRD 0.3333333333333333333333333     /* 1/3 */
#define CUDART_TWOTHIRD 0.6666666666666666666666667  /* 2/3 */
#define CUDART_PIO4 0.7853981633974483096156608      /* pi/4 */
#define CUDART_PIO2 1.570796326794896619231322       /* pi/2 */
#define CUDART_3PIO4 2.356194490192344928846983      /* 3 pi/4 */
#define CUDART_2_OVER_PI 0.6366197723675813430755351 /* 2/pi */
#define CUDART_PI 3.141592653589793238462643         /* pi */
#define CUDART_SQRT_2OPI 0.7978845608028653558798921 /* sqrt(2/pi) */
#define CUDART_L2E 1.442695040888963407359925        /* log2(e) */
#define CUDART_L2T 3.321928094887362347870319        /* log2(10) */
#define CUDART_LG2 0.3010299956639811952137389       /* log10(2) */
#define CUDART_LGE 0.4342944819032518276511289       /* log10(e) */
#define CUDART_LN2 0.6931471805599453094172321       /* ln(2) */
#define CUDART_LNT 2.302585092994045684017991        /* ln(10) */
#define CUDART_LNPI 1.144729885849400174143427       /* ln(pi) */
#define CUDART_LN2_X_1024 709.7827128933839968432457 /* 1024 ln(2) */
#define CUDART_LN2_X_1025 710.4758600739439421526629 /* 1025 ln(2) */
#define CUDART_LN2_X_1075 745.1332191019412076235245 /* 1075 ln(2) */
#define CUDART_LG2_X_1024 308.2547155599167438988686 /* 1024 log10(2) */
#define CUDART_LG2_X_1075 323.6072453387797848547693 /* 1075 log10(2) */
#define CUDART_TWO_TO_23 0x1p23
#define CUDART_TWO_TO_52 0x1p52
#define CUDART_TWO_TO_53 0x1p53
#define CUDART_TWO_TO_54 0x1p54
#define CUDART_TWO_TO_M54 0x1p-54
#define CUDART_TWO_TO_M1022 0x1p-1022

#endif /* __MATH_CONSTANTS_H__ */
