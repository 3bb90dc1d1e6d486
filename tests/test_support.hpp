// Helpers shared by the test suites: captured standard output and device buffers.
#pragma once

#include <rozizade3.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <regex.h>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

namespace orvtest {

// Runs f and returns what it printed on standard output.
template <class F>
std::string capture_stdout(F&& f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// `s` as a POSIX extended regular expression that matches it literally (the form death tests use).
inline std::string regex_quoted(const std::string& s) {
    std::string r;
    for (char ch : s) {
        if (std::strchr(".[]{}()\\*+?^$|", ch) != nullptr) r += '\\';
        r += ch;
    }
    return r;
}

// Whether the whole of `text` matches the POSIX extended regular expression `pattern`.
inline bool matches_whole(const std::string& text, const std::string& pattern) {
    regex_t re;
    if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool hit = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return hit;
}

// A device buffer owned by a test.
template <class T>
class device_vector {
  public:
    explicit device_vector(std::size_t n) : n_(n) {
        EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&p_), n * sizeof(T)), cudaSuccess);
    }
    explicit device_vector(const std::vector<T>& v) : device_vector(v.size()) { upload(v); }
    ~device_vector() { cudaFree(p_); }
    device_vector(const device_vector&) = delete;
    device_vector& operator=(const device_vector&) = delete;

    T* get() const { return p_; }
    int size() const { return (int)n_; }
    void upload(const std::vector<T>& v) {
        ASSERT_EQ(v.size(), n_);
        ASSERT_EQ(cudaMemcpy(p_, v.data(), n_ * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
    std::vector<T> download() const {
        std::vector<T> v(n_);
        EXPECT_EQ(cudaMemcpy(v.data(), p_, n_ * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
        return v;
    }

  private:
    T* p_ = nullptr;
    std::size_t n_;
};

// The bits of a value of up to 8 bytes, zero-extended: what a table compares bit for bit.
template <class T>
ORVCU_HOST_DEVICE inline unsigned long long bits_of(T v) {
    static_assert(sizeof(T) <= 8, "up to 8 bytes");
    unsigned long long b = 0;
    memcpy(&b, &v, sizeof v);
    return b;
}

// A well-mixed 32-bit hash: reproducible inputs for the tables.
inline std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    return x ^ (x >> 16);
}

// -- One table, two runs: in host code and inside a kernel --

template <class F, class In, class Out>
ORVCU_KERNEL void apply_kf(F f, const In* in, Out* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = f(in[i]);
}

// f applied to every input on the host and inside a kernel launched through orvcuda::launch;
// f is a functor whose call operator is ORVCU_HOST_DEVICE.
template <class F, class In>
auto host_and_device(F f, const std::vector<In>& in) {
    using Out = std::decay_t<decltype(f(in[0]))>;
    std::pair<std::vector<Out>, std::vector<Out>> r;
    for (const In& x : in) r.first.push_back(f(x));
    const int n = (int)in.size();
    device_vector<In> din(in);
    device_vector<Out> dout(in.size());
    orvcuda::launch(apply_kf<F, In, Out>, (n + 63) / 64, 64, f, (const In*)din.get(), dout.get(),
                    n);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    r.second = dout.download();
    return r;
}

// Exact equality that also sees the sign of zero; any NaN equals any NaN.
template <class T>
bool same(T a, T b) {
    if (a != a && b != b) return true;
    return a == b && std::signbit(a) == std::signbit(b);
}

// Within tol (0: same()).
template <class T>
bool close(T got, T want, T tol) {
    if (tol == T(0)) return same(got, want);
    return std::fabs(got - want) <= tol;
}

// Live device allocations of the CPU runtime (0 where the real runtime does not count them).
inline std::size_t live_allocations() {
#if defined(ORVCU_BACKEND_CPU)
    return orvcuda::cpurt::live_allocations();
#else
    return 0;
#endif
}

#if defined(ORVCU_BACKEND_CPU)
// Sets an environment variable and reconfigures the CPU runtime for the scope's life; what
// the reconfiguration printed is in `printed`. The runtime's defaults come back afterwards.
class env_scope {
  public:
    env_scope(const char* name, const char* value) : name_(name) {
        setenv(name, value, 1);
        printed = capture_stdout([] { orvcuda::cpurt::configure_from_environment(); });
    }
    ~env_scope() {
        unsetenv(name_);
        orvcuda::cpurt::configure_from_environment();
    }
    env_scope(const env_scope&) = delete;
    env_scope& operator=(const env_scope&) = delete;
    std::string printed;

  private:
    const char* name_;
};
#endif

// After a grid a test stopped on purpose: the device's sticky error is gone and its memory still
// usable. A GPU needs a reset for that; the cpu backend contains a grid's faults, so it only
// forgets the error.
inline void clear_stopped_grid() {
#if defined(ORVCU_BACKEND_CPU)
    orvcuda::cpurt::clear_grid_error();
#else
    cudaDeviceReset();
#endif
    cudaGetLastError();
}

}  // namespace orvtest
