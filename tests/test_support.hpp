// Helpers shared by the test suites: captured standard output and device buffers.
#pragma once

#include <rozizade3.hpp>

#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace orvtest
