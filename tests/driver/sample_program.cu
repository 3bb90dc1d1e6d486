// A CUDA program as such programs are written: no include of the runtime (nvcc adds it), an
// error-check header, vector types, device code behind __CUDA_ARCH__, <<< >>> launches with
// two, three and four configuration arguments, templates deduced at the launch, and dynamic
// shared memory declared extern __shared__ in a template and at namespace scope.
#include <cstdio>
#include <cstring>
#include <vector>

#include "check_cuda.h"
#include "shared_memory.cuh"

extern __shared__ float4 tile[];

__global__ void scale4(float4* v, float s, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    tile[threadIdx.x] = i < n ? v[i] : make_float4(0, 0, 0, 0);
    __syncthreads();
    if (i < n) {
        const float4 t = tile[threadIdx.x];
        v[i] = make_float4(t.x * s, t.y * s, t.z * s, t.w * s);
    }
}

// Which branch the device compiler took.
__global__ void arch_probe(int* out) {
#if defined(__CUDA_ARCH__) && __CUDA_ARCH__ >= 700
    out[threadIdx.x] = __CUDA_ARCH__;
#else
    out[threadIdx.x] = -1;
#endif
}

// clock() in device code is the device's clock: clock64()'s low bits, not processor time.
__global__ void clocks(long long* out) {
    out[0] = clock64();
    out[1] = (long long)clock();
}

template <typename T>
__global__ void axpy(T a, const T* x, T* y, int n, const int* unused) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        y[i] = a * x[i] + y[i] + (unused != NULL ? 1 : 0);
}

// Overloads: the launch picks one by its arguments, as a call does.
__global__ void mark(int* p) { p[threadIdx.x] = 1; }
__global__ void mark(float* p) { p[threadIdx.x] = 2.0f; }

#define LAUNCH_PROBE(out) arch_probe<<<1, 32>>>(out)

int main() {
    find_device();
    int failures = 0;

    // A reduction through a template kernel and SharedMemory<T>, three-argument launch.
    const unsigned int n = 1 << 16, threads = 256, blocks = n / (threads * 2);
    std::vector<double> h(n);
    for (unsigned int i = 0; i < n; ++i) h[i] = (double)(i % 97);
    double *d_in = nullptr, *d_out = nullptr;
    checkCudaErrors(cudaMalloc((void**)&d_in, n * sizeof(double)));
    checkCudaErrors(cudaMalloc((void**)&d_out, blocks * sizeof(double)));
    checkCudaErrors(cudaMemcpy(d_in, h.data(), n * sizeof(double), cudaMemcpyHostToDevice));
    reduce_kernel<double, threads><<<blocks, threads, threads * sizeof(double)>>>(d_in, d_out, n);
    getLastCudaError("reduce_kernel failed");
    std::vector<double> partial(blocks);
    checkCudaErrors(
        cudaMemcpy(partial.data(), d_out, blocks * sizeof(double), cudaMemcpyDeviceToHost));
    double gpu = 0, cpu = 0;
    for (double p : partial) gpu += p;
    for (double v : h) cpu += v;
    if (gpu != cpu) {
        printf("reduce: %f != %f\n", gpu, cpu);
        ++failures;
    }

    // Vector types through namespace-scope dynamic shared memory, four-argument launch.
    const int m = 1000;
    std::vector<float4> v(m);
    for (int i = 0; i < m; ++i) v[i] = make_float4(i, -i, 0.5f * i, 1);
    float4* d_v = nullptr;
    checkCudaErrors(cudaMalloc(&d_v, m * sizeof(float4)));
    checkCudaErrors(cudaMemcpy(d_v, v.data(), m * sizeof(float4), cudaMemcpyHostToDevice));
    cudaStream_t stream;
    checkCudaErrors(cudaStreamCreate(&stream));
    scale4<<<(m + 127) / 128, 128, 128 * sizeof(float4), stream>>>(d_v, 2.0f, m);
    getLastCudaError("scale4 failed");
    checkCudaErrors(cudaStreamSynchronize(stream));
    checkCudaErrors(cudaMemcpy(v.data(), d_v, m * sizeof(float4), cudaMemcpyDeviceToHost));
    for (int i = 0; i < m; ++i)
        if (v[i].x != 2.0f * i || v[i].y != -2.0f * i || v[i].z != 1.0f * i || v[i].w != 2.0f) {
            printf("scale4: element %d\n", i);
            ++failures;
            break;
        }

    // Device code behind __CUDA_ARCH__, launched from a macro; host code sees no architecture.
    int* d_arch = nullptr;
    checkCudaErrors(cudaMalloc(&d_arch, 32 * sizeof(int)));
    LAUNCH_PROBE(d_arch);
    int arch[32];
    checkCudaErrors(cudaMemcpy(arch, d_arch, sizeof arch, cudaMemcpyDeviceToHost));
    if (arch[0] < 700 || arch[31] != arch[0]) {
        printf("arch_probe: %d\n", arch[0]);
        ++failures;
    }
#ifdef __CUDA_ARCH__
    printf("host code sees __CUDA_ARCH__\n");
    ++failures;
#endif

    // A template deduced from the arguments, a literal 0 for a pointer, a configuration over
    // several lines.
    float *d_x = nullptr, *d_y = nullptr;
    checkCudaErrors(cudaMalloc(&d_x, m * sizeof(float)));
    checkCudaErrors(cudaMalloc(&d_y, m * sizeof(float)));
    checkCudaErrors(cudaMemset(d_y, 0, m * sizeof(float)));
    std::vector<float> x(m, 1.5f);
    checkCudaErrors(cudaMemcpy(d_x, x.data(), m * sizeof(float), cudaMemcpyHostToDevice));
    axpy<<<dim3(4), dim3(64)>>>(2.0f, d_x, d_y, m, 0);
    getLastCudaError("axpy failed");
    checkCudaErrors(cudaDeviceSynchronize());
    std::vector<float> y(m);
    checkCudaErrors(cudaMemcpy(y.data(), d_y, m * sizeof(float), cudaMemcpyDeviceToHost));
    for (int i = 0; i < m; ++i)
        if (y[i] != 3.0f) {
            printf("axpy: element %d is %f\n", i, y[i]);
            ++failures;
            break;
        }

    // Overloaded kernels, and a kernel through a function pointer.
    int* d_i = nullptr;
    float* d_f = nullptr;
    checkCudaErrors(cudaMalloc(&d_i, 32 * sizeof(int)));
    checkCudaErrors(cudaMalloc(&d_f, 32 * sizeof(float)));
    mark<<<1, 32>>>(d_i);
    void (*as_float)(float*) = mark;
    (*as_float)<<<1, 32>>>(d_f);
    int hi[32];
    float hf[32];
    checkCudaErrors(cudaMemcpy(hi, d_i, sizeof hi, cudaMemcpyDeviceToHost));
    checkCudaErrors(cudaMemcpy(hf, d_f, sizeof hf, cudaMemcpyDeviceToHost));
    if (hi[31] != 1 || hf[31] != 2.0f) {
        printf("mark: %d %f\n", hi[31], hf[31]);
        ++failures;
    }
    checkCudaErrors(cudaFree(d_i));
    checkCudaErrors(cudaFree(d_f));

    long long* d_clocks = nullptr;
    checkCudaErrors(cudaMalloc(&d_clocks, 2 * sizeof(long long)));
    clocks<<<1, 1>>>(d_clocks);
    long long c[2];
    checkCudaErrors(cudaMemcpy(c, d_clocks, sizeof c, cudaMemcpyDeviceToHost));
    if ((unsigned int)c[1] - (unsigned int)c[0] > 100000000u) {  // 0.1 s at 1 GHz
        printf("clocks: clock() %lld against clock64() %lld\n", c[1], c[0]);
        ++failures;
    }
    checkCudaErrors(cudaFree(d_clocks));

    checkCudaErrors(cudaStreamDestroy(stream));
    for (void* p : {(void*)d_in, (void*)d_out, (void*)d_v, (void*)d_arch, (void*)d_x, (void*)d_y})
        checkCudaErrors(cudaFree(p));
    printf("%s\n", failures == 0 ? "Test passed" : "Test FAILED");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
