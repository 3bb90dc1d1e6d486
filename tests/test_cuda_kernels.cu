// A caller's own kernels, written as a CUDA programmer writes them, against host references:
// 2-D and 3-D grids, a histogram and the atomics, streams and events around a kernel, symbols,
// device properties and memory info, and device-wide synchronisation across host threads. The
// same file builds with nvcc.
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// -- Grids that record their coordinates --

__global__ void coords2d_kernel(int* out, int width, int height) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    out[y * width + x] =
        (int)(blockIdx.y * 1000000 + blockIdx.x * 10000 + threadIdx.y * 100 + threadIdx.x);
}

__global__ void coords3d_kernel(int* out, int nx, int ny, int nz) {
    const unsigned x = blockIdx.x * blockDim.x + threadIdx.x;
    const unsigned y = blockIdx.y * blockDim.y + threadIdx.y;
    const unsigned z = blockIdx.z * blockDim.z + threadIdx.z;
    if (x >= (unsigned)nx || y >= (unsigned)ny || z >= (unsigned)nz) return;
    out[(z * ny + y) * nx + x] =
        (int)(x + 100 * y + 10000 * z + 1000000 * (gridDim.z * 10 + blockDim.z));
}

TEST(CudaKernels, TwoDimensionalGridCoversEveryCell) {
    const int w = 37, h = 11;
    const dim3 block(8, 4), grid((w + 7) / 8, (h + 3) / 4);
    orvtest::device_vector<int> d(std::vector<int>(w * h, -1));
    orvcuda::launch(coords2d_kernel, grid, block, d.get(), w, h);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> got = d.download();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(got[y * w + x], (y / 4) * 1000000 + (x / 8) * 10000 + (y % 4) * 100 + (x % 8))
                << x << "," << y;
}

TEST(CudaKernels, ThreeDimensionalGridCoversEveryCell) {
    const int nx = 9, ny = 5, nz = 7;
    const dim3 block(4, 2, 3), grid(3, 3, 3);
    orvtest::device_vector<int> d(std::vector<int>(nx * ny * nz, -1));
    orvcuda::launch(coords3d_kernel, grid, block, d.get(), nx, ny, nz);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> got = d.download();
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                ASSERT_EQ(got[(z * ny + y) * nx + x], x + 100 * y + 10000 * z + 1000000 * 33);
}

// -- Atomics --

__global__ void histogram_kernel(const int* values, int n, unsigned int* bins) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        atomicAdd(&bins[values[i] & 255], 1u);
}

TEST(CudaKernels, HistogramWithAtomicsIsExact) {
    const int n = 1 << 20;
    std::mt19937 gen(3);
    std::vector<int> v(n);
    std::vector<unsigned> want(256, 0);
    for (int& x : v) {
        x = (int)(gen() % 100000);
        ++want[x & 255];
    }
    orvtest::device_vector<int> d(v);
    orvtest::device_vector<unsigned> bins(std::vector<unsigned>(256, 0));
    orvcuda::launch(histogram_kernel, 128, 256, (const int*)d.get(), n, bins.get());
    EXPECT_EQ(bins.download(), want);
}

// Every atomic once, from one thread, so that each old value is known.
struct atomics_out {
    int i[12];
    unsigned u[12];
    unsigned long long ull[6];
    long long ll[2];
    float f[2];
    double d[1];
    unsigned short us[2];
};

__global__ void atomics_table_kernel(atomics_out* o, int* iw, unsigned* uw,
                                     unsigned long long* ullw, long long* llw, float* fw,
                                     double* dw, unsigned short* usw) {
    o->i[0] = atomicAdd(&iw[0], 5);               // 10 -> 15
    o->i[1] = atomicSub(&iw[0], 20);              // 15 -> -5
    o->i[2] = atomicExch(&iw[0], 7);              // -5 -> 7
    o->i[3] = atomicMin(&iw[0], -3);              // 7 -> -3
    o->i[4] = atomicMax(&iw[0], 2);               // -3 -> 2
    o->i[5] = atomicCAS(&iw[0], 2, 9);            // 2 -> 9
    o->i[6] = atomicCAS(&iw[0], 2, 11);           // 9 stays
    o->i[7] = atomicAnd(&iw[0], 12);              // 9 -> 8
    o->i[8] = atomicOr(&iw[0], 3);                // 8 -> 11
    o->i[9] = atomicXor(&iw[0], 6);               // 11 -> 13
    o->u[0] = atomicInc(&uw[0], 3u);              // 3 -> 0 (old >= limit wraps)
    o->u[1] = atomicInc(&uw[0], 3u);              // 0 -> 1
    o->u[2] = atomicDec(&uw[0], 3u);              // 1 -> 0
    o->u[3] = atomicDec(&uw[0], 3u);              // 0 -> 3 (zero wraps to the limit)
    o->u[4] = atomicDec(&uw[1], 3u);              // 9 -> 3 (above the limit: the limit)
    o->u[5] = atomicAdd(&uw[2], 4294967295u);     // 1 -> 0, modulo 2^32
    o->u[6] = atomicMin(&uw[3], 5u);              // 8 -> 5
    o->u[7] = atomicMax(&uw[3], 4000000000u);     // 5 -> 4e9
    o->u[8] = atomicCAS(&uw[4], 0u, 6u);          // 0 -> 6
    o->u[9] = atomicExch(&uw[4], 1u);             // 6 -> 1
    o->ull[0] = atomicAdd(&ullw[0], 1ull << 40);  // 1 -> 1 + 2^40
    o->ull[1] = atomicCAS(&ullw[0], 1ull + (1ull << 40), 3ull);
    o->ull[2] = atomicMin(&ullw[1], 2ull);                                    // 5 -> 2
    o->ull[3] = atomicMax(&ullw[1], 9ull);                                    // 2 -> 9
    o->ull[4] = atomicExch(&ullw[1], 4ull);                                   // 9 -> 4
    o->ull[5] = atomicOr(&ullw[1], 1ull << 63);                               // 4 -> 4 | 2^63
    o->ll[0] = atomicMin(&llw[0], -(1ll << 40));                              // 0 -> -2^40
    o->ll[1] = atomicMax(&llw[0], 1ll << 41);                                 // -2^40 -> 2^41
    o->f[0] = atomicAdd(&fw[0], 0.25f);                                       // 1 -> 1.25
    o->f[1] = atomicExch(&fw[0], -2.0f);                                      // 1.25 -> -2
    o->d[0] = atomicAdd(&dw[0], 0.125);                                       // 2 -> 2.125
    o->us[0] = atomicCAS(&usw[0], (unsigned short)7, (unsigned short)65535);  // 7 -> 65535
    o->us[1] = atomicCAS(&usw[0], (unsigned short)7, (unsigned short)1);      // stays
    __threadfence();
    __threadfence_block();
    __threadfence_system();
}

template <class T>
std::vector<T> run_words(std::vector<T> init, T** dev) {
    cudaMalloc(dev, sizeof(T) * init.size());
    cudaMemcpy(*dev, init.data(), sizeof(T) * init.size(), cudaMemcpyHostToDevice);
    return init;
}
template <class T>
std::vector<T> fetch(T* dev, std::size_t n) {
    std::vector<T> v(n);
    cudaMemcpy(v.data(), dev, sizeof(T) * n, cudaMemcpyDeviceToHost);
    cudaFree(dev);
    return v;
}

TEST(CudaKernels, AtomicsReturnTheOldValueAndWrapAsAGpuDoes) {
    int* iw;
    unsigned* uw;
    unsigned long long* ullw;
    long long* llw;
    float* fw;
    double* dw;
    unsigned short* usw;
    atomics_out* o;
    run_words<int>({10}, &iw);
    run_words<unsigned>({3, 9, 1, 8, 0}, &uw);
    run_words<unsigned long long>({1, 5}, &ullw);
    run_words<long long>({0}, &llw);
    run_words<float>({1.0f}, &fw);
    run_words<double>({2.0}, &dw);
    run_words<unsigned short>({7}, &usw);
    cudaMalloc(&o, sizeof(atomics_out));
    orvcuda::launch(atomics_table_kernel, 1, 1, o, iw, uw, ullw, llw, fw, dw, usw);
    atomics_out h;
    cudaMemcpy(&h, o, sizeof h, cudaMemcpyDeviceToHost);
    cudaFree(o);
    EXPECT_EQ(std::vector<int>(h.i, h.i + 10),
              (std::vector<int>{10, 15, -5, 7, -3, 2, 9, 9, 8, 11}));
    EXPECT_EQ(std::vector<unsigned>(h.u, h.u + 10),
              (std::vector<unsigned>{3, 0, 1, 0, 9, 1, 8, 5, 0, 6}));
    EXPECT_EQ(std::vector<unsigned long long>(h.ull, h.ull + 6),
              (std::vector<unsigned long long>{1, 1 + (1ull << 40), 5, 2, 9, 4}));
    EXPECT_EQ(h.ll[0], 0);
    EXPECT_EQ(h.ll[1], -(1ll << 40));
    EXPECT_EQ(h.f[0], 1.0f);
    EXPECT_EQ(h.f[1], 1.25f);
    EXPECT_EQ(h.d[0], 2.0);
    EXPECT_EQ(h.us[0], 7);
    EXPECT_EQ(h.us[1], 65535);
    EXPECT_EQ(fetch(iw, 1), std::vector<int>{13});
    EXPECT_EQ(fetch(uw, 5), (std::vector<unsigned>{3, 3, 0, 4000000000u, 1}));
    EXPECT_EQ(fetch(ullw, 2), (std::vector<unsigned long long>{3, 4 | (1ull << 63)}));
    EXPECT_EQ(fetch(llw, 1), std::vector<long long>{1ll << 41});
    EXPECT_EQ(fetch(fw, 1), std::vector<float>{-2.0f});
    EXPECT_EQ(fetch(dw, 1), std::vector<double>{2.125});
    EXPECT_EQ(fetch(usw, 1), std::vector<unsigned short>{65535});
}

__global__ void contended_kernel(unsigned long long* count, float* fsum, double* dsum,
                                 unsigned* ring, int* imax) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    atomicAdd(count, 1ull);
    atomicAdd(fsum, 1.0f);  // exact below 2^24
    atomicAdd(dsum, 0.5);
    atomicInc(ring, 999u);  // counts modulo 1000
    atomicMax(imax, i);
}

TEST(CudaKernels, ConcurrentAtomicsSumExactly) {
    const int blocks = 512, threads = 256, n = blocks * threads;
    unsigned long long* count;
    float* fsum;
    double* dsum;
    unsigned* ring;
    int* imax;
    run_words<unsigned long long>({0}, &count);
    run_words<float>({0}, &fsum);
    run_words<double>({0}, &dsum);
    run_words<unsigned>({0}, &ring);
    run_words<int>({INT_MIN}, &imax);
    orvcuda::launch(contended_kernel, blocks, threads, count, fsum, dsum, ring, imax);
    EXPECT_EQ(fetch(count, 1)[0], (unsigned long long)n);
    EXPECT_EQ(fetch(fsum, 1)[0], (float)n);
    EXPECT_EQ(fetch(dsum, 1)[0], n * 0.5);
    EXPECT_EQ(fetch(ring, 1)[0], (unsigned)(n % 1000));
    EXPECT_EQ(fetch(imax, 1)[0], n - 1);
}

// -- Intrinsics --

__global__ void intrinsics_kernel(int* i, unsigned* u, float* f) {
    i[0] = __popc(0xF0F0u);
    i[1] = __popcll(0xFFFFFFFFFFull);
    i[2] = __clz(1);
    i[3] = __clzll(1ll << 40);
    i[4] = __ffs(0x50);
    i[5] = __ffsll(1ll << 35);
    i[6] = __mul24(-3, 0x1000005);  // the low 24 bits: -3 * 5
    i[7] = __mulhi(0x40000000, 8);
    i[8] = __float2int_rn(2.5f);
    i[9] = __float2int_rz(-2.7f);
    i[10] = __float2int_rd(-2.2f);
    i[11] = __float2int_ru(2.2f);
    i[12] = __float_as_int(1.0f);
    i[13] = min(-4, 3);
    i[14] = max(-4, 3);
    i[15] = __clz(0);
    u[0] = __brev(1u);
    u[1] = __umul24(0x1000002u, 3u);
    u[2] = __umulhi(0x80000000u, 4u);
    u[3] = __sad(-2, 5, 1u);
    u[4] = __usad(3u, 10u, 2u);
    u[5] = __float2uint_rn(3.5f);
    u[6] = __float_as_uint(-0.0f);
    u[7] = min(7u, 9u);
    f[0] = __int_as_float(0x3F800000);
    f[1] = __uint_as_float(0x40000000u);
    f[2] = __saturatef(1.5f);
    f[3] = __saturatef(-0.5f);
    f[4] = __fadd_rn(1.0f, 2.0f) * __fmul_rn(2.0f, 0.5f) - __fsub_rn(1.0f, 1.0f);
    f[5] = __fdiv_rn(1.0f, 4.0f) + __frcp_rn(4.0f) + __fsqrt_rn(16.0f);
    f[6] = __fmaf_rn(2.0f, 3.0f, 1.0f) + __int2float_rn(2) + __double2float_rn(0.5);
    f[7] = rsqrtf(4.0f) + norm3df(2.0f, 3.0f, 6.0f);
    float s = 0, c = 0;
    sincosf(0.0f, &s, &c);
    f[8] = s + c + __ldg(&f[0]);
    f[9] = fminf(min(1.5f, 2.5f), max(-1.0f, 0.5f));
}

TEST(CudaKernels, IntegerBitAndConversionIntrinsics) {
    orvtest::device_vector<int> di(16);
    orvtest::device_vector<unsigned> du(8);
    orvtest::device_vector<float> df(std::vector<float>(10, 0.0f));
    orvcuda::launch(intrinsics_kernel, 1, 1, di.get(), du.get(), df.get());
    EXPECT_EQ(di.download(), (std::vector<int>{8, 40, 31, 23, 5, 36, -15, 2, 2, -2, -3, 3,
                                               0x3F800000, -4, 3, 32}));
    EXPECT_EQ(du.download(),
              (std::vector<unsigned>{0x80000000u, 6u, 2u, 8u, 9u, 4u, 0x80000000u, 7u}));
    EXPECT_EQ(df.download(),
              (std::vector<float>{1.0f, 2.0f, 1.0f, 0.0f, 3.0f, 4.5f, 9.5f, 7.5f, 2.0f, 0.5f}));
}

// -- Streams, events, symbols --

__constant__ float coefficients[4];
__device__ int device_counter;

__global__ void polynomial_kernel(const float* x, float* y, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    const float v = x[i];
    y[i] = coefficients[0] + v * (coefficients[1] + v * (coefficients[2] + v * coefficients[3]));
    atomicAdd(&device_counter, 1);
}

TEST(CudaKernels, StreamsEventsAndSymbolsAroundAKernel) {
    const int n = 1000;
    const float c[4] = {1.0f, 2.0f, 0.5f, 0.25f};
    ASSERT_EQ(cudaMemcpyToSymbol(coefficients, c, sizeof c), cudaSuccess);
    const int zero = 0;
    ASSERT_EQ(cudaMemcpyToSymbol(device_counter, &zero, sizeof zero), cudaSuccess);
    float back[4] = {};
    ASSERT_EQ(cudaMemcpyFromSymbol(back, coefficients, sizeof back), cudaSuccess);
    EXPECT_EQ(std::memcmp(back, c, sizeof c), 0);

    std::vector<float> x(n), y(n, -1.0f);
    for (int i = 0; i < n; ++i) x[i] = 0.01f * (float)i;
    float *dx = nullptr, *dy = nullptr, *pinned = nullptr;
    ASSERT_EQ(cudaMalloc(&dx, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&dy, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, n * sizeof(float)), cudaSuccess);
    cudaStream_t stream = nullptr;
    cudaEvent_t start = nullptr, stop = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
    std::memcpy(pinned, x.data(), n * sizeof(float));
    EXPECT_EQ(cudaEventRecord(start, stream), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(dx, pinned, n * sizeof(float), cudaMemcpyHostToDevice, stream),
              cudaSuccess);
    EXPECT_EQ(cudaMemsetAsync(dy, 0, n * sizeof(float), stream), cudaSuccess);
    orvcuda::launch(polynomial_kernel, (n + 127) / 128, 128, 0, stream, (const float*)dx, dy, n);
    EXPECT_EQ(cudaMemcpyAsync(pinned, dy, n * sizeof(float), cudaMemcpyDeviceToHost, stream),
              cudaSuccess);
    EXPECT_EQ(cudaEventRecord(stop, stream), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(stop), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(stop), cudaSuccess);
    float ms = -1.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 0.0f);
    for (int i = 0; i < n; ++i) {
        const float v = x[i];
        EXPECT_FLOAT_EQ(pinned[i], c[0] + v * (c[1] + v * (c[2] + v * c[3]))) << i;
    }
    int counted = 0;
    EXPECT_EQ(cudaMemcpyFromSymbol(&counted, device_counter, sizeof counted), cudaSuccess);
    EXPECT_EQ(counted, n);
#if defined(ORVCU_BACKEND_CPU)
    const std::size_t streams = orvcuda::cpurt::live_streams(),
                      events = orvcuda::cpurt::live_events(),
                      allocations = orvcuda::cpurt::live_allocations();
#endif
    EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    cudaFree(dx);
    cudaFree(dy);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
#if defined(ORVCU_BACKEND_CPU)
    // Every object had a tracked lifetime, and none outlives its release.
    EXPECT_EQ(orvcuda::cpurt::live_streams(), streams - 1);
    EXPECT_EQ(orvcuda::cpurt::live_events(), events - 2);
    EXPECT_EQ(orvcuda::cpurt::live_allocations(), allocations - 3);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaErrorInvalidResourceHandle);  // already gone
    EXPECT_EQ(cudaEventRecord(start), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaFreeHost(pinned), cudaErrorInvalidValue);
    cudaGetLastError();
#endif
}

// Elapsed time is in milliseconds: a host sleep of 20 ms between two records on an idle stream
// lies between them (the upper bound only tells milliseconds from microseconds). Events made
// without timing refuse with the documented code, either way round, and still record and wait.
TEST(CudaKernels, EventsTimeInMillisecondsAndUntimedEventsRefuse) {
    cudaStream_t stream = nullptr;
    cudaEvent_t start = nullptr, stop = nullptr, untimed = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
    EXPECT_EQ(cudaEventRecord(start, stream), cudaSuccess);
    EXPECT_EQ(cudaEventRecord(untimed, stream), cudaSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(cudaEventRecord(stop, stream), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(stop), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(untimed), cudaSuccess);
    float ms = -1.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 15.0f);
    EXPECT_LT(ms, 10000.0f);
    float left = -1.0f;
    EXPECT_EQ(cudaEventElapsedTime(&left, start, untimed), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventElapsedTime(&left, untimed, stop), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventDestroy(untimed), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(CudaKernels, BadHandlesAndSymbolRangesGiveTheGpuCodes) {
    const float c[5] = {};
    // Past the symbol: four floats hold 16 bytes.
    EXPECT_EQ(cudaMemcpyToSymbol(coefficients, c, sizeof c), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyToSymbol(coefficients, c, 8, 12), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyToSymbol(coefficients, c, 8, 8), cudaSuccess);
    cudaGetLastError();
    cudaStream_t s = nullptr;
    cudaEvent_t e = nullptr, never = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&never), cudaSuccess);
    float ms = 0;
    EXPECT_EQ(cudaEventRecord(e), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, e, never), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventDestroy(never), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    cudaGetLastError();
    EXPECT_EQ(cudaStreamCreate(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaEventCreate(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemGetInfo(nullptr, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);
    cudaDeviceProp p;
    EXPECT_EQ(cudaGetDeviceProperties(&p, 9999), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST(CudaKernels, PropertiesAttributesAndMemoryInfo) {
    int device = -1;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    cudaDeviceProp p;
    ASSERT_EQ(cudaGetDeviceProperties(&p, device), cudaSuccess);
    EXPECT_EQ(p.warpSize, 32);
    EXPECT_EQ(p.maxThreadsPerBlock, 1024);
    EXPECT_EQ(p.maxThreadsDim[2], 64);
    EXPECT_EQ(p.maxGridSize[0], 2147483647);
    EXPECT_GT(p.multiProcessorCount, 0);
    EXPECT_GE(p.major, 7);
    struct attr_case {
        cudaDeviceAttr attr;
        long long want;
    };
    for (const attr_case& a :
         {attr_case{cudaDevAttrMaxThreadsPerBlock, p.maxThreadsPerBlock},
          attr_case{cudaDevAttrMaxBlockDimX, p.maxThreadsDim[0]},
          attr_case{cudaDevAttrMaxBlockDimZ, p.maxThreadsDim[2]},
          attr_case{cudaDevAttrMaxGridDimY, p.maxGridSize[1]},
          attr_case{cudaDevAttrWarpSize, p.warpSize},
          attr_case{cudaDevAttrMaxSharedMemoryPerBlock, (long long)p.sharedMemPerBlock},
          attr_case{cudaDevAttrMultiProcessorCount, p.multiProcessorCount},
          attr_case{cudaDevAttrComputeCapabilityMajor, p.major}}) {
        int v = -1;
        EXPECT_EQ(cudaDeviceGetAttribute(&v, a.attr, device), cudaSuccess);
        EXPECT_EQ(v, a.want) << a.attr;
    }
    std::size_t free0 = 0, total = 0, free1 = 0;
    ASSERT_EQ(cudaMemGetInfo(&free0, &total), cudaSuccess);
    EXPECT_EQ(total, p.totalGlobalMem);
    void* block = nullptr;
    ASSERT_EQ(cudaMalloc(&block, 64 << 20), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&free1, &total), cudaSuccess);
    EXPECT_GE(free0 - free1, (std::size_t)(64 << 20));
    cudaFree(block);
    int min_grid = 0, block_size = 0;
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block_size, histogram_kernel),
              cudaSuccess);
    EXPECT_GT(block_size, 0);
    EXPECT_LE(block_size, 1024);
    cudaFuncAttributes fa;
    EXPECT_EQ(cudaFuncGetAttributes(&fa, histogram_kernel), cudaSuccess);
    EXPECT_GE(fa.maxThreadsPerBlock, block_size);
}

#if defined(ORVCU_BACKEND_CPU)
// -- Device-wide synchronisation across host threads --

__global__ void slow_fill_kernel(int* out, int n, std::atomic<int>* started) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i == 0) started->store(1);
    if (i >= n) return;
    volatile int spin = 0;
    for (int k = 0; k < 20000; ++k) spin = spin + k;
    out[i] = i + 1;
}

TEST(CudaKernels, DeviceSynchronizeWaitsForAnotherThreadsKernel) {
    const int n = 4096;
    orvtest::device_vector<int> d(std::vector<int>(n, 0));
    std::atomic<int> started{0};
    std::thread launcher(
        [&] { orvcuda::launch(slow_fill_kernel, n / 64, 64, d.get(), n, &started); });
    while (started.load() == 0) std::this_thread::yield();
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> got(n);
    // Read with a plain host copy: only the synchronisation orders it after the kernel.
    std::memcpy(got.data(), d.get(), n * sizeof(int));
    launcher.join();
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], i + 1) << i;
    // A blocking copy waits as well.
    d.upload(std::vector<int>(n, 0));
    started = 0;
    std::thread again([&] { orvcuda::launch(slow_fill_kernel, n / 64, 64, d.get(), n, &started); });
    while (started.load() == 0) std::this_thread::yield();
    EXPECT_EQ(d.download()[n - 1], n);
    again.join();
}
#endif  // ORVCU_BACKEND_CPU

}  // namespace
