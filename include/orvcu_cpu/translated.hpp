// cpu backend: what the compiler driver's translation of a .cu source calls.
//
// The driver rewrites only what C++ cannot spell:
//   k<<<grid, block, shared, stream>>>(args)
//       ::orvcuda::cpurt::detail::launch_at(grid, block, shared, stream)(ORVCU_KERNEL_REF(k))(args)
//   extern __shared__ T name[];       (inside a function)
//       T* const name = static_cast<T*>(::orvcuda::cpurt::detail::dynamic_shared_bytes());
//   extern __shared__ T name[];       (at namespace scope)
//       [[maybe_unused]] static ::orvcuda::cpurt::detail::dynamic_shared_array<T> name;
// and gives device-only function bodies __CUDA_ARCH__. The launch keeps the meaning of a call:
// the kernel is named as the user wrote it, so overloads are resolved and template arguments
// deduced from the arguments by the compiler itself; the arguments are evaluated once, in
// order, after the configuration, and converted to the kernel's parameter types.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

// The compute capability device-only code sees as __CUDA_ARCH__ (the properties report 8.0).
#define ORVCU_CPU_CUDA_ARCH 800

// The kernel expression of a launch, as three ways to reach it: its address for an exact
// parameter list, its address when it names one function, and a call for everything else
// (templates whose arguments are deduced through conversions, overloads chosen by conversion).
#define ORVCU_KERNEL_REF(...)                                                                    \
    ::orvcuda::cpurt::detail::make_kernel_ref(                                                   \
        [=](auto* orvcu_fp) -> decltype(static_cast<decltype(orvcu_fp)>(__VA_ARGS__)) {          \
            return static_cast<decltype(orvcu_fp)>(__VA_ARGS__);                                 \
        },                                                                                       \
        [=](auto orvcu_tag) -> decltype(::orvcuda::cpurt::detail::single_function(               \
                                orvcu_tag, (__VA_ARGS__))) {                                     \
            return ::orvcuda::cpurt::detail::single_function(orvcu_tag, (__VA_ARGS__));          \
        },                                                                                       \
        [=](auto&&... orvcu_a) -> decltype((void)(__VA_ARGS__)(static_cast<decltype(orvcu_a)&&>( \
                                   orvcu_a)...)) {                                               \
            (__VA_ARGS__)(static_cast<decltype(orvcu_a)&&>(orvcu_a)...);                         \
        })

namespace orvcuda {
namespace cpurt {
namespace detail {

void* dynamic_shared_bytes();

// A literal 0 or NULL written as a kernel argument: the driver marks it, since once it is a
// value it no longer converts to a pointer. It is the int 0 wherever the kernel's parameter
// types are not known yet (deduction sees an int, as in a call), else that type's zero.
struct literal_zero {
    template <class T>
    constexpr operator T*() const {
        return nullptr;
    }
    template <class T,
              std::enable_if_t<std::is_arithmetic<T>::value || std::is_enum<T>::value, int> = 0>
    constexpr operator T() const {
        return T(0);
    }
    constexpr operator std::nullptr_t() const { return nullptr; }
};

template <class A>
struct natural {
    using type = std::decay_t<A>;
};
template <>
struct natural<literal_zero> {
    using type = int;
};
template <class A>
using natural_t = typename natural<std::decay_t<A>>::type;

template <class A, std::enable_if_t<!std::is_same<std::decay_t<A>, literal_zero>::value, int> = 0>
inline A&& as_natural(A&& a) {
    return static_cast<A&&>(a);
}
inline int as_natural(const literal_zero&) { return 0; }

template <class P, class A>
inline decltype(auto) as_parameter(A&& a) {
    if constexpr (std::is_same<std::decay_t<A>, literal_zero>::value) {
        if constexpr (std::is_scalar<P>::value)
            return P{};
        else
            return P(0);
    } else {
        return static_cast<A&&>(a);
    }
}

// The address of a kernel expression that names one non-template function (or a pointer).
template <class Tag, class... P>
inline auto single_function(Tag, void (*f)(P...)) -> void (*)(P...) {
    return f;
}

template <class Exact, class Single, class Call>
struct kernel_ref {
    Exact exact;
    Single single;
    Call call;
};
template <class Exact, class Single, class Call>
inline kernel_ref<Exact, Single, Call> make_kernel_ref(Exact e, Single s, Call c) {
    return {e, s, c};
}

template <class, class F, class... X>
struct callable_with : std::false_type {};
template <class F, class... X>
struct callable_with<std::void_t<decltype(std::declval<F>()(std::declval<X>()...))>, F, X...>
    : std::true_type {};

// The kernel as a call through the launch's own expression, whose address the compiler knows:
// the block's thread loop can inline it (see run_undisturbed).
template <class Ref, class Fp>
struct exact_kernel {
    Ref ref;
    template <class... X>
    void operator()(X&&... x) const {
        ref.exact(Fp(nullptr))(static_cast<X&&>(x)...);
    }
    Fp address() const { return ref.exact(Fp(nullptr)); }
};
template <class Ref>
struct single_kernel {
    Ref ref;
    template <class... X>
    void operator()(X&&... x) const {
        ref.single(0)(static_cast<X&&>(x)...);
    }
    auto address() const { return ref.single(0); }
};
// Region loops find them by their function, as they find a kernel passed by pointer.
template <class Ref, class Fp, class Args>
struct region_launchable<exact_kernel<Ref, Fp>, Args> : region_launchable<Fp, Args> {};
template <class Ref, class Args>
struct region_launchable<single_kernel<Ref>, Args>
    : region_launchable<decltype(std::declval<const Ref&>().single(0)), Args> {};

template <class K, class... P, class... A>
inline void launch_function(launch_config c, void (*f)(P...), const K& kernel, A&&... a) {
    static_assert(sizeof...(P) == sizeof...(A), "kernel launch: wrong number of arguments");
    c.func = reinterpret_cast<const void*>(f);
    remember_launched(f);
    using args_t = std::tuple<std::decay_t<P>...>;  // converted once, as a launch converts them
    run_grid(c, kernel, args_t(as_parameter<std::decay_t<P>>(static_cast<A&&>(a))...));
}

// A launch's configuration, waiting for its kernel and then for the arguments.
template <class Ref>
struct bound_launch {
    launch_config config;
    Ref ref;

    template <class... A>
    void operator()(A&&... a) const {
        using exact_fp = void (*)(natural_t<A>...);
        if constexpr (callable_with<void, decltype(ref.exact), exact_fp>::value) {
            launch_function(config, ref.exact(exact_fp(nullptr)), exact_kernel<Ref, exact_fp>{ref},
                            static_cast<A&&>(a)...);
        } else if constexpr (callable_with<void, decltype(ref.single), int>::value) {
            launch_function(config, ref.single(0), single_kernel<Ref>{ref}, static_cast<A&&>(a)...);
        } else if constexpr (callable_with<void, decltype(ref.call),
                                           const natural_t<A>&...>::value) {
            // The call itself resolves the kernel for every GPU thread: a template whose
            // arguments are deduced, or an overload chosen through conversions. Its attributes
            // (a raised shared-memory limit) are not known here.
            launch_config c = config;
            c.func = nullptr;
            run_grid(c, ref.call, std::tuple<natural_t<A>...>(as_natural(static_cast<A&&>(a))...));
        } else {
            // A literal 0 that only a pointer parameter takes: it stays a null pointer constant.
            launch_config c = config;
            c.func = nullptr;
            run_grid(c, ref.call, std::tuple<std::decay_t<A>...>(static_cast<A&&>(a)...));
        }
    }
};

struct launch_site {
    launch_config config;
    template <class Ref>
    bound_launch<Ref> operator()(Ref ref) const {
        return {config, ref};
    }
};

inline launch_site launch_at(dim3 grid, dim3 block, std::size_t shared_bytes = 0,
                             cudaStream_t stream = nullptr) {
    return {launch_config{grid, block, shared_bytes, stream, nullptr}};
}

// An extern __shared__ array declared at namespace scope: the running block's dynamic shared
// memory, wherever a kernel names it.
template <class T>
struct dynamic_shared_array {
    operator T*() const { return static_cast<T*>(dynamic_shared_bytes()); }
    template <class U>
    explicit operator U*() const {
        return static_cast<U*>(dynamic_shared_bytes());
    }
};

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
