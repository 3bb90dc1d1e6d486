// The check mode's cost: each workload runs with the mode on and off in one process (turned in
// between; every buffer is made in the mode that uses it), and the medians are compared.
#include <rozizade3.hpp>

#include "bench_support.hpp"

#include <cstdio>
#include <vector>

namespace {

__global__ void scale(float* out, const float* in, int n, float f) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = in[i] * f;
}

__global__ void barrier_sum(float* out, const float* in) {
    __shared__ float s[256];
    s[threadIdx.x] = in[blockIdx.x * 256 + threadIdx.x];
    __syncthreads();
    if (threadIdx.x == 0) {
        float t = 0;
        for (int k = 0; k < 256; ++k) t += s[k];
        out[blockIdx.x] = t;
    }
}

// Buffers of one mode: two large ones and `extra` small live allocations, whose red zones every
// grid's check also reads.
struct buffers {
    float *in = nullptr, *out = nullptr;
    std::vector<void*> extra;
    buffers(int n, int extras) {
        cudaMalloc(reinterpret_cast<void**>(&in), n * sizeof(float));
        cudaMalloc(reinterpret_cast<void**>(&out), n * sizeof(float));
        cudaMemset(in, 0, n * sizeof(float));
        extra.resize(extras);
        for (void*& p : extra) cudaMalloc(&p, 4000);
    }
    ~buffers() {
        cudaFree(in);
        cudaFree(out);
        for (void* p : extra) cudaFree(p);
    }
};

void set_mode(bool on) { orvcuda::cpurt::detail::set_check_mode(on); }

// Prints "<name>: check X ms, normal Y ms, ratio R".
void compare(const char* name, const std::function<void()>& work, int reps = 11) {
    std::vector<double> on, off;
    for (int r = 0; r <= reps; ++r) {
        set_mode(true);
        const double a = orvbench::seconds(work);
        set_mode(false);
        const double b = orvbench::seconds(work);
        if (r == 0) continue;  // warm-up
        on.push_back(a);
        off.push_back(b);
    }
    const double mon = orvbench::median(on), moff = orvbench::median(off);
    std::printf("%-34s check %9.3f ms  normal %9.3f ms  ratio %.2f\n", name, mon * 1e3, moff * 1e3,
                mon / moff);
}

}  // namespace

int main() {
    constexpr int n = 256 * 512;
    set_mode(true);
    buffers checked(n, 32);
    set_mode(false);
    buffers plain(n, 32);
    auto mine = [&]() -> buffers& {
        return orvcuda::cpurt::detail::check_mode() ? checked : plain;
    };
    compare("1x1 launches, back to back (x2000)", [&] {
        buffers& b = mine();
        for (int k = 0; k < 2000; ++k) orvcuda::launch(scale, 1, 1, b.out, b.in, 1, 2.0f);
        cudaDeviceSynchronize();
    });
    compare("256x512 launches (x50)", [&] {
        buffers& b = mine();
        for (int k = 0; k < 50; ++k) orvcuda::launch(scale, 256, 512, b.out, b.in, n, 2.0f);
        cudaDeviceSynchronize();
    });
    compare("512x256 barrier launches (x20)", [&] {
        buffers& b = mine();
        for (int k = 0; k < 20; ++k) orvcuda::launch(barrier_sum, 512, 256, b.out, b.in);
        cudaDeviceSynchronize();
    });
    compare("dbuff_sum of 2^17 floats (x50)", [&] {
        buffers& b = mine();
        for (int k = 0; k < 50; ++k) orvcuda::dbuff_sum(b.in, n);
    });
    compare("cudaMalloc + cudaFree 4000 B (x2000)", [&] {
        for (int k = 0; k < 2000; ++k) {
            void* p = nullptr;
            cudaMalloc(&p, 4000);
            cudaFree(p);
        }
    });
    return cudaGetLastError() == cudaSuccess ? 0 : 1;
}
