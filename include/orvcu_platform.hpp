// Platform layer: the one place that knows which backend is built.
//
//   ORVCU_BACKEND_CUDA  the CUDA runtime and nvcc (set by the rozizade3 target)
//   ORVCU_BACKEND_CPU   our CPU runtime; device code is host code
//
// It gives the qualifier macros, ORVCU_DEVICE_PASS (1 only while nvcc compiles for the GPU),
// ORVCU_CAN_LAUNCH (1 where kernels can be written and launched: nvcc, or the cpu backend), and
// the launch helpers through which every kernel launch goes:
//
//   orvcuda::launch(kernel, grid, block, args...)
//   orvcuda::launch(kernel, grid, block, shared_bytes, stream, args...)
//       kernel<<<grid, block, shared_bytes, stream>>>(args...) under nvcc; grid and block are
//       dim3 or ints. On the CPU the whole grid runs before the call returns, whole blocks per
//       worker; an invalid configuration runs nothing and leaves its error pending.
//
//   orvcuda::launch_grid_stride<Body>(kernel, blocks, threads, args...)
//       for grid-stride kernels written as a Body (see below): the same kernel launch under
//       nvcc; on the CPU each worker walks its range of GPU threads stride by stride, which
//       gives every element exactly the value of the per-thread run.
//
// On the cpu backend the CUDA kernel language itself (qualifiers, built-ins, atomics,
// intrinsics, runtime calls) comes from the headers in orvcu_cpu/, one concern each.
#pragma once

#define ORVCU_PLATFORM_INSIDE 1

#if defined(ORVCU_BACKEND_CUDA) && defined(ORVCU_BACKEND_CPU)
#error "define only one of ORVCU_BACKEND_CUDA and ORVCU_BACKEND_CPU"
#elif !defined(ORVCU_BACKEND_CUDA) && !defined(ORVCU_BACKEND_CPU)
#error "link the rozizade3 target (it sets ORVCU_BACKEND_CUDA or ORVCU_BACKEND_CPU)"
#endif

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#if defined(ORVCU_BACKEND_CUDA)
// -- CUDA backend --
#include <cuda_runtime.h>
#define ORVCU_HOST_DEVICE __host__ __device__
#define ORVCU_DEVICE __device__
#define ORVCU_KERNEL __global__
#define ORVCU_CONSTANT __constant__
// A constant with a read-only host copy (usable in constant expressions) and a device copy in
// constant memory under the same name, which device code may take by reference or address and
// cudaMemcpyFromSymbol can read.
#define ORVCU_SHARED_CONSTANT __constant__ constexpr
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
#include "orvcu_cpu/builtins.hpp"
#include "orvcu_cpu/runtime.hpp"
#include "orvcu_cpu/atomics.hpp"
#include "orvcu_cpu/intrinsics.hpp"
#include "orvcu_cpu/math.hpp"
#include "orvcu_cpu/block.hpp"
#include "orvcu_cpu/warp.hpp"
#include "orvcu_cpu/check.hpp"
#include "orvcu_cpu/regions.hpp"
#include "orvcu_cpu/region_warp.hpp"
#include "orvcu_cpu/launch.hpp"
#include "orvcu_cpu/grid.hpp"
#include "orvcu_cpu/translated.hpp"
#include "orvcu_cpu/device_fault.hpp"
#include "orvcu_cpu/clock.hpp"
#include "orvcu_cpu/unsupported.hpp"
#include "orvcu_cpu/default_stream.hpp"
#define ORVCU_HOST_DEVICE
#define ORVCU_DEVICE
#define ORVCU_KERNEL
#define ORVCU_CONSTANT
#define ORVCU_SHARED_CONSTANT constexpr
#define ORVCU_DEVICE_PASS 0
#define ORVCU_CAN_LAUNCH 1
#endif  // ORVCU_BACKEND_CUDA

namespace orvcuda {

// Largest block size a launch accepts on every supported GPU.
constexpr int max_threads_per_block = 1024;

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

// -- Host work in parallel --
// fn(ctx, begin, end) over contiguous ranges of [0, total): on the cpu backend's worker team,
// serially on the cuda backend (whose host code has no team). Results must not depend on the
// split.
using host_range_fn = void (*)(void* ctx, std::int64_t begin, std::int64_t end);
inline void host_parallel_ranges(std::int64_t total, host_range_fn fn, void* ctx) {
#if defined(ORVCU_BACKEND_CPU)
    cpurt::detail::parallel_ranges(total, fn, ctx);
#else
    if (total > 0) fn(ctx, 0, total);
#endif
}

// count copies of value from p on, in host memory (a fill's part for one worker); the whole
// fill has `total` elements, and a large one uses non-temporal stores on the cpu backend.
template <class T>
inline void host_fill(T* p, long long count, T value, long long total) {
#if defined(ORVCU_BACKEND_CPU)
    if constexpr (sizeof(T) == 4 || sizeof(T) == 8) {
        std::uint64_t bits = 0;
        __builtin_memcpy(&bits, &value, sizeof value);
        cpurt::detail::fill_words(
            p, count, bits, (int)sizeof(T),
            (std::size_t)total * sizeof(T) >= cpurt::detail::streaming_fill_bytes);
        return;
    }
#endif
    (void)total;
    for (long long i = 0; i < count; ++i) p[i] = value;
}

// -- Dynamic shared memory --
// The block's dynamic shared memory (the size given at launch), as T*: extern __shared__ under
// nvcc, the worker's buffer on the cpu backend. Aligned for any type a kernel keeps there.
#if ORVCU_CAN_LAUNCH
template <class T>
ORVCU_DEVICE inline T* dynamic_shared() {
#if defined(ORVCU_BACKEND_CUDA)
#if ORVCU_DEVICE_PASS
    extern __shared__ __align__(16) unsigned char orvcu_dynamic_shared_memory[];
    return reinterpret_cast<T*>(orvcu_dynamic_shared_memory);
#else
    return nullptr;
#endif
#else
    return static_cast<T*>(cpurt::detail::dynamic_shared_bytes());
#endif
}
#endif  // ORVCU_CAN_LAUNCH

// -- Grid-stride bodies --
// A grid-stride kernel is a Body built from the kernel's own arguments, with
//   long long count() const;                  elements N
//   state start(long long I) const;           per-thread state from the global index I
//   void step(state&, long long i) const;     element i, in the thread's own order
//   void finish(state&, long long I) const;   store the state
// The kernel itself is one line: orvcuda::grid_stride_thread<Body>(args...).
#if ORVCU_CAN_LAUNCH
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
#endif  // ORVCU_CAN_LAUNCH

#if ORVCU_CAN_LAUNCH
namespace launch_detail {
// The stream of a launch: a stream, or a literal 0 for the default stream.
inline cudaStream_t as_stream(cudaStream_t s) { return s; }
inline cudaStream_t as_stream(int s) {
    return s == 0 ? nullptr : reinterpret_cast<cudaStream_t>(static_cast<std::intptr_t>(s));
}

template <class... P, class S, class... A>
inline void launch_on(void (*kernel)(P...), dim3 grid, dim3 block, std::size_t shared_bytes,
                      S stream, A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "launch: wrong number of kernel arguments");
#if defined(ORVCU_BACKEND_CUDA)
    kernel<<<grid, block, shared_bytes, as_stream(stream)>>>(std::forward<A>(args)...);
#else
    using args_t = std::tuple<std::decay_t<P>...>;  // converted once, as a launch converts them
    cpurt::detail::run_grid(
        cpurt::detail::launch_config{grid, block, shared_bytes, as_stream(stream),
                                     reinterpret_cast<const void*>(kernel)},
        kernel, args_t(std::forward<A>(args)...));
#endif
}
#if !defined(ORVCU_BACKEND_CUDA)
template <auto Kernel, class... P, class S, class... A>
inline void launch_constant_on(void (*)(P...), dim3 grid, dim3 block, std::size_t shared_bytes,
                               S stream, A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "launch: wrong number of kernel arguments");
    using args_t = std::tuple<std::decay_t<P>...>;
    cpurt::detail::remember_launched(Kernel);
    cpurt::detail::run_grid(
        cpurt::detail::launch_config{grid, block, shared_bytes, as_stream(stream),
                                     reinterpret_cast<const void*>(Kernel)},
        cpurt::detail::constant_kernel<Kernel>{}, args_t(std::forward<A>(args)...));
}

template <auto Kernel, class... P, class... A>
inline void launch_constant(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
    if constexpr (sizeof...(A) == sizeof...(P)) {
        launch_constant_on<Kernel>(kernel, grid, block, 0, 0, std::forward<A>(args)...);
    } else {
        static_assert(sizeof...(A) == sizeof...(P) + 2,
                      "launch: pass the kernel's arguments, alone or after (shared bytes, stream)");
        launch_constant_on<Kernel>(kernel, grid, block, std::forward<A>(args)...);
    }
}
#endif
}  // namespace launch_detail

template <class... P, class... A>
inline void launch(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
    if constexpr (sizeof...(A) == sizeof...(P)) {
        launch_detail::launch_on(kernel, grid, block, 0, 0, std::forward<A>(args)...);
    } else {
        static_assert(sizeof...(A) == sizeof...(P) + 2,
                      "launch: pass the kernel's arguments, alone or after (shared bytes, stream)");
        launch_detail::launch_on(kernel, grid, block, std::forward<A>(args)...);
    }
}

// The same launch with the kernel as a template argument, launch<k>(grid, block, args...): on
// the cpu backend the kernel is then inlined into the loop over a block's threads.
template <auto Kernel, class... A>
inline void launch(dim3 grid, dim3 block, A&&... args) {
    using kernel_t = decltype(Kernel);
    static_assert(std::is_pointer<kernel_t>::value &&
                      std::is_function<std::remove_pointer_t<kernel_t>>::value,
                  "launch<k>: k names a kernel");
#if defined(ORVCU_BACKEND_CUDA)
    launch(Kernel, grid, block, std::forward<A>(args)...);
#else
    launch_detail::launch_constant<Kernel>(Kernel, grid, block, std::forward<A>(args)...);
#endif
}

template <class Body, class... P, class... A>
inline void launch_grid_stride(void (*kernel)(P...), int blocks, int threads, A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "launch: wrong number of kernel arguments");
#if defined(ORVCU_BACKEND_CUDA)
    kernel<<<blocks, threads>>>(std::forward<A>(args)...);
#else
    const cpurt::detail::checked_grid check(reinterpret_cast<const void*>(kernel),
                                            std::forward_as_tuple(args...));
    if (!check.ok) return;
    const Body body(static_cast<std::decay_t<P>>(std::forward<A>(args))...);
    cpurt::detail::run_grid_stride(blocks, threads, body);
#endif
}
#endif  // ORVCU_CAN_LAUNCH

}  // namespace orvcuda
