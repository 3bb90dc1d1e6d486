// cpu backend: warp primitives. A warp is 32 consecutive threads by linear index in the block;
// a primitive is one exchange of the lanes its mask names: each lane deposits its value and
// waits, and the last to arrive computes every lane's result at once. Lane rules are a GPU's:
// sources are taken modulo the width (shfl), out-of-segment sources give the caller's own value
// (shfl_up, shfl_down, shfl_xor to a later segment). A source lane outside the mask gives the
// caller's own value too (a GPU leaves the value undefined, and a partial-warp reduction reads
// such lanes without using them). A mask that leaves out the caller, names lanes that have
// returned, do not exist or wait elsewhere, or differs between lanes stops the block with a
// launch failure and a line naming the rule, the warp and the lanes, where a GPU would hang or
// misbehave.
//
// __activemask(), coalesced_threads() and __syncwarp() without a mask are converged waits: the
// caller waits until every other live lane of its warp waits somewhere too or has returned, so
// that lanes that have not run yet (lanes run one after another) are not taken for diverged.
// __activemask() then gives the lanes at the same call; __syncwarp() waits for every lane that
// has not returned.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orvcuda {
namespace cpurt {
namespace detail {
template <class T>
constexpr bool shuffle_type =
    std::is_same<T, int>::value || std::is_same<T, unsigned int>::value ||
    std::is_same<T, long>::value || std::is_same<T, unsigned long>::value ||
    std::is_same<T, long long>::value || std::is_same<T, unsigned long long>::value ||
    std::is_same<T, float>::value || std::is_same<T, double>::value;

template <class T>
inline T shuffle(warp_op op, unsigned mask, T var, int arg, int width) {
    static_assert(shuffle_type<T>,
                  "warp shuffles take int, unsigned, long long, unsigned long "
                  "long, float or double");
    std::uint64_t bits = 0;
    std::memcpy(&bits, &var, sizeof var);
    bits = warp_exchange(op, mask, bits, arg, width);
    T out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}
template <class T>
inline std::uint64_t value_bits(T v) {
    static_assert(shuffle_type<T>,
                  "__match_any_sync and __match_all_sync take int, unsigned, long, unsigned "
                  "long, long long, unsigned long long, float or double");
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    return bits;
}
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

inline void __syncwarp(unsigned mask) {
    orvcuda::cpurt::detail::warp_exchange(orvcuda::cpurt::detail::warp_op::sync, mask, 0, 0, 32);
}
inline void __syncwarp() { orvcuda::cpurt::detail::sync_live_lanes(); }
template <class T>
inline T __shfl_sync(unsigned mask, T var, int srcLane, int width = warpSize) {
    return orvcuda::cpurt::detail::shuffle(orvcuda::cpurt::detail::warp_op::shfl, mask, var,
                                           srcLane, width);
}
template <class T>
inline T __shfl_up_sync(unsigned mask, T var, unsigned int delta, int width = warpSize) {
    return orvcuda::cpurt::detail::shuffle(orvcuda::cpurt::detail::warp_op::shfl_up, mask, var,
                                           (int)delta, width);
}
template <class T>
inline T __shfl_down_sync(unsigned mask, T var, unsigned int delta, int width = warpSize) {
    return orvcuda::cpurt::detail::shuffle(orvcuda::cpurt::detail::warp_op::shfl_down, mask, var,
                                           (int)delta, width);
}
template <class T>
inline T __shfl_xor_sync(unsigned mask, T var, int laneMask, int width = warpSize) {
    return orvcuda::cpurt::detail::shuffle(orvcuda::cpurt::detail::warp_op::shfl_xor, mask, var,
                                           laneMask, width);
}
inline unsigned __ballot_sync(unsigned mask, int predicate) {
    return (unsigned)orvcuda::cpurt::detail::warp_exchange(orvcuda::cpurt::detail::warp_op::ballot,
                                                           mask, predicate != 0, 0, 32);
}
inline int __any_sync(unsigned mask, int predicate) {
    return (int)orvcuda::cpurt::detail::warp_exchange(orvcuda::cpurt::detail::warp_op::any, mask,
                                                      predicate != 0, 0, 32);
}
inline int __all_sync(unsigned mask, int predicate) {
    return (int)orvcuda::cpurt::detail::warp_exchange(orvcuda::cpurt::detail::warp_op::all, mask,
                                                      predicate != 0, 0, 32);
}
namespace orvcuda {
namespace cpurt {
namespace detail {
// A call site, as a token: the source line keeps two calls from being merged into one by the
// optimiser; the call's return address (inside active_mask) tells calls on one line apart.
inline std::uint64_t site_token(const char* file, int line) {
    return (std::uint64_t)(std::uintptr_t)file * 0x9e3779b97f4a7c15ull ^ (std::uint64_t)line;
}
}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
// Inlined even unoptimised, so that the return address is the caller's call site.
[[gnu::always_inline]] inline unsigned __activemask(const char* file = __builtin_FILE(),
                                                    int line = __builtin_LINE()) {
    return orvcuda::cpurt::detail::active_mask(orvcuda::cpurt::detail::site_token(file, line));
}
template <class T>
inline unsigned __match_any_sync(unsigned mask, T value) {
    return (unsigned)orvcuda::cpurt::detail::warp_exchange(
        orvcuda::cpurt::detail::warp_op::match_any, mask, orvcuda::cpurt::detail::value_bits(value),
        0, 32);
}
// mask if every lane of the mask brings the same value (bit for bit), with *pred set to 1;
// else 0 and *pred 0.
template <class T>
inline unsigned __match_all_sync(unsigned mask, T value, int* pred) {
    const unsigned r = (unsigned)orvcuda::cpurt::detail::warp_exchange(
        orvcuda::cpurt::detail::warp_op::match_all, mask, orvcuda::cpurt::detail::value_bits(value),
        0, 32);
    *pred = r != 0 ? 1 : 0;
    return r;
}

// -- Warp reductions (compute capability 8.0 on a GPU) --
#define ORVCU_WARP_REDUCE(name, T, op)                                                             \
    inline T name(unsigned mask, T value) {                                                        \
        return (T)orvcuda::cpurt::detail::warp_exchange(orvcuda::cpurt::detail::warp_op::op, mask, \
                                                        (std::uint32_t)value, 0, 32);              \
    }
ORVCU_WARP_REDUCE(__reduce_add_sync, unsigned, reduce_add)
ORVCU_WARP_REDUCE(__reduce_add_sync, int, reduce_add)
ORVCU_WARP_REDUCE(__reduce_min_sync, unsigned, reduce_umin)
ORVCU_WARP_REDUCE(__reduce_min_sync, int, reduce_min)
ORVCU_WARP_REDUCE(__reduce_max_sync, unsigned, reduce_umax)
ORVCU_WARP_REDUCE(__reduce_max_sync, int, reduce_max)
ORVCU_WARP_REDUCE(__reduce_and_sync, unsigned, reduce_and)
ORVCU_WARP_REDUCE(__reduce_or_sync, unsigned, reduce_or)
ORVCU_WARP_REDUCE(__reduce_xor_sync, unsigned, reduce_xor)
#undef ORVCU_WARP_REDUCE
