// main() of the suites built for the cuda backend: without a device the runtime can use, the
// tests are not run; the runtime's reason is printed and the exit code 77 tells CTest that they
// were skipped, not failed. Listing the tests (CTest's discovery) needs no device.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
#if defined(GTEST_FLAG_GET)
    const bool listing = GTEST_FLAG_GET(list_tests);
#else
    const bool listing = testing::GTEST_FLAG(list_tests);
#endif
    int devices = 0;
    const cudaError_t e = cudaGetDeviceCount(&devices);
    if (!listing && (e != cudaSuccess || devices == 0)) {
        std::printf("skipped: no usable CUDA device: %s\n",
                    e != cudaSuccess ? cudaGetErrorString(e) : "the runtime reports no device");
        return 77;
    }
    cudaGetLastError();
    return RUN_ALL_TESTS();
}
