// cpu backend: warp primitives and counting barriers of kernels compiled into region loops
// (see docs/blocks.md).
//
// A statement holding a warp primitive is split: each thread's pass over the region before it
// deposits the call's operands here, one exchange then gives every lane of the block its result,
// and the region after reads it. The lane rules and the refusals are the fiber path's (see
// warp.hpp): a mask that leaves out its lane, names lanes that do not exist or have returned, or
// differs within the lanes it names stops the block with a launch failure and the reason.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <cstdint>
#include <cstring>

namespace orvcuda {
namespace cpurt {
namespace detail {

// One exchange's operands and results, by the thread's linear index in the block.
// The values have a warp's slack past the last lane, which an inlined shuffle down reads (and
// drops) for the lanes that keep their own value.
struct region_lanes {
    std::uint64_t value[max_block_threads + 32];
    std::uint64_t result[max_block_threads];
    // Values of 4-byte types, moved as such (region_narrow).
    std::uint32_t value32[max_block_threads + 32];
    std::uint32_t result32[max_block_threads];
    std::uint32_t mask[max_block_threads];
    std::int32_t arg[max_block_threads];
    std::int32_t width[max_block_threads];
};

// The calling worker's lanes (one block runs on a worker at a time).
region_lanes& region_lanes_of_worker();

// Which operands each lane brings (the others are the block's, given to the call).
constexpr unsigned region_lane_mask = 1, region_lane_arg = 2, region_lane_width = 4,
                   region_live_mask = 8,  // each lane's mask is its warp's live lanes
    region_narrow = 16;                   // values and results in value32, result32

// Completes warp primitive `op` for every thread of `b` that has not returned; `per_lane` says
// which of the mask, the operand and the width are the lanes' own. A refused mask stops the
// block and does not return.
void region_exchange(const region_block& b, region_lanes& l, warp_op op, unsigned per_lane,
                     std::uint32_t mask, int arg, int width);

// Lane t arrives at the exchange: the checks a lane makes on arriving, with what the threads
// before it have done (so that a stop comes after the same threads as on the fiber path).
void region_arrive(const region_block& b, const region_lanes& l, warp_op op, unsigned per_lane,
                   std::uint32_t mask, int width, unsigned t);

// __syncthreads_count (1), _and (2), _or (3) over the values of the live threads.
int region_block_reduce(const region_block& b, const region_lanes& l, int kind);

// Lane t's result of a shuffle over whole warps with the full mask and width 32 and one
// operand `a` for all, read from the lanes' values as region_exchange would move them.
template <class V>
inline V whole_shfl_down(const V* v, unsigned t, unsigned a) {
    a = a < 32 ? a : 32;
    const V far = v[t + a], own = v[t];  // both loaded, so the loop vectorises
    return (t & 31u) + a < 32u ? far : own;
}
template <class V>
inline V whole_shfl_up(const V* v, unsigned t, unsigned a) {
    a = a < 32 ? a : 32;
    return (t & 31u) >= a ? v[t - a] : v[t];
}
template <class V>
inline V whole_shfl_xor(const V* v, unsigned t, unsigned a) {
    return v[t ^ (a & 31u)];
}
template <class V>
inline V whole_shfl(const V* v, unsigned t, unsigned a) {
    return v[(t & ~31u) + a % 32u];
}

// A lane's value as the bits an exchange moves, and back: 4-byte types as 32-bit words (in
// value32 and result32), which loops over a block's lanes vectorise.
template <class T>
inline auto lane_bits(T v) {
    static_assert(shuffle_type<T>,
                  "warp shuffles take int, unsigned, long long, unsigned long "
                  "long, float or double");
    if constexpr (sizeof(T) == 4) {
        std::uint32_t w;
        std::memcpy(&w, &v, sizeof w);
        return w;
    } else {
        std::uint64_t w;
        std::memcpy(&w, &v, sizeof w);
        return w;
    }
}
template <class T, class W>
inline T lane_value(W bits) {
    T out;
    if constexpr (sizeof(T) == 4) {
        const std::uint32_t w = (std::uint32_t)bits;
        std::memcpy(&out, &w, sizeof out);
    } else {
        static_assert(sizeof(T) == sizeof(W), "a lane's value comes back in its own size");
        std::memcpy(&out, &bits, sizeof out);
    }
    return out;
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
