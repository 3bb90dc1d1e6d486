// The frame: shared constants with their exact bits, and the error trap.
#include "test_support.hpp"

#include <cmath>
#include <cstring>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace orvcuda;

namespace {
template <class T, class U>
U bits(T v) {
    U u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// The constants as device code sees them.
ORVCU_KERNEL void constants_kf(double* d, float* f, int* i) {
    d[0] = orvcuda::pi;
    d[1] = orvcuda::nan;
    d[2] = orvcuda::inf;
    f[0] = orvcuda::pif;
    f[1] = orvcuda::fnan;
    f[2] = orvcuda::finf;
    i[0] = orvcu_defnblocks;
    i[1] = orvcu_defnthreads;
    i[2] = orvcu_defcputhreads;
}
}  // namespace

TEST(Frame, ConstantsHaveTheirExactBitsOnHostAndDevice) {
    orvtest::device_vector<double> d(3);
    orvtest::device_vector<float> f(3);
    orvtest::device_vector<int> i(3);
    launch(constants_kf, 1, 1, d.get(), f.get(), i.get());
    const std::vector<double> dd = d.download();
    const std::vector<float> ff = f.download();
    const double host_d[] = {orvcuda::pi, orvcuda::nan, orvcuda::inf};
    const float host_f[] = {orvcuda::pif, orvcuda::fnan, orvcuda::finf};
    const std::uint64_t want_d[] = {0x400921FB54442D19ull, 0x7FF8000000000000ull,
                                    0x7FF0000000000000ull};
    const std::uint32_t want_f[] = {0x40490FDBu, 0x7FC00000u, 0x7F800000u};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ((bits<double, std::uint64_t>(host_d[k])), want_d[k]);
        EXPECT_EQ((bits<double, std::uint64_t>(dd[k])), want_d[k]);
        EXPECT_EQ((bits<float, std::uint32_t>(host_f[k])), want_f[k]);
        EXPECT_EQ((bits<float, std::uint32_t>(ff[k])), want_f[k]);
    }
    EXPECT_EQ(i.download(), (std::vector<int>{256, 512, 8}));
}

namespace {
// Device copies taken by address and by const reference, as a caller's kernel may take them.
ORVCU_KERNEL void constants_by_reference_kf(double* d, float* f) {
    const double* p = &orvcuda::pi;
    d[0] = *p;
    d[1] = orvcuda::mod(7.0, orvcuda::pi);
    const float& big = orvcuda::finf;
    f[0] = orvcuda::min(2.0f, big);
    f[1] = orvcuda::max(2.0f, orvcuda::finf);
}
}  // namespace

TEST(Frame, DeviceCopiesOfTheConstants) {
    static_assert(orvcuda::orvcu_defnblocks * orvcuda::orvcu_defnthreads == 131072,
                  "host copies stay constant expressions");
    orvtest::device_vector<double> d(2);
    orvtest::device_vector<float> f(2);
    launch(constants_by_reference_kf, 1, 1, d.get(), f.get());
    const std::vector<double> dd = d.download();
    EXPECT_EQ((bits<double, std::uint64_t>(dd[0])), 0x400921FB54442D19ull);
    EXPECT_EQ(dd[1], std::fmod(7.0, orvcuda::pi));
    EXPECT_EQ(f.download(), (std::vector<float>{2.0f, orvcuda::finf}));
    double pi_back = 0;
    int blocks_back = 0;
    EXPECT_EQ(cudaMemcpyFromSymbol(&pi_back, orvcuda::pi, sizeof pi_back), cudaSuccess);
    EXPECT_EQ(cudaMemcpyFromSymbol(&blocks_back, orvcuda::orvcu_defnblocks, sizeof(int)),
              cudaSuccess);
    EXPECT_EQ((bits<double, std::uint64_t>(pi_back)), 0x400921FB54442D19ull);
    EXPECT_EQ(blocks_back, 256);
}

TEST(Frame, ConstantsBehaveAsTheirValues) {
    EXPECT_NE(orvcuda::pi, M_PI);  // one unit in the last place above
    EXPECT_EQ(std::nextafter(M_PI, 4.0), orvcuda::pi);
    EXPECT_EQ(orvcuda::pif, (float)M_PI);
    EXPECT_FALSE(orvcuda::nan == orvcuda::nan);
    EXPECT_FALSE(orvcuda::fnan == orvcuda::fnan);
    EXPECT_GT(orvcuda::inf, std::numeric_limits<double>::max());
    EXPECT_GT(orvcuda::finf, std::numeric_limits<float>::max());
}

TEST(Frame, ErrorTrapReportsOncePerPendingError) {
    cudaGetLastError();
    std::string out = orvtest::capture_stdout([] { EXPECT_EQ(cuda_errortrap("quiet"), 0); });
    EXPECT_EQ(out, "");
    cudaSetDevice(-7);
    out = orvtest::capture_stdout([] {
        EXPECT_EQ(cuda_errortrap("curarray_push cuda error:"), 1);
        EXPECT_EQ(cuda_errortrap("again"), 0);
    });
    EXPECT_EQ(out, std::string("curarray_push cuda error: :") +
                       cudaGetErrorString(cudaErrorInvalidDevice) + "\n");
}

TEST(Frame, ErrorTrapDoesNotConsumeAnotherThreadsError) {
    cudaSetDevice(-7);
    int other = -1;
    std::string out;
    std::thread t([&] { out = orvtest::capture_stdout([&] { other = cuda_errortrap("x"); }); });
    t.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

#if defined(ORVCU_BACKEND_CPU)
// Every line the library prints is in the stream before the call returns: a child with its
// output redirected to a file (fully buffered) prints, then dies without flushing anything.
TEST(Frame, PrintedLinesSurviveACrashRightAfter) {
    char path[] = "/tmp/rozizade3_flushXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fd, 1);
        cudaFree((void*)16);  // not an allocation: an error to trap
        cuda_errortrap("trapped");
        orvcuda::cpurt::fail_nth_copy(1);
        float* d = nullptr;
        cudaMalloc(&d, 4 * sizeof(float));
        dbuff_sum(d, 4);
        test_orvcumath1();
        _exit(0);  // no stdio flush at exit
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string got(4096, '\0');
    got.resize((std::size_t)pread(fd, &got[0], got.size(), 0));
    close(fd);
    unlink(path);
    const std::string invalid = cudaGetErrorString(cudaErrorInvalidValue);
    EXPECT_EQ(got, "trapped :" + invalid + "\norvcu::dbuff_sum error: " + invalid +
                       "\npi = 3.1415926535897936\n");
}
#endif  // ORVCU_BACKEND_CPU
