// Launch cost on a stream: back-to-back launches (queued, one synchronise at the end) against
// the same launches each waited for, for a 1x1 grid and a 256x512 one. Per-launch times are
// printed too, to compare with other builds.
#include <rozizade3.hpp>

#include "bench_support.hpp"

#include <cstdio>

namespace {
ORVCU_KERNEL void tiny_kf(int* out) { out[0] += 1; }
ORVCU_KERNEL void wide_kf(float* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = out[i] * 0.5f + 1.0f;
}
}  // namespace

int main(int, char** argv) {
    orvbench::same_wait_policy(argv);
    int* counter = nullptr;
    float* data = nullptr;
    const int n = 256 * 512;
    if (cudaMalloc(&counter, sizeof(int)) != cudaSuccess ||
        cudaMalloc(&data, n * sizeof(float)) != cudaSuccess || cudaMemset(data, 0, n * 4) != 0)
        return 1;
    struct shape {
        const char* name;
        int launches;
        bool wide;
    };
    const shape shapes[] = {{"1x1", 20000, false}, {"256x512", 200, true}};
    for (const shape& s : shapes) {
        auto one = [&] {
            if (s.wide)
                orvcuda::launch(wide_kf, 256, 512, data, n);
            else
                orvcuda::launch(tiny_kf, 1, 1, counter);
        };
        const auto queued = [&] {
            for (int i = 0; i < s.launches; ++i) one();
            cudaDeviceSynchronize();
        };
        const auto each = [&] {
            for (int i = 0; i < s.launches; ++i) {
                one();
                cudaStreamSynchronize(nullptr);
            }
        };
        std::printf("%s, %d launches (library: queued; baseline: each waited for)\n", s.name,
                    s.launches);
        orvbench::compare(s.name, queued, each, 9);
        std::vector<double> t;
        for (int r = 0; r < 9; ++r) t.push_back(orvbench::seconds(queued));
        std::printf("%-16s %.3f us per queued launch\n", s.name,
                    orvbench::median(t) / s.launches * 1e6);
    }
    cudaFree(counter);
    cudaFree(data);
    return cudaGetLastError() == cudaSuccess ? 0 : 1;
}
