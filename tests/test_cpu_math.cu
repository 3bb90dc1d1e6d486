// The CUDA Math API and the device intrinsics inside kernels, against independent references:
// the math functions against values computed to 60 digits, within the GPU's documented ulp
// bounds (on the cpu backend within one ulp); the rounded arithmetic and conversions in every
// mode against __float128 arithmetic done in that mode; the integer, SIMD and three-operand
// intrinsics against lane-by-lane references and hand-checked values. The same file builds
// with nvcc, where it checks the GPU.
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

#if defined(ORVCU_BACKEND_CPU)
constexpr bool on_cpu = true;
#else
constexpr bool on_cpu = false;
#endif

// Runs f on every input inside a kernel and returns the results.
template <class F, class In>
auto on_device(F f, const std::vector<In>& in) {
    using Out = std::decay_t<decltype(f(in[0]))>;
    const int n = (int)in.size();
    orvtest::device_vector<In> din(in);
    orvtest::device_vector<Out> dout(in.size());
    orvcuda::launch(orvtest::apply_kf<F, In, Out>, (n + 63) / 64, 64, f, (const In*)din.get(),
                    dout.get(), n);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    return dout.download();
}

template <class T>
bool same_value(T a, T b) {
    if (a != a) return b != b;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// -- Math functions --

enum math_fn {
    SINPI,
    COSPI,
    ERFINV,
    ERFCINV,
    ERFCX,
    NORMCDF,
    NORMCDFINV,
    I0,
    I1,
    RCBRT,
    RHYPOT,
    NORM3D,
    RNORM3D,
    NORM4D,
    RNORM4D,
    NORM5,
    RNORM5,
    RSQRT,
    EXP10,
    J0,
    J1,
    Y0,
    Y1,
    JN3,
    YN3
};
struct math_case {
    int fn;
    double a[5];
    long double ref;
};
// The GPU's bounds in ulps {float, double}, from the programming guide's accuracy tables;
// 0 marks an absolute bound below.
struct bound {
    double f, d;
};
constexpr bound gpu_ulps[] = {{1, 2}, {1, 2}, {2, 5}, {4, 6}, {4, 4}, {5, 5}, {5, 8},
                              {6, 6}, {6, 6}, {1, 1}, {2, 2}, {2, 2}, {2, 2}, {2, 2},
                              {2, 2}, {4, 2}, {3, 2}, {2, 1}, {2, 1}, {0, 0}, {0, 0},
                              {0, 0}, {0, 0}, {0, 0}, {0, 0}};
// Bessel functions of the first and second kind: absolute error bounds {float, double}.
constexpr bound bessel_abs = {2.2e-6, 5e-12};

template <class T>
struct eval_math {
    ORVCU_DEVICE double operator()(const math_case& c) const {
        const T x = (T)c.a[0], y = (T)c.a[1], z = (T)c.a[2], w = (T)c.a[3];
        const T v[5] = {(T)c.a[0], (T)c.a[1], (T)c.a[2], (T)c.a[3], (T)c.a[4]};
        constexpr bool f = sizeof(T) == 4;
        switch (c.fn) {
            case SINPI:
                return f ? sinpif(x) : sinpi(x);
            case COSPI:
                return f ? cospif(x) : cospi(x);
            case ERFINV:
                return f ? erfinvf(x) : erfinv(x);
            case ERFCINV:
                return f ? erfcinvf(x) : erfcinv(x);
            case ERFCX:
                return f ? erfcxf(x) : erfcx(x);
            case NORMCDF:
                return f ? normcdff(x) : normcdf(x);
            case NORMCDFINV:
                return f ? normcdfinvf(x) : normcdfinv(x);
            case I0:
                return f ? cyl_bessel_i0f(x) : cyl_bessel_i0(x);
            case I1:
                return f ? cyl_bessel_i1f(x) : cyl_bessel_i1(x);
            case RCBRT:
                return f ? rcbrtf(x) : rcbrt(x);
            case RHYPOT:
                return f ? rhypotf(x, y) : rhypot(x, y);
            case NORM3D:
                return f ? norm3df(x, y, z) : norm3d(x, y, z);
            case RNORM3D:
                return f ? rnorm3df(x, y, z) : rnorm3d(x, y, z);
            case NORM4D:
                return f ? norm4df(x, y, z, w) : norm4d(x, y, z, w);
            case RNORM4D:
                return f ? rnorm4df(x, y, z, w) : rnorm4d(x, y, z, w);
            case NORM5:
                if constexpr (f)
                    return normf(5, v);
                else
                    return norm(5, v);
            case RNORM5:
                if constexpr (f)
                    return rnormf(5, v);
                else
                    return rnorm(5, v);
            case RSQRT:
                return f ? rsqrtf(x) : rsqrt(x);
            case EXP10:
                return f ? exp10f(x) : exp10(x);
            case J0:
                return f ? j0f(x) : j0(x);
            case J1:
                return f ? j1f(x) : j1(x);
            case Y0:
                return f ? y0f(x) : y0(x);
            case Y1:
                return f ? y1f(x) : y1(x);
            case JN3:
                return f ? jnf(3, x) : jn(3, x);
            case YN3:
                return f ? ynf(3, x) : yn(3, x);
        }
        return 0;
    }
};

// Distance from ref in ulps of T (the spacing of T at ref, subnormal spacing below).
template <class T>
double ulp_error(T got, long double ref) {
    if (std::isinf(ref)) return got == (T)ref ? 0 : INFINITY;
    if (got != got) return INFINITY;
    const int p = std::numeric_limits<T>::digits;
    const int e = std::max(ref == 0 ? std::numeric_limits<T>::min_exponent - 1 : std::ilogb(ref),
                           std::numeric_limits<T>::min_exponent - 1);
    return (double)(std::fabs((long double)got - ref) / std::ldexp(1.0L, e - (p - 1)));
}

const math_case double_cases[] = {
    {SINPI, {0x1.999999999999ap-4}, 3.0901699437494744068809373e-1L},
    {SINPI, {0x1.0000000000000p-2}, 7.0710678118654752440084436e-1L},
    {SINPI, {0x1.5555555555555p-2}, 8.6602540378443861769815235e-1L},
    {SINPI, {0x1.8000000000000p-1}, 7.0710678118654752440084436e-1L},
    {SINPI, {-0x1.3333333333333p-2}, -8.0901699437494740360111677e-1L},
    {SINPI, {0x1.b7cdfd9d7bdbbp-34}, 3.1415926535897933528660897e-10L},
    {SINPI, {0x1.81cd6c8b43958p+13}, -8.476779360852772551225233e-1L},
    {SINPI, {0x1.4000000000000p+1}, 1.0L},
    {SINPI, {0x1.fffffffe48320p-2}, 9.9999999999999999995065197e-1L},
    {SINPI, {0x1.000001ad7f29bp+0}, -3.1415926554240143947322903e-7L},
    {SINPI, {-0x1.d000000000000p+2}, 7.0710678118654752440084436e-1L},
    {SINPI, {0x1.0000000000200p+40}, 3.8268343236508977172845998e-1L},
    {COSPI, {0x1.999999999999ap-4}, 9.5105651629515356672738613e-1L},
    {COSPI, {0x1.5555555555555p-2}, 5.0000000000000005034304541e-1L},
    {COSPI, {0x1.fffff94a03595p-2}, 3.1415926536800801457280604e-7L},
    {COSPI, {-0x1.8000000000000p-1}, -7.0710678118654752440084436e-1L},
    {COSPI, {0x1.81cd6c8b43958p+13}, 5.3051118430642403259760509e-1L},
    {COSPI, {0x1.4f8b588e368f1p-17}, 9.9999999950651977998611911e-1L},
    {COSPI, {0x1.a666666666666p+1}, -5.877852522924735806478882e-1L},
    {COSPI, {0x1.0000000000600p+40}, 3.8268343236508977172845998e-1L},
    {ERFINV, {0x1.19799812dea11p-40}, 8.8622692545275799582408954e-13L},
    {ERFINV, {0x1.999999999999ap-4}, 8.8855990494257691974280412e-2L},
    {ERFINV, {0x1.0000000000000p-1}, 4.7693627620446987338141835e-1L},
    {ERFINV, {0x1.ccccccccccccdp-1}, 1.1630871536766741628440954L},
    {ERFINV, {0x1.ff7ced916872bp-1}, 2.3267537655135244938664337L},
    {ERFINV, {0x1.ffffe00000000p-1}, 3.465505025803330717256204L},
    {ERFINV, {0x1.fffffe0000000p-1}, 3.8325068569007109094582612L},
    {ERFINV, {-0x1.6666666666666p-1}, -7.3286907795921678487876316e-1L},
    {ERFINV, {-0x1.4f8b588e368f1p-17}, -8.8622692547595945279989372e-6L},
    {ERFINV, {0x1.ffffffffffffep-1}, 5.8050186831934533001812583L},
    {ERFCINV, {0x1.56e1fc2f8f359p-997}, 2.6209469960516123885520732e+1L},
    {ERFCINV, {0x1.4484bfeebc2a0p-100}, 8.1486162231698646023087014L},
    {ERFCINV, {0x1.b7cdfd9d7bdbbp-34}, 4.5728249673894852748466113L},
    {ERFCINV, {0x1.0624dd2f1a9fcp-10}, 2.3267537655135246664189596L},
    {ERFCINV, {0x1.3333333333333p-2}, 7.3286907795921686905383104e-1L},
    {ERFCINV, {0x1.8000000000000p-1}, 2.2531205501217810472501401e-1L},
    {ERFCINV, {0x1.8000000000000p+0}, -4.7693627620446987338141835e-1L},
    {ERFCINV, {0x1.ffbe76c8b4396p+0}, -2.3267537655135465805897467L},
    {ERFCINV, {0x1.16c262777579cp-133}, 9.4487897667208582662241699L},
    {ERFCINV, {0x0.0000000001fa0p-1022}, 2.7047556315272373731254508e+1L},
    {ERFCX, {-0x1.a000000000000p+4}, 7.6577249314905683515267737e+293L},
    {ERFCX, {-0x1.2000000000000p+3}, 3.0121946291700610967051883e+35L},
    {ERFCX, {-0x1.4000000000000p+2}, 1.4400979867466104041058963e+11L},
    {ERFCX, {-0x1.0000000000000p+0}, 5.0089800807622834663098246L},
    {ERFCX, {0x1.0000000000000p-1}, 6.1569034419292587487079342e-1L},
    {ERFCX, {0x1.0000000000000p+0}, 4.2758357615580700441075034e-1L},
    {ERFCX, {0x1.4000000000000p+2}, 1.1070463773306862637021209e-1L},
    {ERFCX, {0x1.4000000000000p+3}, 5.6140992743822585857517387e-2L},
    {ERFCX, {0x1.a800000000000p+4}, 2.1275046685371105955211579e-2L},
    {ERFCX, {0x1.9000000000000p+5}, 1.1281536265323772500183811e-2L},
    {ERFCX, {0x1.9000000000000p+6}, 5.641613782989432903556457e-3L},
    {ERFCX, {0x1.2c00000000000p+7}, 3.7611803122479919299888936e-3L},
    {ERFCX, {0x1.86a0000000000p+16}, 5.6418958351954680777492306e-6L},
    {ERFCX, {0x1.2a05f20000000p+33}, 5.641895835477562869452585e-11L},
    {ERFCX, {0x1.b7cdfd9d7bdbbp-34}, 9.9999999988716208330044874e-1L},
    {NORMCDF, {-0x1.3000000000000p+5}, 2.8854283600687843083509705e-316L},
    {NORMCDF, {-0x1.4000000000000p+4}, 2.7536241186062336950756228e-89L},
    {NORMCDF, {-0x1.4000000000000p+3}, 7.6198530241605260659733433e-24L},
    {NORMCDF, {-0x1.4000000000000p+2}, 2.8665157187919391167375233e-7L},
    {NORMCDF, {-0x1.0000000000000p+0}, 1.5865525393145705141476745e-1L},
    {NORMCDF, {0x1.3333333333333p-2}, 6.1791142218895263307227362e-1L},
    {NORMCDF, {0x1.0000000000000p+0}, 8.4134474606854294858523255e-1L},
    {NORMCDF, {0x1.0000000000000p+1}, 9.7724986805182079279971736e-1L},
    {NORMCDF, {0x1.4000000000000p+2}, 9.9999971334842812080608833e-1L},
    {NORMCDF, {-0x1.a000000000000p+3}, 6.1171643995498796822752098e-39L},
    {NORMCDFINV, {0x1.56e1fc2f8f359p-997}, -3.7047096299361199236547043e+1L},
    {NORMCDFINV, {0x1.79ca10c924223p-67}, -9.2623400897984075795720946L},
    {NORMCDFINV, {0x1.4f8b588e368f1p-17}, -4.2648907939228246102337489L},
    {NORMCDFINV, {0x1.999999999999ap-6}, -1.9599639845400542117795842L},
    {NORMCDFINV, {0x1.3333333333333p-2}, -5.2440051270804081596945436e-1L},
    {NORMCDFINV, {0x1.999999999999ap-1}, 8.416212335729143638035681e-1L},
    {NORMCDFINV, {0x1.f333333333333p-1}, 1.9599639845400538556044306L},
    {NORMCDFINV, {0x1.fffffff800000p-1}, 6.0093535655307438931806087L},
    {I0, {0x1.4f8b588e368f1p-17}, 1.0000000000250000000001563L},
    {I0, {0x1.0000000000000p-1}, 1.0634833707413235192631844L},
    {I0, {0x1.0000000000000p+0}, 1.2660658777520083355982446L},
    {I0, {0x1.4000000000000p+2}, 2.7239871823604446894544232e+1L},
    {I0, {0x1.4000000000000p+3}, 2.8157166284662544714698112e+3L},
    {I0, {0x1.9000000000000p+5}, 2.9325537838493363266546751e+20L},
    {I0, {-0x1.8000000000000p+1}, 4.8807925858650240856112355L},
    {I0, {0x1.5400000000000p+6}, 3.5634776304081241124563866e+35L},
    {I0, {0x1.2c00000000000p+8}, 4.475847367935052118099328e+128L},
    {I0, {0x1.5e00000000000p+9}, 1.5295933476718737363162072e+302L},
    {I1, {0x1.4f8b588e368f1p-17}, 5.00000000006250040901553e-6L},
    {I1, {0x1.0000000000000p-1}, 2.5789430539089631636247966e-1L},
    {I1, {0x1.0000000000000p+0}, 5.6515910399248502720769603e-1L},
    {I1, {0x1.4000000000000p+2}, 2.433564214245052719914305e+1L},
    {I1, {0x1.4000000000000p+3}, 2.670988303701254654341032e+3L},
    {I1, {0x1.9000000000000p+5}, 2.9030785901035567967514333e+20L},
    {I1, {-0x1.8000000000000p+1}, -3.9533702174026093964786357L},
    {I1, {0x1.5400000000000p+6}, 3.5424536064403776203428671e+35L},
    {I1, {0x1.2c00000000000p+8}, 4.4683813850369544138731943e+128L},
    {I1, {0x1.5e00000000000p+9}, 1.5285003902339006881450433e+302L},
    {RCBRT, {0x1.b000000000000p+4}, 3.3333333333333333333333333e-1L},
    {RCBRT, {0x1.0624dd2f1a9fcp-10}, 9.999999999999999930611061L},
    {RCBRT, {0x1.0000000000000p+1}, 7.9370052598409973737585282e-1L},
    {RCBRT, {0x1.56e1fc2f8f359p-997}, 9.9999999999999999164696939e+99L},
    {RCBRT, {0x1.7e43c8800759cp+996}, 9.9999999999999998249841325e-101L},
    {RCBRT, {-0x1.0000000000000p+3}, -5.0e-1L},
    {RCBRT, {0x1.8000000000000p+1}, 6.9336127435063470484335227e-1L},
    {RCBRT, {0x1.4484bfeebc2a0p-100}, 9.9999999999999997222119313e+9L},
    {RHYPOT, {0x1.8000000000000p+1, 0x1.0000000000000p+2}, 2.0e-1L},
    {RHYPOT, {0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996}, 7.0710678118654748727437234e-301L},
    {RHYPOT, {0x1.4000000000000p+2, -0x1.8000000000000p+3}, 7.6923076923076923076923077e-2L},
    {RHYPOT, {0x1.93e5939a08ceap+99, 0x1.4484bfeebc2a0p-100}, 9.9999999999999998011537516e-31L},
    {RHYPOT, {0x1.999999999999ap-4, 0x1.999999999999ap-3}, 4.472135954999579144564932L},
    {NORM3D, {0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.8000000000000p+2}, 7.0L},
    {NORM3D,
     {0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996},
     1.7320508075688773844683587e+300L},
    {NORM3D,
     {0x0.012688b70e62bp-1022, 0x0.024d116e1cc56p-1022, 0x0.012688b70e62bp-1022},
     2.4494897427831706148413924e-310L},
    {NORM3D,
     {0x1.999999999999ap-4, 0x1.999999999999ap-3, 0x1.3333333333333p-2},
     3.7416573867739413707477695e-1L},
    {NORM3D,
     {0x1.2eec2eb3869afp+101, 0x1.93e5939a08ceap+101, 0x1.08b2a2c280291p+83},
     5.0000000000099999305381282e+30L},
    {RNORM3D,
     {0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.8000000000000p+2},
     1.4285714285714285714285714e-1L},
    {RNORM3D,
     {0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996},
     5.7735026918962573419551131e-301L},
    {RNORM3D,
     {0x1.999999999999ap-4, 0x1.999999999999ap-3, 0x1.3333333333333p-2},
     2.6726124191242438574426628L},
    {NORM4D,
     {0x1.0000000000000p+0, 0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.0000000000000p+2},
     5.4772255750516611345696978L},
    {NORM4D,
     {0x1.4e718d7d7625ap+664, 0x1.7e43c8800759cp+996, 0x1.658e3ab795204p+830,
      0x1.7e43c8800759cp+996},
     1.4142135623730951230546328e+300L},
    {NORM4D,
     {0x1.999999999999ap-4, 0x1.999999999999ap-3, 0x1.3333333333333p-2, 0x1.999999999999ap-2},
     5.4772255750516612865932464e-1L},
    {RNORM4D,
     {0x1.0000000000000p+0, 0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.0000000000000p+2},
     1.8257418583505537115232326e-1L},
    {RNORM4D,
     {0x1.87e92154ef7acp-665, 0x1.56e1fc2f8f359p-997, 0x1.6e93f5da2824cp-831,
      0x1.56e1fc2f8f359p-997},
     1.0000000000000000178997376e+200L},
    {NORM5,
     {0x1.0000000000000p+0, 0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.0000000000000p+2,
      0x1.4000000000000p+2},
     7.4161984870956629487113974L},
    {NORM5,
     {0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996,
      0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996},
     2.2360679774997898138133867e+300L},
    {RNORM5,
     {0x1.0000000000000p+0, 0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.0000000000000p+2,
      0x1.4000000000000p+2},
     1.3483997249264841724929814e-1L},
    {RNORM5,
     {0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4,
      0x1.999999999999ap-4},
     4.472135954999579144564932L},
    {RSQRT, {0x1.0000000000000p+1}, 7.0710678118654752440084436e-1L},
    {RSQRT, {0x1.8000000000000p+1}, 5.7735026918962576450914878e-1L},
    {RSQRT, {0x0.012688b70e62bp-1022}, 1.0000000000000015275336249e+155L},
    {RSQRT, {0x1.7e43c8800759cp+996}, 9.9999999999999997374761987e-151L},
    {RSQRT, {0x1.6666666666666p-1}, 1.1952286093343936778822549L},
    {EXP10, {0x1.0000000000000p-1}, 3.1622776601683793319988935L},
    {EXP10, {-0x1.a666666666666p+1}, 5.0118723362727248999779691e-4L},
    {EXP10, {0x1.e19999999999ap+4}, 1.258925411794171329842199e+30L},
    {J0, {0x1.0000000000000p-1}, 9.3846980724081290422840467e-1L},
    {J0, {0x1.33d152e971b40p+1}, -6.1087652597367303970819791e-17L},
    {J0, {0x1.4000000000000p+3}, -2.4593576445134833519776086e-1L},
    {J0, {0x1.9000000000000p+6}, 1.9985850304223122424228391e-2L},
    {J1, {0x1.0000000000000p-1}, 2.4226845767487388638395458e-1L},
    {J1, {0x1.ea75575af6f09p+1}, -6.1498073569949060913884552e-17L},
    {J1, {0x1.4000000000000p+3}, 4.3472746168861436669748768e-2L},
    {J1, {0x1.9000000000000p+6}, -7.7145352014112158032685495e-2L},
    {Y0, {0x1.0000000000000p-1}, -4.4451873350670655714839848e-1L},
    {Y0, {0x1.4000000000000p+3}, 5.5671167283599391424459877e-2L},
    {Y0, {0x1.9000000000000p+6}, -7.7244313365083152254228221e-2L},
    {Y1, {0x1.0000000000000p-1}, -1.4714723926702430691885846L},
    {Y1, {0x1.4000000000000p+3}, 2.4901542420695388392328347e-1L},
    {Y1, {0x1.9000000000000p+6}, -2.0372312002759793304703933e-2L},
    {JN3, {0x1.0000000000000p-1}, 2.5637299945872440753544716e-3L},
    {JN3, {0x1.4000000000000p+3}, 5.8379379305186812342935478e-2L},
    {YN3, {0x1.0000000000000p-1}, -4.2059494304723882687658936e+1L},
    {YN3, {0x1.4000000000000p+3}, -2.5136265718383732977920475e-1L},
};
const math_case float_cases[] = {
    {SINPI, {0x1.99999a0000000p-4}, 3.090169988271642914139225e-1L},
    {SINPI, {0x1.0000000000000p-2}, 7.0710678118654752440084436e-1L},
    {SINPI, {0x1.5555560000000p-2}, 8.6602541938889773719384629e-1L},
    {SINPI, {0x1.8000000000000p-1}, 7.0710678118654752440084436e-1L},
    {SINPI, {-0x1.3333340000000p-2}, -8.0901701638791766777166741e-1L},
    {SINPI, {0x1.b7cdfe0000000p-34}, 3.141592695534553798907771e-10L},
    {SINPI, {0x1.81cd6c0000000p+13}, -8.4812034480329725127913356e-1L},
    {SINPI, {0x1.4000000000000p+1}, 1.0L},
    {SINPI, {0x1.0000000000000p-1}, 1.0L},
    {SINPI, {0x1.0000020000000p+0}, -3.7450702829238412390316918e-7L},
    {SINPI, {-0x1.d000000000000p+2}, 7.0710678118654752440084436e-1L},
    {SINPI, {0x1.0000000000000p+40}, 0.0L},
    {COSPI, {0x1.99999a0000000p-4}, 9.5105651484854060850516558e-1L},
    {COSPI, {0x1.5555560000000p-2}, 4.9999997297228305674837015e-1L},
    {COSPI, {0x1.fffffa0000000p-2}, 2.8088027121929096547996187e-7L},
    {COSPI, {-0x1.8000000000000p-1}, -7.0710678118654752440084436e-1L},
    {COSPI, {0x1.81cd6c0000000p+13}, 5.2980362468629466821605467e-1L},
    {COSPI, {0x1.4f8b580000000p-17}, 9.9999999950651980491883672e-1L},
    {COSPI, {0x1.a666660000000p+1}, -5.8778537348548669452046085e-1L},
    {COSPI, {0x1.0000000000000p+40}, 1.0L},
    {ERFINV, {0x1.1979980000000p-40}, 8.8622692191156998371113562e-13L},
    {ERFINV, {0x1.99999a0000000p-4}, 8.8855991825306481718675317e-2L},
    {ERFINV, {0x1.0000000000000p-1}, 4.7693627620446987338141835e-1L},
    {ERFINV, {0x1.cccccc0000000p-1}, 1.1630870719457722355120077L},
    {ERFINV, {0x1.ff7cee0000000p-1}, 2.3267563267961547501580497L},
    {ERFINV, {0x1.ffffe00000000p-1}, 3.465505025803330717256204L},
    {ERFINV, {0x1.fffffe0000000p-1}, 3.8325068569007109094582612L},
    {ERFINV, {-0x1.6666660000000p-1}, -7.328690598827589077603982e-1L},
    {ERFINV, {-0x1.4f8b580000000p-17}, -8.8622690308798415433919633e-6L},
    {ERFINV, {0x1.0000000000000p+0}, INFINITY},
    {ERFCINV, {0x1.4484c00000000p-100}, 8.1486162229767202580650366L},
    {ERFCINV, {0x1.b7cdfe0000000p-34}, 4.5728249659622793309416123L},
    {ERFCINV, {0x1.0624de0000000p-10}, 2.3267537560644048205730247L},
    {ERFCINV, {0x1.3333340000000p-2}, 7.328690598827589077603982e-1L},
    {ERFCINV, {0x1.8000000000000p-1}, 2.2531205501217810472501401e-1L},
    {ERFCINV, {0x1.8000000000000p+0}, -4.7693627620446987338141835e-1L},
    {ERFCINV, {0x1.ffbe760000000p+0}, -2.3267444692626841148700892L},
    {ERFCX, {-0x1.2000000000000p+3}, 3.0121946291700610967051883e+35L},
    {ERFCX, {-0x1.4000000000000p+2}, 1.4400979867466104041058963e+11L},
    {ERFCX, {-0x1.0000000000000p+0}, 5.0089800807622834663098246L},
    {ERFCX, {0x1.0000000000000p-1}, 6.1569034419292587487079342e-1L},
    {ERFCX, {0x1.0000000000000p+0}, 4.2758357615580700441075034e-1L},
    {ERFCX, {0x1.4000000000000p+2}, 1.1070463773306862637021209e-1L},
    {ERFCX, {0x1.4000000000000p+3}, 5.6140992743822585857517387e-2L},
    {ERFCX, {0x1.a800000000000p+4}, 2.1275046685371105955211579e-2L},
    {ERFCX, {0x1.9000000000000p+5}, 1.1281536265323772500183811e-2L},
    {ERFCX, {0x1.9000000000000p+6}, 5.641613782989432903556457e-3L},
    {ERFCX, {0x1.2c00000000000p+7}, 3.7611803122479919299888936e-3L},
    {ERFCX, {0x1.86a0000000000p+16}, 5.6418958351954680777492306e-6L},
    {ERFCX, {0x1.2a05f20000000p+33}, 5.641895835477562869452585e-11L},
    {ERFCX, {0x1.b7cdfe0000000p-34}, 9.9999999988716208179390098e-1L},
    {NORMCDF, {-0x1.4000000000000p+3}, 7.6198530241605260659733433e-24L},
    {NORMCDF, {-0x1.4000000000000p+2}, 2.8665157187919391167375233e-7L},
    {NORMCDF, {-0x1.0000000000000p+0}, 1.5865525393145705141476745e-1L},
    {NORMCDF, {0x1.3333340000000p-2}, 6.1791142673544968161411277e-1L},
    {NORMCDF, {0x1.0000000000000p+0}, 8.4134474606854294858523255e-1L},
    {NORMCDF, {0x1.0000000000000p+1}, 9.7724986805182079279971736e-1L},
    {NORMCDF, {0x1.4000000000000p+2}, 9.9999971334842812080608833e-1L},
    {NORMCDFINV, {0x1.79ca100000000p-67}, -9.2623400931859759317029031L},
    {NORMCDFINV, {0x1.4f8b580000000p-17}, -4.2648907995632870643155263L},
    {NORMCDFINV, {0x1.99999a0000000p-6}, -1.9599639781660516248351333L},
    {NORMCDFINV, {0x1.3333340000000p-2}, -5.2440047842221370272953726e-1L},
    {NORMCDFINV, {0x1.99999a0000000p-1}, 8.4162127615345212732440204e-1L},
    {NORMCDFINV, {0x1.f333340000000p-1}, 1.9599643924763869485674236L},
    {I0, {0x1.4f8b580000000p-17}, 1.00000000002499999873705L},
    {I0, {0x1.0000000000000p-1}, 1.0634833707413235192631844L},
    {I0, {0x1.0000000000000p+0}, 1.2660658777520083355982446L},
    {I0, {0x1.4000000000000p+2}, 2.7239871823604446894544232e+1L},
    {I0, {0x1.4000000000000p+3}, 2.8157166284662544714698112e+3L},
    {I0, {0x1.9000000000000p+5}, 2.9325537838493363266546751e+20L},
    {I0, {-0x1.8000000000000p+1}, 4.8807925858650240856112355L},
    {I0, {0x1.5400000000000p+6}, 3.5634776304081241124563866e+35L},
    {I1, {0x1.4f8b580000000p-17}, 4.9999998737518758130393384e-6L},
    {I1, {0x1.0000000000000p-1}, 2.5789430539089631636247966e-1L},
    {I1, {0x1.0000000000000p+0}, 5.6515910399248502720769603e-1L},
    {I1, {0x1.4000000000000p+2}, 2.433564214245052719914305e+1L},
    {I1, {0x1.4000000000000p+3}, 2.670988303701254654341032e+3L},
    {I1, {0x1.9000000000000p+5}, 2.9030785901035567967514333e+20L},
    {I1, {-0x1.8000000000000p+1}, -3.9533702174026093964786357L},
    {I1, {0x1.5400000000000p+6}, 3.5424536064403776203428671e+35L},
    {RCBRT, {0x1.b000000000000p+4}, 3.3333333333333333333333333e-1L},
    {RCBRT, {0x1.0624de0000000p-10}, 9.9999998416751673287193127L},
    {RCBRT, {0x1.0000000000000p+1}, 7.9370052598409973737585282e-1L},
    {RCBRT, {-0x1.0000000000000p+3}, -5.0e-1L},
    {RCBRT, {0x1.8000000000000p+1}, 6.9336127435063470484335227e-1L},
    {RCBRT, {0x1.4484c00000000p-100}, 9.9999999894297438524425586e+9L},
    {RHYPOT, {0x1.8000000000000p+1, 0x1.0000000000000p+2}, 2.0e-1L},
    {RHYPOT, {0x1.4000000000000p+2, -0x1.8000000000000p+3}, 7.6923076923076923076923077e-2L},
    {RHYPOT, {0x1.93e5940000000p+99, 0x1.4484c00000000p-100}, 9.9999998495253400654954738e-31L},
    {RHYPOT, {0x1.99999a0000000p-4, 0x1.99999a0000000p-3}, 4.4721358883595616395814331L},
    {NORM3D, {0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.8000000000000p+2}, 7.0L},
    {NORM3D,
     {0x1.99999a0000000p-4, 0x1.99999a0000000p-3, 0x1.3333340000000p-2},
     3.7416575022665242020554621e-1L},
    {NORM3D,
     {0x1.2eec2e0000000p+101, 0x1.93e5940000000p+101, 0x1.08b2a20000000p+83},
     4.9999999845778960889427993e+30L},
    {RNORM3D,
     {0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.8000000000000p+2},
     1.4285714285714285714285714e-1L},
    {RNORM3D,
     {0x1.99999a0000000p-4, 0x1.99999a0000000p-3, 0x1.3333340000000p-2},
     2.6726123366295443814184323L},
    {NORM4D,
     {0x1.0000000000000p+0, 0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.0000000000000p+2},
     5.4772255750516611345696978L},
    {NORM4D,
     {0x1.99999a0000000p-4, 0x1.99999a0000000p-3, 0x1.3333340000000p-2, 0x1.99999a0000000p-2},
     5.4772256974771932726558929e-1L},
    {RNORM4D,
     {0x1.0000000000000p+0, 0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.0000000000000p+2},
     1.8257418583505537115232326e-1L},
    {NORM5,
     {0x1.0000000000000p+0, 0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.0000000000000p+2,
      0x1.4000000000000p+2},
     7.4161984870956629487113974L},
    {RNORM5,
     {0x1.0000000000000p+0, 0x1.0000000000000p+1, 0x1.8000000000000p+1, 0x1.0000000000000p+2,
      0x1.4000000000000p+2},
     1.3483997249264841724929814e-1L},
    {RNORM5,
     {0x1.99999a0000000p-4, 0x1.99999a0000000p-4, 0x1.99999a0000000p-4, 0x1.99999a0000000p-4,
      0x1.99999a0000000p-4},
     4.4721358883595616395814331L},
    {RSQRT, {0x1.0000000000000p+1}, 7.0710678118654752440084436e-1L},
    {RSQRT, {0x1.8000000000000p+1}, 5.7735026918962576450914878e-1L},
    {RSQRT, {0x1.6666660000000p-1}, 1.1952286195117047249235583L},
    {EXP10, {0x1.0000000000000p-1}, 3.1622776601683793319988935L},
    {EXP10, {-0x1.a666660000000p+1}, 5.0118728865553520074199822e-4L},
    {EXP10, {0x1.e1999a0000000p+4}, 1.2589265175925678932204413e+30L},
    {J0, {0x1.0000000000000p-1}, 9.3846980724081290422840467e-1L},
    {J0, {0x1.33d1520000000p+1}, 5.6434399591553123859188344e-8L},
    {J0, {0x1.4000000000000p+3}, -2.4593576445134833519776086e-1L},
    {J0, {0x1.9000000000000p+6}, 1.9985850304223122424228391e-2L},
    {J1, {0x1.0000000000000p-1}, 2.4226845767487388638395458e-1L},
    {J1, {0x1.ea75580000000p+1}, -3.0952298147342294772404441e-8L},
    {J1, {0x1.4000000000000p+3}, 4.3472746168861436669748768e-2L},
    {J1, {0x1.9000000000000p+6}, -7.7145352014112158032685495e-2L},
    {Y0, {0x1.0000000000000p-1}, -4.4451873350670655714839848e-1L},
    {Y0, {0x1.4000000000000p+3}, 5.5671167283599391424459877e-2L},
    {Y0, {0x1.9000000000000p+6}, -7.7244313365083152254228221e-2L},
    {Y1, {0x1.0000000000000p-1}, -1.4714723926702430691885846L},
    {Y1, {0x1.4000000000000p+3}, 2.4901542420695388392328347e-1L},
    {Y1, {0x1.9000000000000p+6}, -2.0372312002759793304703933e-2L},
    {JN3, {0x1.0000000000000p-1}, 2.5637299945872440753544716e-3L},
    {JN3, {0x1.4000000000000p+3}, 5.8379379305186812342935478e-2L},
    {YN3, {0x1.0000000000000p-1}, -4.2059494304723882687658936e+1L},
    {YN3, {0x1.4000000000000p+3}, -2.5136265718383732977920475e-1L},
};

template <class T>
void check_math_table(const math_case* cases, int n) {
    const std::vector<math_case> in(cases, cases + n);
    const std::vector<double> got = on_device(eval_math<T>{}, in);
    constexpr bool f = sizeof(T) == 4;
    static const char* const names[] = {"sinpi",
                                        "cospi",
                                        "erfinv",
                                        "erfcinv",
                                        "erfcx",
                                        "normcdf",
                                        "normcdfinv",
                                        "cyl_bessel_i0",
                                        "cyl_bessel_i1",
                                        "rcbrt",
                                        "rhypot",
                                        "norm3d",
                                        "rnorm3d",
                                        "norm4d",
                                        "rnorm4d",
                                        "norm",
                                        "rnorm",
                                        "rsqrt",
                                        "exp10",
                                        "j0",
                                        "j1",
                                        "y0",
                                        "y1",
                                        "jn(3)",
                                        "yn(3)"};
    for (int i = 0; i < n; ++i) {
        const math_case& c = in[i];
        const bound b = gpu_ulps[c.fn];
        const double ulps = f ? b.f : b.d;
        SCOPED_TRACE(testing::Message()
                     << names[c.fn] << (f ? "f" : "") << "(" << c.a[0] << ", " << c.a[1]
                     << ") = " << got[i] << ", exact " << (double)c.ref);
        if (ulps == 0) {
            // The C library's Bessel functions on the cpu backend: the same absolute bound.
            EXPECT_LE(std::fabs(got[i] - (double)c.ref), f ? bessel_abs.f : bessel_abs.d);
        } else {
            // Computed in long double and rounded once: within one ulp on the cpu backend.
            EXPECT_LE(ulp_error((T)got[i], c.ref), on_cpu ? 1.0 : ulps);
        }
    }
}

TEST(CpuMath, FunctionsMatchHighPrecisionValuesInDouble) {
    check_math_table<double>(double_cases, (int)(sizeof double_cases / sizeof double_cases[0]));
}
TEST(CpuMath, FunctionsMatchHighPrecisionValuesInFloat) {
    check_math_table<float>(float_cases, (int)(sizeof float_cases / sizeof float_cases[0]));
}

// Special values as the reference documents them.
struct special_case {
    int fn;
    double a[4];
    double expect;  // compared bit for bit (NaN: any NaN)
};
const double inf = INFINITY, nan_ = NAN;
const special_case specials[] = {
    {SINPI, {0.0}, 0.0},
    {SINPI, {-0.0}, -0.0},
    {SINPI, {1.0}, 0.0},
    {SINPI, {-1.0}, -0.0},
    {SINPI, {-2.0}, -0.0},
    {SINPI, {inf}, nan_},
    {SINPI, {0.5}, 1.0},
    {SINPI, {-0.5}, -1.0},
    {SINPI, {1.5}, -1.0},
    {COSPI, {0.5}, 0.0},
    {COSPI, {-1.5}, 0.0},
    {COSPI, {1.0}, -1.0},
    {COSPI, {0.0}, 1.0},
    {COSPI, {-inf}, nan_},
    {COSPI, {1e30}, 1.0},
    {ERFINV, {1.0}, inf},
    {ERFINV, {-1.0}, -inf},
    {ERFINV, {0.0}, 0.0},
    {ERFINV, {-0.0}, -0.0},
    {ERFINV, {1.5}, nan_},
    {ERFINV, {nan_}, nan_},
    {ERFCINV, {0.0}, inf},
    {ERFCINV, {2.0}, -inf},
    {ERFCINV, {1.0}, 0.0},
    {ERFCINV, {-1.0}, nan_},
    {ERFCINV, {2.5}, nan_},
    {ERFCX, {inf}, 0.0},
    {ERFCX, {-inf}, inf},
    {ERFCX, {0.0}, 1.0},
    {ERFCX, {-30.0}, inf},
    {NORMCDF, {inf}, 1.0},
    {NORMCDF, {-inf}, 0.0},
    {NORMCDF, {0.0}, 0.5},
    {NORMCDFINV, {0.0}, -inf},
    {NORMCDFINV, {1.0}, inf},
    {NORMCDFINV, {0.5}, 0.0},
    {NORMCDFINV, {1.5}, nan_},
    {I0, {0.0}, 1.0},
    {I0, {inf}, inf},
    {I0, {-inf}, inf},
    {I1, {0.0}, 0.0},
    {I1, {-0.0}, -0.0},
    {I1, {-inf}, -inf},
    {I0, {1e6}, inf},
    {RCBRT, {0.0}, inf},
    {RCBRT, {-0.0}, -inf},
    {RCBRT, {inf}, 0.0},
    {RCBRT, {-inf}, -0.0},
    {RCBRT, {-27.0}, -1.0 / 3},
    {RHYPOT, {0.0, 0.0}, inf},
    {RHYPOT, {inf, nan_}, 0.0},
    {RHYPOT, {nan_, -inf}, 0.0},
    {NORM3D, {nan_, inf, 1}, inf},
    {NORM3D, {0, 0, 0}, 0.0},
    {RNORM3D, {0, -0.0, 0}, inf},
    {NORM4D, {1, nan_, 2, 3}, nan_},
    {NORM4D, {1, nan_, -inf, 3}, inf},
    {RNORM4D, {nan_, 1, 2, inf}, 0.0},
    {RSQRT, {0.0}, inf},
    {RSQRT, {-0.0}, -inf},
    {RSQRT, {-1.0}, nan_},
    {RSQRT, {inf}, 0.0},
    {RSQRT, {4.0}, 0.5},
};

template <class T>
void check_specials() {
    std::vector<math_case> in;
    for (const special_case& s : specials)
        in.push_back({s.fn, {s.a[0], s.a[1], s.a[2], s.a[3], 0.0}, 0.0L});
    const std::vector<double> got = on_device(eval_math<T>{}, in);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const special_case& s = specials[i];
        // -1/3 is not a float: compare in T.
        EXPECT_TRUE(same_value((T)got[i], (T)s.expect))
            << "case " << i << " (fn " << s.fn << ", x = " << s.a[0] << "): got " << got[i]
            << ", expected " << s.expect;
    }
}
TEST(CpuMath, SpecialValuesInDouble) { check_specials<double>(); }
TEST(CpuMath, SpecialValuesInFloat) { check_specials<float>(); }

// The power series of I0 and I1 against their integrals (1/pi) int_0^pi e^(x cos t) cos(n t) dt,
// by the trapezoid rule, which converges geometrically for a periodic integrand.
TEST(CpuMath, BesselIMatchesItsIntegralForm) {
    std::vector<math_case> in;
    std::vector<long double> ref;
    for (double x : {0.25, 1.5, 3.0, 7.5, 12.0, 20.0, 31.0, -2.0, -17.0}) {
        for (int n = 0; n < 2; ++n) {
            const int m = 400;
            long double s = 0;
            for (int k = 0; k <= m; ++k) {
                const long double t = 3.141592653589793238462643383279502884L * k / m;
                const long double v = std::exp((long double)x * std::cos(t)) * std::cos(n * t);
                s += (k == 0 || k == m) ? v / 2 : v;
            }
            in.push_back({n == 0 ? I0 : I1, {x}, 0.0L});
            ref.push_back(s / m);
        }
    }
    const std::vector<double> got = on_device(eval_math<double>{}, in);
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_LE(ulp_error(got[i], ref[i]), on_cpu ? 1.0 : 6.0)
            << (in[i].fn == I0 ? "I0(" : "I1(") << in[i].a[0] << ") = " << got[i];
}

// Random arguments against long double formulas that take another road: sin and cos of pi x
// without a reduction (|x| < 1), x^(-1/3) by pow, and sums of squares (exact in long double
// for floats) under a square root.
template <class T>
void check_sweep() {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(-1, 1), wide(-60, 60);
    std::vector<math_case> in;
    std::vector<long double> ref;
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int i = 0; i < 500; ++i) {
        const T x = (T)unit(rng), y = (T)std::exp2(wide(rng)),
                z = (T)(unit(rng) * std::exp2(wide(rng)));
        const T w = (T)std::exp2(wide(rng) / 2);
        in.push_back({SINPI, {x}, 0.0L});
        ref.push_back(std::sin(pi * x));
        in.push_back({COSPI, {x}, 0.0L});
        ref.push_back(std::cos(pi * x));
        in.push_back({RCBRT, {y}, 0.0L});
        ref.push_back(std::pow((long double)y, -1.0L / 3));
        in.push_back({RHYPOT, {y, z}, 0.0L});
        ref.push_back(1 / std::sqrt((long double)y * y + (long double)z * z));
        in.push_back({NORM4D, {x, y, z, w}, 0.0L});
        ref.push_back(std::sqrt((long double)x * x + (long double)y * y + (long double)z * z +
                                (long double)w * w));
    }
    const std::vector<double> got = on_device(eval_math<T>{}, in);
    int failures = 0;
    for (std::size_t i = 0; i < in.size() && failures < 10; ++i) {
        const double ulps = sizeof(T) == 4 ? gpu_ulps[in[i].fn].f : gpu_ulps[in[i].fn].d;
        const double e = ulp_error((T)got[i], ref[i]);
        if (e > (on_cpu ? 1.0 : ulps)) ++failures;
        EXPECT_LE(e, on_cpu ? 1.0 : ulps) << "fn " << in[i].fn << " at " << in[i].a[0] << ", "
                                          << in[i].a[1] << " gives " << got[i];
    }
}
TEST(CpuMath, RandomArgumentsInFloat) { check_sweep<float>(); }
TEST(CpuMath, RandomArgumentsInDouble) { check_sweep<double>(); }

// The inverse functions against the C library's forward ones over a sweep: the residual,
// divided by the slope, is the error of the inverse.
TEST(CpuMath, InverseErrorFunctionsInvertTheForwardOnes) {
    std::vector<math_case> in;
    for (int k = 1; k < 400; ++k) {
        const double p = k / 400.0;
        in.push_back({ERFINV, {2 * p - 1}, 0.0L});
        in.push_back({ERFCINV, {std::ldexp(p, -(k % 60) * 16)}, 0.0L});
        in.push_back({NORMCDFINV, {std::ldexp(p, -(k % 50) * 20)}, 0.0L});
    }
    const std::vector<double> got = on_device(eval_math<double>{}, in);
    const long double sqrt_pi = 1.772453850905516027298167483341145183L;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const long double x = in[i].a[0], y = got[i];
        long double residual = 0, slope = 1;
        switch (in[i].fn) {
            case ERFINV:  // erf(y) = x
                residual = std::erf(y) - x;
                slope = 2 / sqrt_pi * std::exp(-y * y);
                break;
            case ERFCINV:  // erfc(y) = x, relative: log erfc(y) = log x
                residual = std::log(std::erfc(y)) - std::log(x);
                slope = -2 / sqrt_pi * std::exp(-y * y) / std::erfc(y);
                break;
            default: {  // Phi(y) = x, relative
                const long double phi = std::erfc(-y / 1.414213562373095048801688724209698L) / 2;
                residual = std::log(phi) - std::log(x);
                slope =
                    std::exp(-y * y / 2) / (sqrt_pi * 1.414213562373095048801688724209698L) / phi;
            }
        }
        const long double err = std::fabs(residual / slope);
        const double ulp = y == 0 ? std::numeric_limits<double>::denorm_min()
                                  : std::ldexp(1.0, std::ilogb((double)y) - 52);
        const double bound = in[i].fn == ERFINV ? 5 : in[i].fn == ERFCINV ? 6 : 8;
        // Rounding y itself moves the residual by up to half an ulp.
        EXPECT_LE((double)(err / ulp), on_cpu ? 1.0 : bound + 0.5)
            << "fn " << in[i].fn << " at " << in[i].a[0] << " gives " << got[i];
    }
}

// Every name of the reference that the C library lacks or spells differently compiles in
// device code (and the pieces of sincospi agree with sinpi and cospi).
__global__ void every_name_kernel(double* out) {
    float sf, cf;
    double sd, cd;
    sincospif(0.25f, &sf, &cf);
    sincospi(1.0 / 3, &sd, &cd);
    __sincosf(0.5f, &sf, &sf);
    sincospif(0.25f, &sf, &cf);
    out[0] = sf - sinpif(0.25f) + (cf - cospif(0.25f));
    out[1] = sd - sinpi(1.0 / 3) + (cd - cospi(1.0 / 3));
    out[2] = fdividef(1.0f, 4.0f) + __fdividef(1.0f, 4.0f) + __saturatef(0.25f);
    out[3] = exp10f(2.0f) + __exp10f(1.0f) + __expf(0.0f) + __logf(1.0f) + __log2f(2.0f) +
             __log10f(10.0f) + __sinf(0.0f) + __cosf(0.0f) + __tanf(0.0f) + __powf(2.0f, 3.0f);
    out[4] = __frsqrt_rn(0.25f) + __fsqrt_rd(4.0f) + __drcp_rz(0.5) + __dsqrt_ru(9.0);
}

// Every function and intrinsic of the reference's float, double and integer sections once, in
// device code: a name the cpu backend lacks fails to compile here.
// clang-format off
#define ORVCU_FLOAT_ONE_ARG(X)                                                                  \
    X(acosf) X(acoshf) X(asinf) X(asinhf) X(atanf) X(atanhf) X(cbrtf) X(ceilf) X(cosf) X(coshf) \
    X(cospif) X(cyl_bessel_i0f) X(cyl_bessel_i1f) X(erfcf) X(erfcinvf) X(erfcxf) X(erff)        \
    X(erfinvf) X(exp10f) X(exp2f) X(expf) X(expm1f) X(fabsf) X(floorf) X(j0f) X(j1f) X(lgammaf) \
    X(log10f) X(log1pf) X(log2f) X(logbf) X(logf) X(nearbyintf) X(normcdff) X(normcdfinvf)      \
    X(rcbrtf) X(rintf) X(roundf) X(rsqrtf) X(sinf) X(sinhf) X(sinpif) X(sqrtf) X(tanf) X(tanhf) \
    X(tgammaf) X(truncf) X(y0f) X(y1f)
#define ORVCU_DOUBLE_ONE_ARG(X)                                                                \
    X(acos) X(acosh) X(asin) X(asinh) X(atan) X(atanh) X(cbrt) X(ceil) X(cos) X(cosh) X(cospi) \
    X(cyl_bessel_i0) X(cyl_bessel_i1) X(erfc) X(erfcinv) X(erfcx) X(erf) X(erfinv) X(exp10)    \
    X(exp2) X(exp) X(expm1) X(fabs) X(floor) X(j0) X(j1) X(lgamma) X(log10) X(log1p) X(log2)   \
    X(logb) X(log) X(nearbyint) X(normcdf) X(normcdfinv) X(rcbrt) X(rint) X(round) X(rsqrt)    \
    X(sin) X(sinh) X(sinpi) X(sqrt) X(tan) X(tanh) X(tgamma) X(trunc) X(y0) X(y1)
// clang-format on
__global__ void reference_names_kernel(float* f, double* d, int* i, long long* l) {
    float x = f[0], y = f[1], z = f[2];
    double a = d[0], b = d[1], c = d[2];
    int n = i[0];
    long lo;
    long long ll;
    float sf, cf;
    double sd, cd;
    int q;
#define X(fn) f[3] += fn(x);
    ORVCU_FLOAT_ONE_ARG(X)
#undef X
#define X(fn) d[3] += fn(a);
    ORVCU_DOUBLE_ONE_ARG(X)
#undef X
    f[4] = atan2f(x, y) + copysignf(x, y) + fdimf(x, y) + fdividef(x, y) + fmaf(x, y, z) +
           fmaxf(x, y) + fminf(x, y) + fmodf(x, y) + frexpf(x, &n) + hypotf(x, y) +
           (float)ilogbf(x) + (float)isfinite(x) + (float)isinf(x) + (float)isnan(x) + jnf(n, x) +
           ldexpf(x, n) + (float)llrintf(x) + (float)llroundf(x) + (float)lrintf(x) +
           (float)lroundf(x) + modff(x, &y) + nanf("") + nextafterf(x, y) + norm3df(x, y, z) +
           norm4df(x, y, z, x) + normf(2, f) + powf(x, y) + remainderf(x, y) + remquof(x, y, &q) +
           rhypotf(x, y) + rnorm3df(x, y, z) + rnorm4df(x, y, z, x) + rnormf(2, f) +
           scalblnf(x, 2L) + scalbnf(x, n) + (float)signbit(x) + ynf(n, x);
    sincosf(x, &sf, &cf);
    sincospif(x, &sf, &cf);
    sincos(a, &sd, &cd);
    sincospi(a, &sd, &cd);
    d[4] = atan2(a, b) + copysign(a, b) + fdim(a, b) + fma(a, b, c) + fmax(a, b) + fmin(a, b) +
           fmod(a, b) + frexp(a, &n) + hypot(a, b) + (double)ilogb(a) + jn(n, a) + ldexp(a, n) +
           (double)llrint(a) + (double)llround(a) + (double)lrint(a) + (double)lround(a) +
           modf(a, &b) + nan("") + nextafter(a, b) + norm3d(a, b, c) + norm4d(a, b, c, a) +
           norm(2, d) + pow(a, b) + remainder(a, b) + remquo(a, b, &q) + rhypot(a, b) +
           rnorm3d(a, b, c) + rnorm4d(a, b, c, a) + rnorm(2, d) + scalbln(a, 2L) + scalbn(a, n) +
           yn(n, a) + sf + cf + sd + cd;
    lo = labs(-3L);
    ll = llabs(-3LL);
    i[1] = abs(-2) + (int)lo + (int)ll;
    l[0] = llmax(1, 2) + llmin(1, 2);
    i[2] = __finitef(x) + __isinff(x) + __isnanf(x) + __signbitf(x) + __isinf(a) + __isnan(a) +
           __finite(a) + __signbit(a);
    f[5] = __fadd_rz(x, y) + __fmaf_ieee_rn(x, y, z) + __tanhf(x);
    d[5] = __int2double_rn(3) + __uint2double_rn(3u) +
           __hiloint2double(__double2hiint(a), __double2loint(a));
}
#undef ORVCU_FLOAT_ONE_ARG
#undef ORVCU_DOUBLE_ONE_ARG

TEST(CpuMath, EveryReferenceNameCompilesInDeviceCode) {
    orvtest::device_vector<float> f(std::vector<float>{0.5f, 0.25f, 2.0f, 0, 0, 0});
    orvtest::device_vector<double> d(std::vector<double>{0.5, 0.25, 2.0, 0, 0, 0});
    orvtest::device_vector<int> i(std::vector<int>{3, 0, 0});
    orvtest::device_vector<long long> l(1);
    orvcuda::launch(reference_names_kernel, 1, 1, f.get(), d.get(), i.get(), l.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d.download()[5], 3.0 + 3.0 + 0.5);  // the hi/lo words put back together
    EXPECT_EQ(l.download()[0], 3);
}

TEST(CpuMath, EveryNameCompilesInDeviceCode) {
    orvtest::device_vector<double> d(5);
    orvcuda::launch(every_name_kernel, 1, 1, d.get());
    const std::vector<double> got = d.download();
    EXPECT_EQ(got[0], 0.0);
    EXPECT_EQ(got[1], 0.0);
    EXPECT_EQ(got[2], 0.75);
    EXPECT_NEAR(got[3], 100.0 + 10 + 1 + 0 + 1 + 1 + 0 + 1 + 0 + 8, on_cpu ? 1e-4 : 1e-3);
    EXPECT_EQ(got[4], 2.0 + 2.0 + 2.0 + 3.0);
}

// -- Rounded arithmetic and conversions --

enum round_op {
    FADD,
    FSUB,
    FMUL,
    FDIV,
    FRCP,
    FSQRT,
    FFMA,
    DADD,
    DSUB,
    DMUL,
    DDIV,
    DRCP,
    DSQRT,
    DFMA,
    FRSQRT
};
struct round_case {
    int op;
    double a, b, c;
};
// The results in the order rn, rz, ru, rd.
struct four {
    double v[4];
};

struct eval_rounded {
    ORVCU_DEVICE four operator()(const round_case& k) const {
        const float fa = __double2float_rn(k.a), fb = __double2float_rn(k.b),
                    fc = __double2float_rn(k.c);
        const double a = k.a, b = k.b, c = k.c;
        switch (k.op) {
#define ORVCU_FOUR(expr_rn, expr_rz, expr_ru, expr_rd)                                 \
    return four {                                                                      \
        { (double)(expr_rn), (double)(expr_rz), (double)(expr_ru), (double)(expr_rd) } \
    }
            case FADD:
                ORVCU_FOUR(__fadd_rn(fa, fb), __fadd_rz(fa, fb), __fadd_ru(fa, fb),
                           __fadd_rd(fa, fb));
            case FSUB:
                ORVCU_FOUR(__fsub_rn(fa, fb), __fsub_rz(fa, fb), __fsub_ru(fa, fb),
                           __fsub_rd(fa, fb));
            case FMUL:
                ORVCU_FOUR(__fmul_rn(fa, fb), __fmul_rz(fa, fb), __fmul_ru(fa, fb),
                           __fmul_rd(fa, fb));
            case FDIV:
                ORVCU_FOUR(__fdiv_rn(fa, fb), __fdiv_rz(fa, fb), __fdiv_ru(fa, fb),
                           __fdiv_rd(fa, fb));
            case FRCP:
                ORVCU_FOUR(__frcp_rn(fa), __frcp_rz(fa), __frcp_ru(fa), __frcp_rd(fa));
            case FSQRT:
                ORVCU_FOUR(__fsqrt_rn(fa), __fsqrt_rz(fa), __fsqrt_ru(fa), __fsqrt_rd(fa));
            case FFMA:
                ORVCU_FOUR(__fmaf_rn(fa, fb, fc), __fmaf_rz(fa, fb, fc), __fmaf_ru(fa, fb, fc),
                           __fmaf_rd(fa, fb, fc));
            case DADD:
                ORVCU_FOUR(__dadd_rn(a, b), __dadd_rz(a, b), __dadd_ru(a, b), __dadd_rd(a, b));
            case DSUB:
                ORVCU_FOUR(__dsub_rn(a, b), __dsub_rz(a, b), __dsub_ru(a, b), __dsub_rd(a, b));
            case DMUL:
                ORVCU_FOUR(__dmul_rn(a, b), __dmul_rz(a, b), __dmul_ru(a, b), __dmul_rd(a, b));
            case DDIV:
                ORVCU_FOUR(__ddiv_rn(a, b), __ddiv_rz(a, b), __ddiv_ru(a, b), __ddiv_rd(a, b));
            case DRCP:
                ORVCU_FOUR(__drcp_rn(a), __drcp_rz(a), __drcp_ru(a), __drcp_rd(a));
            case DSQRT:
                ORVCU_FOUR(__dsqrt_rn(a), __dsqrt_rz(a), __dsqrt_ru(a), __dsqrt_rd(a));
            case DFMA:
                ORVCU_FOUR(__fma_rn(a, b, c), __fma_rz(a, b, c), __fma_ru(a, b, c),
                           __fma_rd(a, b, c));
            case FRSQRT:
                ORVCU_FOUR(__frsqrt_rn(fa), __frsqrt_rn(fa), __frsqrt_rn(fa), __frsqrt_rn(fa));
#undef ORVCU_FOUR
        }
        return four{};
    }
};

// -- The reference: __float128 arithmetic in the wanted mode --
// Exact where the operation is (products of doubles, sums within 60 binades); otherwise
// rounded once in the mode, and directed roundings compose, so rounding that again to T in the
// same mode gives T's correctly rounded result. Round to nearest is rebuilt from the two
// directed results, so no double rounding can break a tie.
using quad = __float128;
const int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};

template <class T>
T quad_to(quad q, int mode) {
    volatile quad v = q;
    std::fesetround(mode);
    volatile T r = (T)v;
    std::fesetround(FE_TONEAREST);
    return r;
}
// The square root as the largest (rd) or smallest (ru) T whose square is below (above) a,
// squares being exact in quad.
template <class T>
T sqrt_directed(T a, bool up) {
    T r = (T)std::sqrt((long double)a);
    const quad qa = a;
    while ((quad)r * r > qa) r = std::nextafter(r, (T)0);
    while ((quad)std::nextafter(r, (T)INFINITY) * std::nextafter(r, (T)INFINITY) <= qa)
        r = std::nextafter(r, (T)INFINITY);
    if (up && (quad)r * r < qa) r = std::nextafter(r, (T)INFINITY);
    return r;
}

quad fabsq_(quad x) { return x < 0 ? -x : x; }
inline std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline std::uint64_t bits_of(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
// The exact result in quad, rounded in mode (exact for everything but wide sums and quotients).
template <class T>
quad quad_sum(int op, T a, T b, T c, int mode) {
    volatile quad qa = a, qb = b, qc = c;
    std::fesetround(mode);
    volatile quad r;
    switch (op % 7) {
        case 0:
            r = qa + qb;
            break;
        case 1:
            r = qa - qb;
            break;
        case 2:
            r = qa * qb;
            break;
        case 3:
            r = qa / qb;
            break;
        case 4:
            r = 1 / qa;
            break;
        default:
            r = qa * qb + qc;
            break;
    }
    std::fesetround(FE_TONEAREST);
    return r;
}
template <class T>
T quad_op(int op, T a, T b, T c, int mode) {
    return quad_to<T>(quad_sum(op, a, b, c, mode), mode);
}
template <class T>
T reference(int op, T a, T b, T c, int m) {
    if (op % 7 == 5) {  // square root
        if (a != a || a < 0) return std::numeric_limits<T>::quiet_NaN();
        if (a == 0 || std::isinf(a)) return a;
        const T lo = sqrt_directed(a, false), hi = sqrt_directed(a, true);
        if (lo == hi || m == FE_TOWARDZERO || m == FE_DOWNWARD) return lo;
        if (m == FE_UPWARD) return hi;
        const quad mid = ((quad)lo + hi) / 2;  // exact; never sqrt(a) itself
        return mid * mid < (quad)a ? hi : lo;
    }
    if (m != FE_TONEAREST) return quad_op(op, a, b, c, m);
    const T lo = quad_op(op, a, b, c, FE_DOWNWARD), hi = quad_op(op, a, b, c, FE_UPWARD);
    if (lo == hi || std::isinf(lo) || std::isinf(hi) || lo != lo) {
        // Exact, or at the overflow threshold where only one side is finite.
        return quad_op(op, a, b, c, FE_TONEAREST);
    }
    // The exact value lies in (lo, hi): on which side of their midpoint?
    const quad mid = ((quad)lo + hi) / 2;  // exact in quad
    const quad s_lo = quad_sum(op, a, b, c, FE_DOWNWARD), s_hi = quad_sum(op, a, b, c, FE_UPWARD);
    quad d;
    if (s_lo == s_hi || op % 7 == 3 || op % 7 == 4) {
        // Exact in quad; or a quotient, never within a quad ulp of a midpoint it is not on.
        d = s_lo - mid;
    } else {
        // A sum x + y too wide for quad: no cancellation, so the larger term minus the
        // midpoint is exact, and one rounding keeps the sign.
        quad x = a, y = op % 7 == 1 ? -(quad)b : (quad)b;
        if (op % 7 == 6) x = (quad)a * b, y = c;
        if (fabsq_(x) < fabsq_(y)) std::swap(x, y);
        d = (x - mid) + y;
    }
    if (d > 0) return hi;
    if (d < 0) return lo;
    return (bits_of(lo) & 1u) == 0 ? lo : hi;  // a tie: the even one
}

// 1/sqrt(a) to nearest: the candidate, moved while a midpoint m lies on the wrong side
// (a m^2 against 1, exact in quad).
float rsqrt_reference(float a) {
    if (a != a || a < 0) return NAN;
    if (a == 0) return std::copysign(INFINITY, a);
    if (std::isinf(a)) return 0.0f;
    float r = (float)(1 / std::sqrt((long double)a));
    for (int i = 0; i < 3; ++i) {
        const float up = std::nextafter(r, INFINITY), dn = std::nextafter(r, 0.0f);
        const quad mu = ((quad)r + up) / 2, md = ((quad)r + dn) / 2;
        if ((quad)a * mu * mu < 1)
            r = up;
        else if ((quad)a * md * md > 1)
            r = dn;
    }
    return r;
}

four reference_four(const round_case& k) {
    four r{};
    for (int m = 0; m < 4; ++m) {
        if (k.op == FRSQRT) {
            r.v[m] = rsqrt_reference((float)k.a);
        } else if (k.op < DADD) {
            r.v[m] = reference<float>(k.op, (float)k.a, (float)k.b, (float)k.c, modes[m]);
        } else {
            r.v[m] = reference<double>(k.op, k.a, k.b, k.c, modes[m]);
        }
    }
    return r;
}

const float fmax_ = std::numeric_limits<float>::max(),
            fsub = std::numeric_limits<float>::denorm_min();
const double dmax = std::numeric_limits<double>::max(),
             dsub = std::numeric_limits<double>::denorm_min();
const float f1p = 1.0f + 0x1p-23f;  // 1 + ulp(1)
// Hard cases: ties, overflow (to infinity or the largest finite value by mode), subnormal
// results, signed zeros, NaN and infinities.
const round_case hard_cases[] = {
    {FADD, 1, 0x1p-24, 0},    // a tie: even down, up by mode
    {FADD, 1, 0x1.8p-24, 0},  // above the tie
    {FADD, f1p, 0x1p-24, 0},  // a tie rounding up to even
    {FADD, -1, -0x1p-24, 0},
    {FADD, 1, fsub, 0},  // a tiny addend moves only the directed modes
    {FADD, -1, fsub, 0},
    {FADD, fmax_, fmax_, 0},  // overflow
    {FADD, -fmax_, -fmax_, 0},
    {FADD, fmax_, 0x1p103, 0},  // exactly half an ulp above the largest float
    {FADD, fmax_, 0x1p102, 0},
    {FADD, 1, -1, 0},  // exact zero: -0 only when rounding down
    {FADD, 0.0, -0.0, 0},
    {FADD, -0.0, -0.0, 0},
    {FADD, 0x1p-126, -fsub, 0},  // a subnormal result, exact
    {FADD, INFINITY, -INFINITY, 0},
    {FADD, NAN, 1, 0},
    {FADD, INFINITY, 1, 0},
    {FSUB, 1, 0x1p-25, 0},
    {FSUB, 0.0, 0.0, 0},
    {FSUB, fsub, fsub, 0},
    {FSUB, -fmax_, fmax_, 0},
    {FMUL, fsub, 0.5, 0},  // half the smallest subnormal: a tie with zero
    {FMUL, -fsub, 0.5, 0},
    {FMUL, fsub, 0.75, 0},
    {FMUL, 0x1p-75, 0x1p-75, 0},
    {FMUL, 0x1.fffffep-1, 0x1p-126, 0},  // just below the smallest normal
    {FMUL, fmax_, 2, 0},
    {FMUL, -fmax_, 0x1.000002p+0, 0},
    {FMUL, 3, 0x1.555556p-2, 0},
    {FMUL, 0.0, -1, 0},
    {FMUL, INFINITY, 0, 0},
    {FDIV, 1, 3, 0},
    {FDIV, -1, 3, 0},
    {FDIV, 2, 3, 0},
    {FDIV, fsub, 2, 0},
    {FDIV, fsub, 3, 0},
    {FDIV, fmax_, 0.5, 0},
    {FDIV, 1, 0.0, 0},
    {FDIV, -1, 0.0, 0},
    {FDIV, 0.0, 0.0, 0},
    {FDIV, 1, fmax_, 0},
    {FRCP, 3, 0, 0},
    {FRCP, -3, 0, 0},
    {FRCP, 0.0, 0, 0},
    {FRCP, -0.0, 0, 0},
    {FRCP, fmax_, 0, 0},
    {FRCP, fsub, 0, 0},
    {FRCP, INFINITY, 0, 0},
    {FSQRT, 2, 0, 0},
    {FSQRT, 3, 0, 0},
    {FSQRT, fsub, 0, 0},
    {FSQRT, 0x1.fffffep127, 0, 0},
    {FSQRT, -0.0, 0, 0},
    {FSQRT, -1, 0, 0},
    {FSQRT, INFINITY, 0, 0},
    {FSQRT, 0x1.000002p0, 0, 0},
    {FFMA, 1, 1, 0x1p-100},  // a far addend moves only the directed modes
    {FFMA, 1, 1, -0x1p-100},
    {FFMA, f1p, 1.0 - 0x1p-23, -1},  // exact: -2^-46
    {FFMA, fmax_, 2, -fmax_},        // no overflow in the product
    {FFMA, 0x1p-75, 0x1p-75, 0},     // the tie with zero again
    {FFMA, 1, -1, 1},                // exact zero
    {FFMA, 1, 0x1p-24, 1},           // a tie
    {FFMA, fmax_, fmax_, -INFINITY},
    {FFMA, 0, INFINITY, 1},
    {DADD, 1, 0x1p-53, 0},
    {DADD, 1, 0x1.8p-53, 0},
    {DADD, 1 + 0x1p-52, 0x1p-53, 0},
    {DADD, 1, dsub, 0},
    {DADD, -1, dsub, 0},
    {DADD, dmax, dmax, 0},
    {DADD, -dmax, -dmax, 0},
    {DADD, dmax, 0x1p970, 0},
    {DADD, dmax, 0x1p969, 0},
    {DADD, 1, -1, 0},
    {DADD, 0.0, -0.0, 0},
    {DADD, -0.0, -0.0, 0},
    {DADD, 0x1p-1022, -dsub, 0},
    {DADD, 0x1p1000, 0x1p-1000, 0},  // wider than quad
    {DADD, -0x1p1000, 0x1p-1074, 0},
    {DADD, INFINITY, -INFINITY, 0},
    {DSUB, 1, 0x1p-54, 0},
    {DSUB, 0x1p-1000, 0x1p1000, 0},
    {DSUB, 0.0, 0.0, 0},
    {DSUB, -dmax, dmax, 0},
    {DMUL, dsub, 0.5, 0},
    {DMUL, -dsub, 0.5, 0},
    {DMUL, dsub, 0.75, 0},
    {DMUL, 0x1p-600, 0x1p-600, 0},
    {DMUL, 0x1.fffffffffffffp-1, 0x1p-1022, 0},
    {DMUL, dmax, 2, 0},
    {DMUL, -dmax, 1 + 0x1p-52, 0},
    {DMUL, 3, 1.0 / 3, 0},
    {DMUL, 1 + 0x1p-52, 1 + 0x1p-52, 0},
    {DMUL, INFINITY, 0.0, 0},
    {DDIV, 1, 3, 0},
    {DDIV, -2, 3, 0},
    {DDIV, dsub, 2, 0},
    {DDIV, dsub, 3, 0},
    {DDIV, dmax, 0.5, 0},
    {DDIV, 1, dmax, 0},
    {DDIV, -1, 0.0, 0},
    {DDIV, 0.0, 0.0, 0},
    {DRCP, 3, 0, 0},
    {DRCP, -7, 0, 0},
    {DRCP, -0.0, 0, 0},
    {DRCP, dmax, 0, 0},
    {DRCP, dsub, 0, 0},
    {DSQRT, 2, 0, 0},
    {DSQRT, dsub, 0, 0},
    {DSQRT, dmax, 0, 0},
    {DSQRT, -0.0, 0, 0},
    {DSQRT, -2, 0, 0},
    {DSQRT, 1 + 0x1p-52, 0, 0},
    {DFMA, 1, 1, 0x1p-200},
    {DFMA, 1, 1, -0x1p-200},
    {DFMA, 1 + 0x1p-52, 1 - 0x1p-52, -1},
    {DFMA, dmax, 2, -dmax},
    {DFMA, 0x1p-600, 0x1p-475, 0},
    {DFMA, 1, -1, 1},
    {DFMA, 1, 0x1p-53, 1},
    {DFMA, 0x1p-1074, 0x1p-1, 0},
    {DFMA, 0x1p-1074, 0x1p-1, -0.0},
    {DFMA, 1 + 0x1p-30, 1 + 0x1p-30, -1 - 0x1p-29},  // exact: 2^-60
    {DFMA, 3, 1.0 / 3, -1},
    {DFMA, 0x1p600, 0x1p600, -INFINITY},
    {FRSQRT, 2, 0, 0},
    {FRSQRT, 3, 0, 0},
    {FRSQRT, 0.25, 0, 0},
    {FRSQRT, fsub, 0, 0},
    {FRSQRT, fmax_, 0, 0},
    {FRSQRT, 0.0, 0, 0},
    {FRSQRT, -0.0, 0, 0},
    {FRSQRT, -1, 0, 0},
    {FRSQRT, INFINITY, 0, 0},
    {FRSQRT, NAN, 0, 0},
};

// Operands whose results round: random significands, exponents near each other and (for a
// quarter) far apart, and some near the subnormal and overflow ranges.
std::vector<round_case> random_round_cases(unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<round_case> v;
    auto pick = [&](bool dbl, int spread) {
        const int digits = dbl ? 53 : 24;
        const double m = (double)(rng() >> (64 - digits)) / std::ldexp(1.0, digits);  // [0, 1)
        int e = (int)(rng() % (2 * spread + 1)) - spread;
        const int r = (int)(rng() % 16);
        if (r == 0) e += dbl ? -1060 : -140;
        if (r == 1) e += dbl ? 1015 : 120;
        double x = std::ldexp(1 + m, e);
        if (rng() & 1) x = -x;
        return dbl ? x : (double)(float)x;
    };
    for (int op = FADD; op <= FRSQRT; ++op) {
        const bool dbl = op >= DADD && op <= DFMA;
        for (int i = 0; i < 300; ++i) {
            const int spread = (i % 4 == 0) ? (dbl ? 200 : 40) : 4;
            double a = pick(dbl, spread), b = pick(dbl, spread), c = pick(dbl, spread);
            if (op % 7 == 5 || op == FRSQRT) a = std::fabs(a);
            if (op % 7 == 6 && i % 2 == 0) c = -(a * b) * (1 + std::ldexp((double)(i % 7), -40));
            v.push_back({op, a, b, c});
        }
    }
    return v;
}

void check_rounded(const std::vector<round_case>& cases) {
    static const char* const mode_names[] = {"rn", "rz", "ru", "rd"};
    const std::vector<four> got = on_device(eval_rounded{}, cases);
    int failures = 0;
    for (std::size_t i = 0; i < cases.size() && failures < 20; ++i) {
        const round_case& k = cases[i];
        const four want = reference_four(k);
        for (int m = 0; m < 4; ++m) {
            const bool single = k.op < DADD || k.op == FRSQRT;
            const bool ok = single ? same_value((float)got[i].v[m], (float)want.v[m])
                                   : same_value(got[i].v[m], want.v[m]);
            if (!ok) ++failures;
            EXPECT_TRUE(ok) << "op " << k.op << " _" << mode_names[m] << " (" << std::hexfloat
                            << k.a << ", " << k.b << ", " << k.c << ") = " << got[i].v[m]
                            << ", exact " << want.v[m] << std::defaultfloat;
        }
    }
}

TEST(CpuMath, RoundedArithmeticHardCasesInEveryMode) {
    check_rounded(std::vector<round_case>(std::begin(hard_cases), std::end(hard_cases)));
}
TEST(CpuMath, RoundedArithmeticRandomOperandsInEveryMode) {
    check_rounded(random_round_cases(20261222));
}

// The float-to-integer conversions: ties, saturation, NaN and the unsigned floor at zero,
// each against its value worked out by hand {rn, rz, ru, rd}.
struct int_conv_case {
    double x;
    long long i32[4];           // __double2int_* (and __float2int_* when x is a float)
    long long u32[4];           // __double2uint_*
    long long i64[4];           // __double2ll_*
    unsigned long long u64[4];  // __double2ull_*
};
const long long I_MAX = INT_MAX, I_MIN = INT_MIN, U_MAX = UINT_MAX;
const long long L_MAX = LLONG_MAX, L_MIN = LLONG_MIN;
const unsigned long long UL_MAX = ULLONG_MAX;
const int_conv_case int_conversions[] = {
    {2.5, {2, 2, 3, 2}, {2, 2, 3, 2}, {2, 2, 3, 2}, {2, 2, 3, 2}},
    {3.5, {4, 3, 4, 3}, {4, 3, 4, 3}, {4, 3, 4, 3}, {4, 3, 4, 3}},
    {-2.5, {-2, -2, -2, -3}, {0, 0, 0, 0}, {-2, -2, -2, -3}, {0, 0, 0, 0}},
    {-0.5, {0, 0, 0, -1}, {0, 0, 0, 0}, {0, 0, 0, -1}, {0, 0, 0, 0}},
    {0.49999999999999994, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}},
    {-1.75, {-2, -1, -1, -2}, {0, 0, 0, 0}, {-2, -1, -1, -2}, {0, 0, 0, 0}},
    {2147483647.5,
     {I_MAX, I_MAX, I_MAX, I_MAX},
     {2147483648LL, 2147483647, 2147483648LL, 2147483647},
     {2147483648LL, 2147483647, 2147483648LL, 2147483647},
     {2147483648ULL, 2147483647, 2147483648ULL, 2147483647}},
    {-2147483648.5,
     {I_MIN, I_MIN, I_MIN, I_MIN},
     {0, 0, 0, 0},
     {-2147483648LL, -2147483648LL, -2147483648LL, -2147483649LL},
     {0, 0, 0, 0}},
    {4294967295.5,
     {I_MAX, I_MAX, I_MAX, I_MAX},
     {U_MAX, U_MAX, U_MAX, U_MAX},
     {4294967296LL, 4294967295LL, 4294967296LL, 4294967295LL},
     {4294967296ULL, 4294967295ULL, 4294967296ULL, 4294967295ULL}},
    {0x1p63,
     {I_MAX, I_MAX, I_MAX, I_MAX},
     {U_MAX, U_MAX, U_MAX, U_MAX},
     {L_MAX, L_MAX, L_MAX, L_MAX},
     {1ULL << 63, 1ULL << 63, 1ULL << 63, 1ULL << 63}},
    {-0x1p63,
     {I_MIN, I_MIN, I_MIN, I_MIN},
     {0, 0, 0, 0},
     {L_MIN, L_MIN, L_MIN, L_MIN},
     {0, 0, 0, 0}},
    {0x1p64,
     {I_MAX, I_MAX, I_MAX, I_MAX},
     {U_MAX, U_MAX, U_MAX, U_MAX},
     {L_MAX, L_MAX, L_MAX, L_MAX},
     {UL_MAX, UL_MAX, UL_MAX, UL_MAX}},
    {1e300,
     {I_MAX, I_MAX, I_MAX, I_MAX},
     {U_MAX, U_MAX, U_MAX, U_MAX},
     {L_MAX, L_MAX, L_MAX, L_MAX},
     {UL_MAX, UL_MAX, UL_MAX, UL_MAX}},
    {-INFINITY,
     {I_MIN, I_MIN, I_MIN, I_MIN},
     {0, 0, 0, 0},
     {L_MIN, L_MIN, L_MIN, L_MIN},
     {0, 0, 0, 0}},
    {-0.0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {4503599627370497.0,
     {I_MAX, I_MAX, I_MAX, I_MAX},
     {U_MAX, U_MAX, U_MAX, U_MAX},
     {4503599627370497LL, 4503599627370497LL, 4503599627370497LL, 4503599627370497LL},
     {4503599627370497ULL, 4503599627370497ULL, 4503599627370497ULL, 4503599627370497ULL}},
};

struct int_results {
    long long i32[4], u32[4], i64[4], f32[4], fu32[4], fi64[4];
    unsigned long long u64[4], fu64[4];
};
struct eval_int_conversions {
    ORVCU_DEVICE int_results operator()(double x) const {
        const float f = __double2float_rn(x);  // (float)x would round in the caller's mode
        return int_results{
            {__double2int_rn(x), __double2int_rz(x), __double2int_ru(x), __double2int_rd(x)},
            {__double2uint_rn(x), __double2uint_rz(x), __double2uint_ru(x), __double2uint_rd(x)},
            {__double2ll_rn(x), __double2ll_rz(x), __double2ll_ru(x), __double2ll_rd(x)},
            {__float2int_rn(f), __float2int_rz(f), __float2int_ru(f), __float2int_rd(f)},
            {__float2uint_rn(f), __float2uint_rz(f), __float2uint_ru(f), __float2uint_rd(f)},
            {__float2ll_rn(f), __float2ll_rz(f), __float2ll_ru(f), __float2ll_rd(f)},
            {__double2ull_rn(x), __double2ull_rz(x), __double2ull_ru(x), __double2ull_rd(x)},
            {__float2ull_rn(f), __float2ull_rz(f), __float2ull_ru(f), __float2ull_rd(f)}};
    }
};

TEST(CpuMath, FloatToIntegerConversionsRoundAndSaturateInEveryMode) {
    std::vector<double> xs;
    for (const int_conv_case& c : int_conversions) xs.push_back(c.x);
    const std::vector<int_results> got = on_device(eval_int_conversions{}, xs);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const int_conv_case& c = int_conversions[i];
        const bool exact_float = (double)(float)c.x == c.x || c.x != c.x;
        for (int m = 0; m < 4; ++m) {
            SCOPED_TRACE(testing::Message() << "x = " << c.x << ", mode " << m);
            EXPECT_EQ(got[i].i32[m], c.i32[m]);
            EXPECT_EQ(got[i].u32[m], c.u32[m]);
            EXPECT_EQ(got[i].i64[m], c.i64[m]);
            EXPECT_EQ(got[i].u64[m], c.u64[m]);
            if (exact_float) {
                EXPECT_EQ(got[i].f32[m], c.i32[m]);
                EXPECT_EQ(got[i].fu32[m], c.u32[m]);
                EXPECT_EQ(got[i].fi64[m], c.i64[m]);
                EXPECT_EQ(got[i].fu64[m], c.u64[m]);
            }
        }
    }
}

// NaN converts to 0 from float to a 32-bit integer; from double, or to a 64-bit integer, to the
// value with only the top bit set.
TEST(CpuMath, NanConvertsAsAGpuConvertsIt) {
    const std::vector<int_results> got =
        on_device(eval_int_conversions{}, std::vector<double>{NAN});
    const int_results& r = got[0];
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(r.f32[m], 0);
        EXPECT_EQ(r.fu32[m], 0);
        EXPECT_EQ(r.fi64[m], LLONG_MIN);
        EXPECT_EQ(r.fu64[m], 1ULL << 63);
        EXPECT_EQ(r.i32[m], INT_MIN);
        EXPECT_EQ(r.u32[m], 0x80000000LL);
        EXPECT_EQ(r.i64[m], LLONG_MIN);
        EXPECT_EQ(r.u64[m], 1ULL << 63);
    }
}

// Integer-to-float and double-to-float conversions against quad (which holds every 64-bit
// integer exactly) converted in each mode.
struct to_float_results {
    float i2f[4], u2f[4], ll2f[4], ull2f[4], d2f[4];
    double ll2d[4], ull2d[4];
};
struct eval_to_float {
    ORVCU_DEVICE to_float_results operator()(const unsigned long long& v) const {
        const int i = (int)(unsigned)v;
        const unsigned u = (unsigned)v;
        const long long l = (long long)v;
        const double d = __longlong_as_double(l);
        return to_float_results{
            {__int2float_rn(i), __int2float_rz(i), __int2float_ru(i), __int2float_rd(i)},
            {__uint2float_rn(u), __uint2float_rz(u), __uint2float_ru(u), __uint2float_rd(u)},
            {__ll2float_rn(l), __ll2float_rz(l), __ll2float_ru(l), __ll2float_rd(l)},
            {__ull2float_rn(v), __ull2float_rz(v), __ull2float_ru(v), __ull2float_rd(v)},
            {__double2float_rn(d), __double2float_rz(d), __double2float_ru(d),
             __double2float_rd(d)},
            {__ll2double_rn(l), __ll2double_rz(l), __ll2double_ru(l), __ll2double_rd(l)},
            {__ull2double_rn(v), __ull2double_rz(v), __ull2double_ru(v), __ull2double_rd(v)}};
    }
};

unsigned long long bits64(double x) {
    unsigned long long u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
double double_of(unsigned long long u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

TEST(CpuMath, ConversionsToFloatingRoundInEveryMode) {
    std::vector<unsigned long long> in = {0,
                                          1,
                                          16777217,
                                          16777219,
                                          0x80000001ull,
                                          0xFFFFFFFFull,
                                          0x7FFFFFFFull,
                                          0xFFFFFFFFFFFFFFFFull,
                                          0x8000000000000001ull,
                                          0x7FFFFFFFFFFFFFFFull,
                                          0x20000000000001ull,
                                          0x20000000000003ull,
                                          0xFFFFFF7FFFFFFFFFull,
                                          bits64(1.0 + 0x1p-24),    // a float tie
                                          bits64(0x1.fffffffp127),  // overflows float
                                          bits64(-0x1.fffffffp127),
                                          bits64(0x1p-150),  // half the smallest float
                                          bits64(-0x1.8p-149),
                                          bits64(0x1.0000003p-130),  // a float subnormal
                                          bits64(-0.0),
                                          bits64((double)NAN),
                                          bits64((double)INFINITY)};
    std::mt19937_64 rng(7);
    for (int i = 0; i < 400; ++i) in.push_back(rng() >> (rng() % 64));
    const std::vector<to_float_results> got = on_device(eval_to_float{}, in);
    for (std::size_t k = 0; k < in.size(); ++k) {
        const unsigned long long v = in[k];
        const double d = double_of(v);
        for (int m = 0; m < 4; ++m) {
            SCOPED_TRACE(testing::Message() << std::hex << "v = 0x" << v << ", mode " << m);
            EXPECT_TRUE(
                same_value(got[k].i2f[m], quad_to<float>((quad)(int)(unsigned)v, modes[m])));
            EXPECT_TRUE(same_value(got[k].u2f[m], quad_to<float>((quad)(unsigned)v, modes[m])));
            EXPECT_TRUE(same_value(got[k].ll2f[m], quad_to<float>((quad)(long long)v, modes[m])));
            EXPECT_TRUE(same_value(got[k].ull2f[m], quad_to<float>((quad)v, modes[m])));
            EXPECT_TRUE(same_value(got[k].d2f[m], quad_to<float>((quad)d, modes[m])));
            EXPECT_TRUE(same_value(got[k].ll2d[m], quad_to<double>((quad)(long long)v, modes[m])));
            EXPECT_TRUE(same_value(got[k].ull2d[m], quad_to<double>((quad)v, modes[m])));
        }
    }
}

#if defined(ORVCU_BACKEND_CPU)
// Host code calls the same functions: whatever rounding mode the caller has set, the results
// are the same, and the caller's mode is still set afterwards.
TEST(CpuMath, RoundedOperationsIgnoreAndKeepTheCallersMode) {
    std::vector<round_case> cases(std::begin(hard_cases), std::end(hard_cases));
    const std::vector<round_case> more = random_round_cases(99);
    cases.insert(cases.end(), more.begin(), more.begin() + 600);
    std::vector<four> want;
    std::vector<int_results> want_int;
    std::vector<to_float_results> want_float;
    for (const round_case& k : cases) {
        want.push_back(reference_four(k));
        want_int.push_back(eval_int_conversions{}(k.a));
        want_float.push_back(eval_to_float{}(bits64(k.b)));
    }
    for (int caller : modes) {
        std::fesetround(caller);
        int wrong = 0;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const four got = eval_rounded{}(cases[i]);
            const int_results ir = eval_int_conversions{}(cases[i].a);
            const to_float_results fr = eval_to_float{}(bits64(cases[i].b));
            for (int m = 0; m < 4; ++m)
                if (!same_value(got.v[m], want[i].v[m])) ++wrong;
            if (std::memcmp(&ir, &want_int[i], sizeof ir) != 0) ++wrong;
            if (std::memcmp(&fr, &want_float[i], sizeof fr) != 0) ++wrong;
        }
        const int now = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(wrong, 0) << "caller's mode " << caller;
        EXPECT_EQ(now, caller);
    }
    // The integer conversions do not depend on the mode either (llrint would).
    std::fesetround(FE_UPWARD);
    const int_results up = eval_int_conversions{}(2.5);
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(up.i64[0], 2);
    EXPECT_EQ(up.i32[0], 2);
}
#endif

// -- Integer intrinsics --

struct int_fixture {
    unsigned a, b, c;
};
constexpr int int_outputs = 24;
struct int_outs {
    unsigned long long v[int_outputs];
};
struct eval_integer {
    ORVCU_DEVICE int_outs operator()(const int_fixture& k) const {
        const int sa = (int)k.a, sb = (int)k.b, sc = (int)k.c;
        const long long la = (long long)(((unsigned long long)k.b << 32) | k.a),
                        lb = (long long)(((unsigned long long)k.c << 32) | k.a);
        return int_outs{{__byte_perm(k.a, k.b, k.c),
                         __funnelshift_l(k.a, k.b, k.c),
                         __funnelshift_lc(k.a, k.b, k.c),
                         __funnelshift_r(k.a, k.b, k.c),
                         __funnelshift_rc(k.a, k.b, k.c),
                         (unsigned)__hadd(sa, sb),
                         (unsigned)__rhadd(sa, sb),
                         __uhadd(k.a, k.b),
                         __urhadd(k.a, k.b),
                         (unsigned)__dp4a(sa, sb, sc),
                         __dp4a(k.a, k.b, k.c),
                         (unsigned)__dp2a_lo(sa, sb, sc),
                         (unsigned)__dp2a_hi(sa, sb, sc),
                         __dp2a_lo(k.a, k.b, k.c),
                         __dp2a_hi(k.a, k.b, k.c),
                         __fns(k.a, k.b % 32, (int)(k.c % 9) - 4),
                         (unsigned long long)__mul64hi(la, lb),
                         __umul64hi((unsigned long long)la, (unsigned long long)lb),
                         __usad(k.a, k.b, k.c),
                         __sad(sa, sb, k.c),
                         (unsigned)__clzll(la),
                         (unsigned)__ffsll(lb),
                         (unsigned)__popcll((unsigned long long)la),
                         __brevll((unsigned long long)la)}};
    }
};

// The same from their documented definitions, in wide arithmetic.
int_outs integer_reference(const int_fixture& k) {
    int_outs r{};
    const long long sa = (int)k.a, sb = (int)k.b, sc = (int)k.c;
    const unsigned long long pair = ((unsigned long long)k.b << 32) | k.a;
    unsigned bp = 0;
    for (int n = 0; n < 4; ++n) {
        const unsigned sel = (k.c >> (4 * n)) & 7u;
        bp |= (unsigned)((pair >> (8 * sel)) & 0xFF) << (8 * n);
    }
    r.v[0] = bp;
    const unsigned sh = k.c & 31u, shc = k.c > 32u ? 32u : k.c;
    const unsigned __int128 wide = (unsigned __int128)pair;
    r.v[1] = (unsigned)((wide << sh) >> 32);
    r.v[2] = (unsigned)((wide << shc) >> 32);
    r.v[3] = (unsigned)(wide >> sh);
    r.v[4] = (unsigned)(wide >> shc);
    r.v[5] = (unsigned)(int)std::floor((sa + sb) / 2.0);
    r.v[6] = (unsigned)(int)std::floor((sa + sb + 1) / 2.0);
    r.v[7] = (unsigned)(((unsigned long long)k.a + k.b) / 2);
    r.v[8] = (unsigned)(((unsigned long long)k.a + k.b + 1) / 2);
    long long d4 = sc, d4u = k.c, lo = sc, hi = sc, lou = k.c, hiu = k.c;
    for (int n = 0; n < 4; ++n) {
        d4 += (long long)(std::int8_t)(k.a >> (8 * n)) * (std::int8_t)(k.b >> (8 * n));
        d4u += (long long)((k.a >> (8 * n)) & 0xFF) * ((k.b >> (8 * n)) & 0xFF);
    }
    for (int n = 0; n < 2; ++n) {
        const long long ha = (std::int16_t)(k.a >> (16 * n)), hau = (k.a >> (16 * n)) & 0xFFFF;
        lo += ha * (std::int8_t)(k.b >> (8 * n));
        hi += ha * (std::int8_t)(k.b >> (16 + 8 * n));
        lou += hau * ((k.b >> (8 * n)) & 0xFF);
        hiu += hau * ((k.b >> (16 + 8 * n)) & 0xFF);
    }
    r.v[9] = (unsigned)d4;
    r.v[10] = (unsigned)d4u;
    r.v[11] = (unsigned)lo;
    r.v[12] = (unsigned)hi;
    r.v[13] = (unsigned)lou;
    r.v[14] = (unsigned)hiu;
    {  // __fns: walk the set bits from base in the offset's direction
        const int base = (int)(k.b % 32), offset = (int)(k.c % 9) - 4;
        unsigned found = 0xFFFFFFFFu;
        if (offset == 0) {
            if ((k.a >> base) & 1u) found = (unsigned)base;
        } else {
            int count = 0;
            for (int p = base; p >= 0 && p<32; p += offset> 0 ? 1 : -1)
                if (((k.a >> p) & 1u) && ++count == std::abs(offset)) {
                    found = (unsigned)p;
                    break;
                }
        }
        r.v[15] = found;
    }
    const long long la = (long long)pair, lb = (long long)(((unsigned long long)k.c << 32) | k.a);
    r.v[16] = (unsigned long long)(long long)(((__int128)la * lb) >> 64);
    r.v[17] =
        (unsigned long long)(((unsigned __int128)(unsigned long long)la * (unsigned long long)lb) >>
                             64);
    r.v[18] = (unsigned)(std::llabs((long long)k.a - (long long)k.b) + k.c);
    r.v[19] = (unsigned)(std::llabs(sa - sb) + k.c);
    int clz = 64;
    for (int p = 63; p >= 0; --p)
        if (((unsigned long long)la >> p) & 1u) {
            clz = 63 - p;
            break;
        }
    r.v[20] = (unsigned)clz;
    int ffs = 0;
    for (int p = 0; p < 64; ++p)
        if (((unsigned long long)lb >> p) & 1u) {
            ffs = p + 1;
            break;
        }
    r.v[21] = (unsigned)ffs;
    int pop = 0;
    unsigned long long rev = 0;
    for (int p = 0; p < 64; ++p) {
        pop += ((unsigned long long)la >> p) & 1u;
        rev |= (((unsigned long long)la >> p) & 1u) << (63 - p);
    }
    r.v[22] = (unsigned)pop;
    r.v[23] = rev;
    return r;
}

std::vector<int_fixture> integer_inputs() {
    std::vector<int_fixture> v = {
        {0, 0, 0},
        {0x7FFFFFFFu, 0x7FFFFFFFu, 0},  // averages without overflow
        {0x80000000u, 0x80000000u, 32},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 33},  // shifts past 32 clamp (c forms) or wrap
        {0x80000000u, 0x7FFFFFFFu, 31},
        {0x12345678u, 0x9ABCDEF0u, 0x3210u},  // byte_perm: the identity
        {0x12345678u, 0x9ABCDEF0u, 0x7654u},
        {0x12345678u, 0x9ABCDEF0u, 0x0123u},
        {0x12345678u, 0x9ABCDEF0u, 0xFEDCBA98u},  // selector bits above 3 ignored
        {0x80808080u, 0x80808080u, 0x7FFFFFFFu},  // dp4a: 4 * (-128)^2 with wrap
        {0xFFFF8000u, 0x7F80FF01u, 5},
        {0x0F0F0F0Fu, 3, 4},  // fns forward and back
        {0x0F0F0F0Fu, 31, 0},
        {0x80000001u, 31, 8},
        {0u, 5, 7},
    };
    std::mt19937 rng(42);
    for (int i = 0; i < 300; ++i) v.push_back({(unsigned)rng(), (unsigned)rng(), (unsigned)rng()});
    for (int i = 0; i < 100; ++i)
        v.push_back({(unsigned)rng(), (unsigned)rng() % 40, (unsigned)rng() % 40});
    return v;
}

TEST(CpuMath, IntegerIntrinsicsMatchTheirDefinitions) {
    const std::vector<int_fixture> in = integer_inputs();
    const std::vector<int_outs> got = on_device(eval_integer{}, in);
    int failures = 0;
    for (std::size_t i = 0; i < in.size() && failures < 20; ++i) {
        const int_outs want = integer_reference(in[i]);
        for (int k = 0; k < int_outputs; ++k) {
            if (got[i].v[k] != want.v[k]) ++failures;
            EXPECT_EQ(got[i].v[k], want.v[k])
                << "intrinsic #" << k << std::hex << " on (0x" << in[i].a << ", 0x" << in[i].b
                << ", 0x" << in[i].c << ")";
        }
    }
}

// A few values worked out by hand, so that the reference itself is pinned down.
TEST(CpuMath, IntegerIntrinsicsKnownValues) {
    // __fns(mask, base, offset) with offset = c % 9 - 4: the base bit counts as the first.
    const std::vector<int_fixture> in = {{0x12345678u, 0x9ABCDEF0u, 0x7654u},
                                         {0xAAAAAAAAu, 3, 5},  // offset 1
                                         {0xAAAAAAAAu, 3, 3},  // offset -1
                                         {0xAAAAAAAAu, 2, 5},
                                         {0xAAAAAAAAu, 2, 3},
                                         {0x80808080u, 0x80808080u, 0x7FFFFFFFu},
                                         {0xFFFFFFFFu, 0x00000001u, 0}};
    const std::vector<int_outs> got = on_device(eval_integer{}, in);
    EXPECT_EQ(got[0].v[0], 0x9ABCDEF0u);  // bytes 7..4: the high word
    EXPECT_EQ(got[1].v[15], 3u);
    EXPECT_EQ(got[2].v[15], 3u);
    EXPECT_EQ(got[3].v[15], 3u);
    EXPECT_EQ(got[4].v[15], 1u);
    EXPECT_EQ(got[5].v[9], 0x8000FFFFu);  // 4 * (-128)^2 added to INT_MAX wraps
    EXPECT_EQ(got[6].v[5], 0u);           // __hadd(-1, 1)
    EXPECT_EQ(got[6].v[6], 0u);           // __rhadd(-1, 1) = (0 + 1) >> 1
    EXPECT_EQ(got[6].v[7], 0x80000000u);  // __uhadd(0xFFFFFFFF, 1)
}

// -- SIMD intrinsics --

#define ORVCU_SIMD_BINARIES(X)                                                                     \
    X(vadd)                                                                                        \
    X(vsub)                                                                                        \
    X(vaddss)                                                                                      \
    X(vsubss)                                                                                      \
    X(vaddus)                                                                                      \
    X(vsubus)                                                                                      \
    X(vabsdiffs)                                                                                   \
    X(vabsdiffu)                                                                                   \
    X(vavgs)                                                                                       \
    X(vavgu) X(vhaddu) X(vmaxs) X(vmaxu) X(vmins) X(vminu) X(vcmpeq) X(vcmpne) X(vcmpges)          \
        X(vcmpgts) X(vcmples) X(vcmplts) X(vcmpgeu) X(vcmpgtu) X(vcmpleu) X(vcmpltu) X(vseteq)     \
            X(vsetne) X(vsetges) X(vsetgts) X(vsetles) X(vsetlts) X(vsetgeu) X(vsetgtu) X(vsetleu) \
                X(vsetltu) X(vsads) X(vsadu)
#define ORVCU_SIMD_UNARIES(X) X(vabs) X(vabsss) X(vneg) X(vnegss)
enum simd_id {
#define X(n) n##_id,
    ORVCU_SIMD_BINARIES(X) ORVCU_SIMD_UNARIES(X)
#undef X
        simd_count
};
const char* const simd_names[] = {
#define X(n) #n,
    ORVCU_SIMD_BINARIES(X) ORVCU_SIMD_UNARIES(X)
#undef X
};
struct simd_outs {
    unsigned v2[simd_count], v4[simd_count];
};
struct eval_simd {
    ORVCU_DEVICE simd_outs operator()(const int_fixture& k) const {
        simd_outs o{};
        const unsigned a = k.a, b = k.b;
#define X(n)                       \
    o.v2[n##_id] = __##n##2(a, b); \
    o.v4[n##_id] = __##n##4(a, b);
        ORVCU_SIMD_BINARIES(X)
#undef X
#define X(n)                    \
    o.v2[n##_id] = __##n##2(a); \
    o.v4[n##_id] = __##n##4(a);
        ORVCU_SIMD_UNARIES(X)
#undef X
        return o;
    }
};

// Lane by lane from the documented definitions: s and u are the lanes read as signed and
// unsigned; the result is cut to the lane's width (except the sums of absolute differences).
unsigned simd_reference(int id, int width, unsigned a, unsigned b) {
    const int lanes = 32 / width;
    const long long smax = (1LL << (width - 1)) - 1, smin = -(1LL << (width - 1));
    const long long umax = (1LL << width) - 1;
    auto clamp = [](long long v, long long lo, long long hi) {
        return v < lo ? lo : v > hi ? hi : v;
    };
    unsigned r = 0;
    long long sad = 0;
    for (int i = 0; i < lanes; ++i) {
        const unsigned long long ua = (a >> (width * i)) & umax, ub = (b >> (width * i)) & umax;
        const long long sa =
            ua > (unsigned long long)smax ? (long long)ua - (umax + 1) : (long long)ua;
        const long long sb =
            ub > (unsigned long long)smax ? (long long)ub - (umax + 1) : (long long)ub;
        const long long u_a = (long long)ua, u_b = (long long)ub;
        long long v = 0;
        switch (id) {
            case vadd_id:
                v = u_a + u_b;
                break;
            case vsub_id:
                v = u_a - u_b;
                break;
            case vaddss_id:
                v = clamp(sa + sb, smin, smax);
                break;
            case vsubss_id:
                v = clamp(sa - sb, smin, smax);
                break;
            case vaddus_id:
                v = clamp(u_a + u_b, 0, umax);
                break;
            case vsubus_id:
                v = clamp(u_a - u_b, 0, umax);
                break;
            case vabsdiffs_id:
                v = std::llabs(sa - sb);
                break;
            case vabsdiffu_id:
                v = std::llabs(u_a - u_b);
                break;
            case vavgs_id: {  // rounded half away from zero
                const long long s = sa + sb;
                v = s >= 0 ? (s + 1) / 2 : -((-s + 1) / 2);
                break;
            }
            case vavgu_id:
                v = (u_a + u_b + 1) / 2;
                break;
            case vhaddu_id:
                v = (u_a + u_b) / 2;
                break;
            case vmaxs_id:
                v = std::max(sa, sb);
                break;
            case vmaxu_id:
                v = std::max(u_a, u_b);
                break;
            case vmins_id:
                v = std::min(sa, sb);
                break;
            case vminu_id:
                v = std::min(u_a, u_b);
                break;
            case vcmpeq_id:
                v = u_a == u_b ? -1 : 0;
                break;
            case vcmpne_id:
                v = u_a != u_b ? -1 : 0;
                break;
            case vcmpges_id:
                v = sa >= sb ? -1 : 0;
                break;
            case vcmpgts_id:
                v = sa > sb ? -1 : 0;
                break;
            case vcmples_id:
                v = sa <= sb ? -1 : 0;
                break;
            case vcmplts_id:
                v = sa < sb ? -1 : 0;
                break;
            case vcmpgeu_id:
                v = u_a >= u_b ? -1 : 0;
                break;
            case vcmpgtu_id:
                v = u_a > u_b ? -1 : 0;
                break;
            case vcmpleu_id:
                v = u_a <= u_b ? -1 : 0;
                break;
            case vcmpltu_id:
                v = u_a < u_b ? -1 : 0;
                break;
            case vseteq_id:
                v = u_a == u_b;
                break;
            case vsetne_id:
                v = u_a != u_b;
                break;
            case vsetges_id:
                v = sa >= sb;
                break;
            case vsetgts_id:
                v = sa > sb;
                break;
            case vsetles_id:
                v = sa <= sb;
                break;
            case vsetlts_id:
                v = sa < sb;
                break;
            case vsetgeu_id:
                v = u_a >= u_b;
                break;
            case vsetgtu_id:
                v = u_a > u_b;
                break;
            case vsetleu_id:
                v = u_a <= u_b;
                break;
            case vsetltu_id:
                v = u_a < u_b;
                break;
            case vsads_id:
                sad += std::llabs(sa - sb);
                break;
            case vsadu_id:
                sad += std::llabs(u_a - u_b);
                break;
            case vabs_id:
                v = std::llabs(sa);
                break;  // wraps at the most negative lane
            case vabsss_id:
                v = clamp(std::llabs(sa), smin, smax);
                break;
            case vneg_id:
                v = -sa;
                break;
            case vnegss_id:
                v = clamp(-sa, smin, smax);
                break;
        }
        r |= (unsigned)((unsigned long long)v & umax) << (width * i);
    }
    return id == vsads_id || id == vsadu_id ? (unsigned)sad : r;
}

std::vector<int_fixture> simd_inputs() {
    // Every lane pattern of interest: 0, 1, the signed and unsigned extremes and their
    // neighbours, against each other, and random words.
    const unsigned edges16[] = {0x0000, 0x0001, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0x7FFE, 0x00FF};
    const unsigned edges8[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF, 0x7E, 0x40};
    std::vector<int_fixture> v;
    for (unsigned x : edges16)
        for (unsigned y : edges16) v.push_back({x | (y << 16), y | (x << 16), 0});
    for (unsigned x : edges8)
        for (unsigned y : edges8)
            v.push_back(
                {x | (y << 8) | (x << 16) | (y << 24), y | (y << 8) | (x << 16) | (x << 24), 0});
    std::mt19937 rng(3);
    for (int i = 0; i < 500; ++i) v.push_back({(unsigned)rng(), (unsigned)rng(), (unsigned)rng()});
    return v;
}

TEST(CpuMath, SimdIntrinsicsMatchALaneByLaneReference) {
    const std::vector<int_fixture> in = simd_inputs();
    const std::vector<simd_outs> got = on_device(eval_simd{}, in);
    int failures = 0;
    for (std::size_t i = 0; i < in.size() && failures < 20; ++i) {
        for (int id = 0; id < simd_count; ++id) {
            const unsigned w2 = simd_reference(id, 16, in[i].a, in[i].b);
            const unsigned w4 = simd_reference(id, 8, in[i].a, in[i].b);
            if (got[i].v2[id] != w2 || got[i].v4[id] != w4) ++failures;
            EXPECT_EQ(got[i].v2[id], w2) << "__" << simd_names[id] << "2" << std::hex << "(0x"
                                         << in[i].a << ", 0x" << in[i].b << ")";
            EXPECT_EQ(got[i].v4[id], w4) << "__" << simd_names[id] << "4" << std::hex << "(0x"
                                         << in[i].a << ", 0x" << in[i].b << ")";
        }
    }
}

// Lanes worked out by hand: a wrap, the saturations, the two roundings of the averages.
TEST(CpuMath, SimdIntrinsicsKnownValues) {
    const std::vector<int_fixture> in = {{0x7FFF8000u, 0x00018000u, 0},
                                         {0x80FF0103u, 0x80FF01FEu, 0}};
    const std::vector<simd_outs> got = on_device(eval_simd{}, in);
    EXPECT_EQ(got[0].v2[vadd_id], 0x80000000u);    // 0x7FFF + 1 wraps; 0x8000 * 2 wraps
    EXPECT_EQ(got[0].v2[vaddss_id], 0x7FFF8000u);  // saturates up and down
    EXPECT_EQ(got[0].v2[vaddus_id], 0x8000FFFFu);
    EXPECT_EQ(got[0].v2[vabsss_id], 0x7FFF7FFFu);  // |-32768| saturates to 32767
    EXPECT_EQ(got[0].v2[vabs_id], 0x7FFF8000u);    // and wraps without saturation
    EXPECT_EQ(got[0].v2[vnegss_id], 0x80017FFFu);
    EXPECT_EQ(got[1].v4[vavgs_id], 0x80FF0101u);    // (3 + -2) / 2 = 0.5 rounds away to 1
    EXPECT_EQ(got[1].v4[vavgu_id], 0x80FF0181u);    // (3 + 254 + 1) / 2 = 129
    EXPECT_EQ(got[1].v4[vhaddu_id], 0x80FF0180u);   // truncated: 128
    EXPECT_EQ(got[1].v4[vcmpgts_id], 0x000000FFu);  // 3 > -2 signed
    EXPECT_EQ(got[1].v4[vsetltu_id], 0x00000001u);  // 3 < 254 unsigned
    EXPECT_EQ(got[1].v4[vsads_id], 5u);
    EXPECT_EQ(got[1].v4[vsadu_id], 251u);
}

// -- Three-operand max and min --
constexpr int dpx_outputs = 37;  // 36 results, then the 12 predicates as bits
struct dpx_outs {
    unsigned v[dpx_outputs];
};
struct eval_dpx {
    ORVCU_DEVICE dpx_outs operator()(const int_fixture& k) const {
        const unsigned a = k.a, b = k.b, c = k.c;
        const int sa = (int)a, sb = (int)b, sc = (int)c;
        bool p[12];
        dpx_outs o{{(unsigned)__vimax3_s32(sa, sb, sc),
                    __vimax3_u32(a, b, c),
                    (unsigned)__vimin3_s32(sa, sb, sc),
                    __vimin3_u32(a, b, c),
                    __vimax3_s16x2(a, b, c),
                    __vimax3_u16x2(a, b, c),
                    __vimin3_s16x2(a, b, c),
                    __vimin3_u16x2(a, b, c),
                    (unsigned)__vimax3_s32_relu(sa, sb, sc),
                    __vimax3_s16x2_relu(a, b, c),
                    (unsigned)__vimin3_s32_relu(sa, sb, sc),
                    __vimin3_s16x2_relu(a, b, c),
                    (unsigned)__viaddmax_s32(sa, sb, sc),
                    __viaddmax_u32(a, b, c),
                    __viaddmax_s16x2(a, b, c),
                    __viaddmax_u16x2(a, b, c),
                    (unsigned)__viaddmax_s32_relu(sa, sb, sc),
                    __viaddmax_s16x2_relu(a, b, c),
                    (unsigned)__viaddmin_s32(sa, sb, sc),
                    __viaddmin_u32(a, b, c),
                    __viaddmin_s16x2(a, b, c),
                    __viaddmin_u16x2(a, b, c),
                    (unsigned)__viaddmin_s32_relu(sa, sb, sc),
                    __viaddmin_s16x2_relu(a, b, c),
                    (unsigned)__vimax_s32_relu(sa, sb),
                    __vimax_s16x2_relu(a, b),
                    (unsigned)__vimin_s32_relu(sa, sb),
                    __vimin_s16x2_relu(a, b),
                    (unsigned)__vibmax_s32(sa, sb, &p[0]),
                    __vibmax_u32(a, b, &p[1]),
                    (unsigned)__vibmin_s32(sa, sb, &p[2]),
                    __vibmin_u32(a, b, &p[3]),
                    __vibmax_s16x2(a, b, &p[4], &p[5]),
                    __vibmax_u16x2(a, b, &p[6], &p[7]),
                    __vibmin_s16x2(a, b, &p[8], &p[9]),
                    __vibmin_u16x2(a, b, &p[10], &p[11]),
                    0}};
        for (int i = 0; i < 12; ++i) o.v[36] |= (p[i] ? 1u : 0u) << i;
        return o;
    }
};

// One 32-bit lane or two 16-bit lanes; sums wrap to the lane width before the comparison.
dpx_outs dpx_reference(const int_fixture& k) {
    dpx_outs o{};
    auto lanes = [&](int width, bool is_signed, auto f) {
        unsigned r = 0;
        for (int i = 0; i < 32 / width; ++i) {
            const unsigned long long mask = (1ULL << width) - 1;
            auto get = [&](unsigned w) {
                const unsigned long long u = (w >> (width * i)) & mask;
                return is_signed && (u >> (width - 1)) ? (long long)u - (long long)(mask + 1)
                                                       : (long long)u;
            };
            auto wrap = [&](long long v) {
                const unsigned long long u = (unsigned long long)v & mask;
                return is_signed && (u >> (width - 1)) ? (long long)u - (long long)(mask + 1)
                                                       : (long long)u;
            };
            r |= (unsigned)((unsigned long long)f(get(k.a), get(k.b), get(k.c), wrap) & mask)
                 << (width * i);
        }
        return r;
    };
    auto max3 = [](long long x, long long y, long long z, auto) { return std::max({x, y, z}); };
    auto min3 = [](long long x, long long y, long long z, auto) { return std::min({x, y, z}); };
    auto max3r = [](long long x, long long y, long long z, auto) {
        return std::max({x, y, z, 0LL});
    };
    auto min3r = [](long long x, long long y, long long z, auto) {
        return std::max(std::min({x, y, z}), 0LL);
    };
    auto addmax = [](long long x, long long y, long long z, auto w) {
        return std::max(w(x + y), z);
    };
    auto addmin = [](long long x, long long y, long long z, auto w) {
        return std::min(w(x + y), z);
    };
    auto addmaxr = [](long long x, long long y, long long z, auto w) {
        return std::max({w(x + y), z, 0LL});
    };
    auto addminr = [](long long x, long long y, long long z, auto w) {
        return std::max(std::min(w(x + y), z), 0LL);
    };
    auto max2r = [](long long x, long long y, long long, auto) { return std::max({x, y, 0LL}); };
    auto min2r = [](long long x, long long y, long long, auto) {
        return std::max(std::min(x, y), 0LL);
    };
    auto max2 = [](long long x, long long y, long long, auto) { return std::max(x, y); };
    auto min2 = [](long long x, long long y, long long, auto) { return std::min(x, y); };
    const unsigned r[36] = {
        lanes(32, true, max3),    lanes(32, false, max3),   lanes(32, true, min3),
        lanes(32, false, min3),   lanes(16, true, max3),    lanes(16, false, max3),
        lanes(16, true, min3),    lanes(16, false, min3),   lanes(32, true, max3r),
        lanes(16, true, max3r),   lanes(32, true, min3r),   lanes(16, true, min3r),
        lanes(32, true, addmax),  lanes(32, false, addmax), lanes(16, true, addmax),
        lanes(16, false, addmax), lanes(32, true, addmaxr), lanes(16, true, addmaxr),
        lanes(32, true, addmin),  lanes(32, false, addmin), lanes(16, true, addmin),
        lanes(16, false, addmin), lanes(32, true, addminr), lanes(16, true, addminr),
        lanes(32, true, max2r),   lanes(16, true, max2r),   lanes(32, true, min2r),
        lanes(16, true, min2r),   lanes(32, true, max2),    lanes(32, false, max2),
        lanes(32, true, min2),    lanes(32, false, min2),   lanes(16, true, max2),
        lanes(16, false, max2),   lanes(16, true, min2),    lanes(16, false, min2)};
    for (int i = 0; i < 36; ++i) o.v[i] = r[i];
    // The predicates: a chosen (a >= b for max, a <= b for min), high lane before low.
    const int sa = (int)k.a, sb = (int)k.b;
    const short ha = (short)(k.a >> 16), hb = (short)(k.b >> 16), la = (short)k.a, lb = (short)k.b;
    const unsigned uha = k.a >> 16, uhb = k.b >> 16, ula = k.a & 0xFFFF, ulb = k.b & 0xFFFF;
    // An int array: GCC 12 with -fsanitize=undefined miscompiles the same initialiser as bool[].
    const int p[12] = {sa >= sb,   k.a >= k.b, sa <= sb, k.a <= k.b, ha >= hb,   la >= lb,
                       uha >= uhb, ula >= ulb, ha <= hb, la <= lb,   uha <= uhb, ula <= ulb};
    for (int i = 0; i < 12; ++i) o.v[36] |= (unsigned)p[i] << i;
    return o;
}

TEST(CpuMath, ThreeOperandMaxMinMatchALaneByLaneReference) {
    std::vector<int_fixture> in = simd_inputs();
    for (unsigned x : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0u, 1u, 0x7FFF8000u, 0x80007FFFu})
        for (unsigned y : {0x7FFFFFFFu, 1u, 0x80000000u, 0x00010001u}) in.push_back({x, y, x ^ y});
    const std::vector<dpx_outs> got = on_device(eval_dpx{}, in);
    int failures = 0;
    for (std::size_t i = 0; i < in.size() && failures < 20; ++i) {
        const dpx_outs want = dpx_reference(in[i]);
        for (int k = 0; k < dpx_outputs; ++k) {
            if (got[i].v[k] != want.v[k]) ++failures;
            EXPECT_EQ(got[i].v[k], want.v[k]) << "result #" << k << std::hex << " on (0x" << in[i].a
                                              << ", 0x" << in[i].b << ", 0x" << in[i].c << ")";
        }
    }
}

// -- min and max --
// Mixed signedness compares as unsigned (as C++ converts), the named forms take their types,
// and a float with a double compares as double.
__global__ void minmax_kernel(unsigned long long* u, double* d) {
    u[0] = max(-1, 1u);
    u[1] = min(-1, 1u);
    u[2] = max(2u, -3);
    u[3] = min(-1L, 5UL);
    u[4] = max(5UL, -1L);
    u[5] = min(-1LL, 2ULL);
    u[6] = max(2ULL, -1LL);
    u[7] = umin(3u, 0xFFFFFFFFu);
    u[8] = umax(3u, 0xFFFFFFFFu);
    u[9] = (unsigned long long)llmin(-5LL, 4LL);
    u[10] = (unsigned long long)llmax(-5LL, 4LL);
    u[11] = ullmin(1ULL << 63, 7ULL);
    u[12] = ullmax(1ULL << 63, 7ULL);
    u[13] = (unsigned long long)max(-4, 3);
    d[0] = max(1.5f, 2.25);
    d[1] = min(1.5, 0.25f);
    d[2] = max(NAN, 1.0f);
    d[3] = min(0.1f, 0.1);  // (double)0.1f > 0.1
}

TEST(CpuMath, MinMaxOverloadsForMixedTypes) {
    orvtest::device_vector<unsigned long long> du(14);
    orvtest::device_vector<double> dd(4);
    orvcuda::launch(minmax_kernel, 1, 1, du.get(), dd.get());
    EXPECT_EQ(du.download(), (std::vector<unsigned long long>{
                                 0xFFFFFFFFu, 1u, 0xFFFFFFFDu, 5u, ULONG_MAX, 2u, ULLONG_MAX, 3u,
                                 0xFFFFFFFFu, (unsigned long long)-5LL, 4u, 7u, 1ULL << 63, 3u}));
    EXPECT_EQ(dd.download(), (std::vector<double>{2.25, 0.25, 1.0, 0.1}));
    // The library's own NaN-aware forms stay reachable by their qualified names.
    EXPECT_EQ(orvcuda::max(1.0, 2.0), 2.0);
    EXPECT_EQ(orvcuda::min(3, 2), 2);
}

}  // namespace
