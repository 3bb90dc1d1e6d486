// cpu backend: the names of running kernels, and the check mode (ROZIZADE3_CPU_CHECK=1).
//
// Every worker knows which kernel it runs, so that a line about a fault can name it. In the check
// mode, read once at the first use, a launch first looks at the kernel's raw pointer arguments:
// one that points into freed device memory, or into host memory that no runtime call allocated
// or registered, is reported with its position and the grid does not run (it stops with
// cudaErrorIllegalAddress, as a GPU's would at the first use). Device allocations then carry red
// zones that are checked after each grid, and freed memory is made inaccessible and kept out of
// use for a while. Without the variable nothing of this runs but one load and a test per launch.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <atomic>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace orvcuda {
namespace cpurt {
namespace detail {

// -- Names --
// The demangled name of the kernel the calling thread runs, or null (none, or no symbol).
const char* running_kernel_name();
// The name of the function at `func` (cached; null when no symbol covers it).
const char* kernel_name(const void* func);

// A kernel passed as a functor that knows its function (see launch.hpp) names it by address().
template <class Kernel, class = void>
struct has_kernel_address : std::false_type {};
template <class Kernel>
struct has_kernel_address<Kernel, std::void_t<decltype(std::declval<const Kernel&>().address())>>
    : std::true_type {};

template <class Kernel>
inline const void* kernel_address(const Kernel& k) {
    if constexpr (std::is_pointer<Kernel>::value &&
                  std::is_function<std::remove_pointer_t<Kernel>>::value)
        return reinterpret_cast<const void*>(k);
    else if constexpr (has_kernel_address<Kernel>::value)
        return reinterpret_cast<const void*>(k.address());
    else
        return nullptr;
}

// The calling thread runs blocks of the kernel at `func` for as long as it lives.
const char* enter_kernel(const void* func);  // returns the name it replaces
void leave_kernel(const char* previous);
struct running_kernel_scope {
    const char* previous;
    explicit running_kernel_scope(const void* func) : previous(enter_kernel(func)) {}
    ~running_kernel_scope() { leave_kernel(previous); }
    running_kernel_scope(const running_kernel_scope&) = delete;
    running_kernel_scope& operator=(const running_kernel_scope&) = delete;
};

// -- Check mode --
extern std::atomic<int> check_state;  // -1 until read, then 0 or 1
int read_check_mode();
inline bool check_mode() {
    const int s = check_state.load(std::memory_order_relaxed);
    return (s < 0 ? read_check_mode() : s) != 0;
}
// Turns the mode on or off in a running process (benchmarks, tests): allocations keep the form
// they were made with.
void set_check_mode(bool on);

// False (after its line) when `p`, argument `position` (from 1) of the kernel at `func`, points
// where the kernel may not read: freed device memory, or host memory the runtime does not know.
bool pointer_argument_ok(const void* func, unsigned position, const void* p);
// After a grid: every red zone intact; a damaged one is reported with its allocation and
// restored, and the grid stops with cudaErrorIllegalAddress.
void check_red_zones(const void* func);

template <class T>
inline bool argument_ok(const void* func, unsigned position, const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_pointer<D>::value && !std::is_function<std::remove_pointer_t<D>>::value)
        return pointer_argument_ok(func, position, (const void*)static_cast<D>(v));
    else
        return true;
}

template <class Tuple, std::size_t... I>
inline bool arguments_ok(const void* func, const Tuple& args, std::index_sequence<I...>) {
    bool ok = true;
    (void)func;  // a kernel without parameters
    ((ok = argument_ok(func, (unsigned)I + 1, std::get<I>(args)) && ok), ...);
    return ok;
}

// A launch in the check mode: its arguments before the grid (false: the grid must not run, its
// code is set), on the issuing thread, so that the line comes from the launch...
template <class Tuple>
inline bool launch_arguments_ok(const void* f, const Tuple& args) {
    if (!check_mode()) return true;
    using T = std::decay_t<Tuple>;
    if (arguments_ok(f, args, std::make_index_sequence<std::tuple_size<T>::value>{})) return true;
    grid_failed(cudaErrorIllegalAddress);
    return false;
}
// ...and the red zones after it, where it ran.
inline void after_grid_checks(const void* f) {
    if (check_mode()) check_red_zones(f);
}

// A launch that runs where it is issued: both halves around it.
struct checked_grid {
    const void* func;
    bool ok;
    template <class Tuple>
    checked_grid(const void* f, const Tuple& args) : func(f), ok(launch_arguments_ok(f, args)) {}
    ~checked_grid() {
        if (ok) after_grid_checks(func);
    }
    checked_grid(const checked_grid&) = delete;
    checked_grid& operator=(const checked_grid&) = delete;
};

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
