// cpu backend: grids beyond one block — cooperative launches (every block resident, the grid
// barrier of cooperative_groups::this_grid()), and launches from device code, which are child
// grids with CUDA's dynamic-parallelism schedule: a child runs once the block that launched it
// is done, on the same worker, and the parent grid is complete only when its children are.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace orvcuda {
namespace cpurt {
namespace detail {

// -- Launches from device code --
// CUDA's limit on the nesting of child grids; a grid launched by the host is at depth 0.
constexpr int max_grid_depth = 24;

struct child_grid {
    child_grid* next;
    void (*run)(child_grid*);   // runs the grid, then frees it
    void (*drop)(child_grid*);  // frees it unrun
};

template <class Kernel, class Args>
struct child_grid_of : child_grid {
    launch_config config;
    Kernel kernel;
    Args args;
    child_grid_of(const launch_config& c, Kernel k, Args&& a)
        : child_grid{nullptr, &run_it, &drop_it}, config(c), kernel(k), args(std::move(a)) {}
    static void run_it(child_grid* g) {
        auto* self = static_cast<child_grid_of*>(g);
        run_grid(self->config, self->kernel, std::move(self->args));
        delete self;
    }
    static void drop_it(child_grid* g) { delete static_cast<child_grid_of*>(g); }
};

// Checks a launch from the running GPU thread and queues `g` (null: no memory) behind its
// block. A refused launch is that GPU thread's error (cudaGetLastError in device code) and `g`
// is freed.
bool queue_child_grid(const launch_config& c, child_grid* g);
// In device code, the calling GPU thread's error (what fail() sets and cudaGetLastError() takes
// there); null elsewhere.
int* gpu_thread_error();

template <class Kernel, class Args>
void defer_child_grid(const launch_config& c, Kernel kernel, Args&& args) {
    using grid_t = child_grid_of<Kernel, std::decay_t<Args>>;
    queue_child_grid(
        c, new (std::nothrow) grid_t(c, kernel, std::decay_t<Args>(static_cast<Args&&>(args))));
}

// -- Cooperative launches --
template <class Job>
struct coop_context {
    const Job* job;
    grid_barrier* barrier;
};

template <class Job>
void run_coop_blocks(void* ctx, std::int64_t begin, std::int64_t end) {
    const auto& x = *static_cast<const coop_context<Job>*>(ctx);
    gridDim = x.job->grid;
    blockDim = x.job->block;
    const running_kernel_scope named(kernel_address(x.job->kernel));
    run_cooperative_grid(x.job, &schedule<Job>, x.job->grid, x.job->block, x.job->shared_bytes,
                         &x.job->abort, begin, end, x.barrier);
}

// The blocks a cooperative launch of `func` may have at most: what the occupancy calls give per
// multiprocessor, times the multiprocessors.
std::int64_t cooperative_block_limit(const void* func, unsigned threads, std::size_t shared_bytes);

template <class Job>
void run_coop_job(const Job& job, grid_barrier* barrier, const void* func) {
    const uint3 g = job.grid;
    const coop_context<Job> ctx{&job, barrier};
    parallel_ranges((std::int64_t)g.x * g.y * g.z, &run_coop_blocks<Job>,
                    const_cast<coop_context<Job>*>(&ctx));
    grid_ended(job, func);
}

// A cooperative launch on its stream's queue, as grid_work is for the others.
template <class Kernel, class Args>
struct coop_grid_work final : queued_work {
    using job_t = block_job<Kernel, Args>;
    job_t job;
    const void* func;
    grid_barrier* barrier;
    template <class A>
    coop_grid_work(const launch_config& c, Kernel k, A&& a, const void* f, grid_barrier* b)
        : job{k, static_cast<A&&>(a), c.grid, c.block, c.shared_bytes}, func(f), barrier(b) {}
    ~coop_grid_work() override { free_grid_barrier(barrier); }
    void run() override { run_coop_job(job, barrier, func); }
};

// As run_grid, for a grid whose blocks are all resident: larger than the occupancy calls allow,
// it is refused with cudaErrorCooperativeLaunchTooLarge.
template <class Kernel, class Args>
void run_cooperative_launch(const launch_config& c, Kernel kernel, Args&& args) {
    if constexpr (std::is_function<std::remove_pointer_t<Kernel>>::value) remember_launched(kernel);
    const void* const func = c.func != nullptr ? c.func : kernel_address(kernel);
    const std::int64_t blocks = (std::int64_t)c.grid.x * c.grid.y * c.grid.z;
    auto too_large = [&] {
        if (blocks <=
            cooperative_block_limit(func, c.block.x * c.block.y * c.block.z, c.shared_bytes))
            return false;
        fail(cudaErrorCooperativeLaunchTooLarge);
        return true;
    };
    if (!launch_runs_here()) {
        if (!check_launch(c) || too_large() || !launch_arguments_ok(func, args)) return;
        using work_t = coop_grid_work<Kernel, std::decay_t<Args>>;
        static_assert(alignof(work_t) <= 64, "kernel arguments aligned to at most 64 bytes");
        grid_barrier* barrier = make_grid_barrier(blocks);
        const work_slot slot =
            barrier != nullptr ? reserve_work(c.stream, sizeof(work_t)) : work_slot{};
        if (slot.storage == nullptr) {
            free_grid_barrier(barrier);
            fail(cudaErrorLaunchOutOfResources);
            return;
        }
        issue_work(slot,
                   new (slot.storage) work_t(c, kernel, static_cast<Args&&>(args), func, barrier),
                   true);
        return;
    }
    if (!running_grid() && stream_ok(c.stream)) wait_for_stream(c.stream);
    grid_scope scope(c);
    if (!scope.ok || too_large() || !launch_arguments_ok(func, args)) return;
    grid_barrier* barrier = make_grid_barrier(blocks);
    if (barrier == nullptr) {
        fail(cudaErrorLaunchOutOfResources);
        return;
    }
    using job_t = block_job<Kernel, std::decay_t<Args>>;
    job_t job{kernel, static_cast<Args&&>(args), c.grid, c.block, c.shared_bytes};
    run_coop_job(job, barrier, func);
    free_grid_barrier(barrier);
}

// What run_grid does when orvcu_grid_launch_mode is set: a launch from device code becomes a
// child grid; a cooperative request on a host thread runs the grid with every block resident.
template <class Kernel, class Args>
void run_special_grid(const launch_config& c, Kernel kernel, Args&& args) {
    if (orvcu_grid_launch_mode == 1) {
        defer_child_grid(c, kernel, static_cast<Args&&>(args));
        return;
    }
    orvcu_grid_launch_mode = 0;  // the request was for this launch only
    run_cooperative_launch(c, kernel, static_cast<Args&&>(args));
}

// For the launch it wraps, on a host thread; device code has no cooperative launch (a launch
// there stays a child grid).
struct cooperative_request {
    const int saved = orvcu_grid_launch_mode;
    cooperative_request() {
        if (saved == 0) orvcu_grid_launch_mode = 2;
    }
    ~cooperative_request() { orvcu_grid_launch_mode = saved; }
};

// True (at compile time) in a body the compiler driver gives __CUDA_ARCH__: device-only code.
constexpr bool device_pass_arch(const char* arch) { return arch[0] != '_'; }
template <bool DeviceCode>
inline void host_only_device_synchronize() {
    static_assert(
        !DeviceCode,
        "cudaDeviceSynchronize() in device code: since CUDA 12 a grid cannot wait for the "
        "grids it launches (they run after its block); wait for them from the host");
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

// -- Cooperative launches: every block resident at once, so this_grid().sync() may wait --
template <class... P>
inline cudaError_t cudaLaunchCooperativeKernel(void (*kernel)(P...), dim3 gridDim, dim3 blockDim,
                                               void** args, std::size_t sharedMem = 0,
                                               cudaStream_t stream = 0) {
    const orvcuda::cpurt::detail::cooperative_request coop;
    return orvcuda::cpurt::detail::launch_with_args(kernel, gridDim, blockDim, args, sharedMem,
                                                    stream);
}
// The plain-pointer form finds the kernel as cudaLaunchKernel does.
inline cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim,
                                               void** args, std::size_t sharedMem = 0,
                                               cudaStream_t stream = 0) {
    const orvcuda::cpurt::detail::cooperative_request coop;
    return cudaLaunchKernel(func, gridDim, blockDim, args, sharedMem, stream);
}

// In device-only code (where the driver defines __CUDA_ARCH__) cudaDeviceSynchronize() does not
// compile, as with nvcc since CUDA 12; elsewhere it is the runtime call.
#define ORVCU_ARCH_TEXT_(x) #x
#define ORVCU_ARCH_TEXT(x) ORVCU_ARCH_TEXT_(x)
#define cudaDeviceSynchronize(...)                                                      \
    ((void)::orvcuda::cpurt::detail::host_only_device_synchronize<                      \
         ::orvcuda::cpurt::detail::device_pass_arch(ORVCU_ARCH_TEXT(__CUDA_ARCH__))>(), \
     ::cudaDeviceSynchronize(__VA_ARGS__))
