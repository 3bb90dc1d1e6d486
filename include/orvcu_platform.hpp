// Platform layer: the one place that knows which backend is built.
//
//   ORVCU_BACKEND_CUDA  the CUDA runtime and nvcc (set by the rozizade3 target)
//   ORVCU_BACKEND_CPU   our CPU runtime; device code is host code
//
// It gives the qualifier macros, ORVCU_DEVICE_PASS (1 only while nvcc compiles for the GPU),
// and the launch helpers through which every kernel launch goes:
//
//   orvcuda::launch(kernel, blocks, threads, args...)
//       kernel<<<blocks, threads>>>(args...) under nvcc; on the CPU the whole grid runs, one
//       GPU thread after another per worker, before the call returns.
//
//   orvcuda::launch_grid_stride<Body>(kernel, blocks, threads, args...)
//       for grid-stride kernels written as a Body (see below): the same kernel launch under
//       nvcc; on the CPU each worker walks its range of GPU threads stride by stride, which
//       gives every element exactly the value of the per-thread run.
//
// The CPU executor supports no block barriers and no shared memory: __syncthreads and
// __shared__ are deliberately not defined there, so kernels that need them do not compile.
#pragma once

#define ORVCU_PLATFORM_INSIDE 1

#if defined(ORVCU_BACKEND_CUDA) && defined(ORVCU_BACKEND_CPU)
#error "define only one of ORVCU_BACKEND_CUDA and ORVCU_BACKEND_CPU"
#elif !defined(ORVCU_BACKEND_CUDA) && !defined(ORVCU_BACKEND_CPU)
#error "link the rozizade3 target (it sets ORVCU_BACKEND_CUDA or ORVCU_BACKEND_CPU)"
#endif

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(ORVCU_BACKEND_CUDA)
// -- CUDA backend --
#include <cuda_runtime.h>
#define ORVCU_HOST_DEVICE __host__ __device__
#define ORVCU_DEVICE __device__
#define ORVCU_KERNEL __global__
#define ORVCU_CONSTANT __constant__
#if defined(__CUDA_ARCH__)
#define ORVCU_DEVICE_PASS 1
#else
#define ORVCU_DEVICE_PASS 0
#endif  // __CUDA_ARCH__
#if defined(__CUDACC__)
#define ORVCU_CAN_LAUNCH 1
#else
#define ORVCU_CAN_LAUNCH 0
#endif  // __CUDACC__

#else
// -- CPU backend --
#include "orvcu_cpu_runtime.hpp"
#define ORVCU_HOST_DEVICE
#define ORVCU_DEVICE
#define ORVCU_KERNEL
#define ORVCU_CONSTANT
#define ORVCU_DEVICE_PASS 0
#define ORVCU_CAN_LAUNCH 1
#endif  // ORVCU_BACKEND_CUDA

namespace orvcuda {

// Largest block size a launch accepts on every supported GPU.
constexpr int max_threads_per_block = 1024;

// True when <<<blocks, threads>>> is a configuration that the runtime would accept.
ORVCU_HOST_DEVICE constexpr bool launch_config_valid(long long blocks, long long threads) {
    return blocks >= 1 && blocks <= 2147483647LL && threads >= 1 &&
           threads <= max_threads_per_block;
}

// -- Rounding that does not depend on the compiler's contraction choices --
// nvcc fuses a*b + c in device code by default; these pin each formula down. On the host every
// operation is rounded separately (the library is built with -ffp-contract=off).
ORVCU_HOST_DEVICE inline float mul_rn(float a, float b) {
#if ORVCU_DEVICE_PASS
    return __fmul_rn(a, b);
#else
    return a * b;
#endif
}
ORVCU_HOST_DEVICE inline float sub_rn(float a, float b) {
#if ORVCU_DEVICE_PASS
    return __fsub_rn(a, b);
#else
    return a - b;
#endif
}
// One rounding on the GPU (a fused multiply-add), two on the host.
ORVCU_HOST_DEVICE inline float fma_on_device(float a, float b, float c) {
#if ORVCU_DEVICE_PASS
    return fmaf(a, b, c);
#else
    return a * b + c;
#endif
}

// -- Grid-stride bodies --
// A grid-stride kernel is a Body built from the kernel's own arguments, with
//   long long count() const;                  elements N
//   state start(long long I) const;           per-thread state from the global index I
//   void step(state&, long long i) const;     element i, in the thread's own order
//   void finish(state&, long long I) const;   store the state
// The kernel itself is one line: orvcuda::grid_stride_thread<Body>(args...).
template <class Body, class... A>
ORVCU_DEVICE inline void grid_stride_thread(A... args) {
    const Body body(args...);
    const long long I = (long long)blockIdx.x * blockDim.x + threadIdx.x;
    const long long S = (long long)blockDim.x * gridDim.x;
    const long long n = body.count();
    auto st = body.start(I);
    for (long long i = I; i < n; i += S) body.step(st, i);
    body.finish(st, I);
}

#if defined(ORVCU_BACKEND_CPU)
namespace cpurt {
namespace detail {

void set_builtins(long long block, long long thread, long long blocks, long long threads);

template <class Kernel, class Args>
struct per_thread_job {
    Kernel kernel;
    Args args;
    long long blocks, threads;
};

template <class Job>
void run_per_thread(void* ctx, std::int64_t begin, std::int64_t end) {
    Job& job = *static_cast<Job*>(ctx);
    auto args = job.args;  // each worker works on its own copy of the kernel arguments
    for (std::int64_t g = begin; g < end; ++g) {
        set_builtins(g / job.threads, g % job.threads, job.blocks, job.threads);
        std::apply(job.kernel, args);
    }
}

template <class Body>
struct stride_job {
    const Body* body;
    std::int64_t stride;
};

// Walks GPU threads [begin, end) stride by stride: the first element of every thread in the
// chunk, then every second element, and so on. Each thread still sees its elements in its
// own order with its own state, so the stored values equal those of the per-thread run.
template <class Body>
void run_stride(void* ctx, std::int64_t begin, std::int64_t end);

}  // namespace detail
}  // namespace cpurt
#endif  // ORVCU_BACKEND_CPU

#if ORVCU_CAN_LAUNCH
template <class... P, class... A>
inline void launch(void (*kernel)(P...), int blocks, int threads, A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "launch: wrong number of kernel arguments");
#if defined(ORVCU_BACKEND_CUDA)
    kernel<<<blocks, threads>>>(std::forward<A>(args)...);
#else
    if (!cpurt::detail::begin_launch(blocks, threads)) return;
    using args_t = std::tuple<std::decay_t<P>...>;
    cpurt::detail::per_thread_job<void (*)(P...), args_t> job{
        kernel, args_t(std::forward<A>(args)...), blocks, threads};
    cpurt::detail::parallel_ranges((std::int64_t)blocks * threads,
                                   &cpurt::detail::run_per_thread<decltype(job)>, &job);
#endif
}

template <class Body, class... P, class... A>
inline void launch_grid_stride(void (*kernel)(P...), int blocks, int threads, A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "launch: wrong number of kernel arguments");
#if defined(ORVCU_BACKEND_CUDA)
    kernel<<<blocks, threads>>>(std::forward<A>(args)...);
#else
    (void)kernel;
    if (!cpurt::detail::begin_launch(blocks, threads)) return;
    const Body body(static_cast<std::decay_t<P>>(std::forward<A>(args))...);
    cpurt::detail::stride_job<Body> job{&body, (std::int64_t)blocks * threads};
    cpurt::detail::parallel_ranges(job.stride, &cpurt::detail::run_stride<Body>, &job);
#endif
}
#endif  // ORVCU_CAN_LAUNCH

#if defined(ORVCU_BACKEND_CPU)
namespace cpurt {
namespace detail {

template <class Body>
void run_stride(void* ctx, std::int64_t begin, std::int64_t end) {
    const auto& job = *static_cast<stride_job<Body>*>(ctx);
    const Body& body = *job.body;
    const std::int64_t n = body.count(), stride = job.stride;
    using state_t = decltype(body.start(0));
    constexpr std::int64_t chunk = 16384;  // GPU threads whose states one pass keeps
    std::vector<state_t> states;
    states.reserve((std::size_t)(end - begin < chunk ? end - begin : chunk));
    for (std::int64_t c0 = begin; c0 < end; c0 += chunk) {
        const std::int64_t c1 = end - c0 < chunk ? end : c0 + chunk;
        states.clear();
        for (std::int64_t t = c0; t < c1; ++t) states.push_back(body.start(t));
        state_t* st = states.data();
        for (std::int64_t row = 0; row < n; row += stride) {
            const std::int64_t lo = row + c0;
            if (lo >= n) break;
            const std::int64_t hi = row + c1 < n ? row + c1 : n;
            for (std::int64_t i = lo; i < hi; ++i) body.step(st[i - lo], i);
        }
        for (std::int64_t t = c0; t < c1; ++t) body.finish(st[t - c0], t);
    }
}

}  // namespace detail
}  // namespace cpurt
#endif  // ORVCU_BACKEND_CPU

}  // namespace orvcuda
