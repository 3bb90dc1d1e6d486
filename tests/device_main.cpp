// main() of the suites built for the cuda backend: without a device the runtime can use, every
// test is skipped with the runtime's own reason instead of failing.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <string>

namespace {
class needs_a_device : public testing::Environment {
  public:
    explicit needs_a_device(std::string reason) : reason_(std::move(reason)) {}
    void SetUp() override {
        if (!reason_.empty()) GTEST_SKIP() << "no usable CUDA device: " << reason_;
    }

  private:
    std::string reason_;
};
}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int devices = 0;
    const cudaError_t e = cudaGetDeviceCount(&devices);
    std::string reason;
    if (e != cudaSuccess)
        reason = std::string(cudaGetErrorName(e)) + ": " + cudaGetErrorString(e);
    else if (devices == 0)
        reason = "the runtime reports no device";
    cudaGetLastError();
    testing::AddGlobalTestEnvironment(new needs_a_device(reason));
    return RUN_ALL_TESTS();
}
