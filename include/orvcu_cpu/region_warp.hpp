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
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A whole warp's shuffle under the full mask at width 32, operand `a` for every lane: the 32
// lane values v give the results r, as region_exchange moves them. Its sources are read as the
// 16-byte pieces the lanes were just stored in and moved in registers: a load at v + a, across
// two of those stores, would wait for them to reach the cache.
namespace warp_moves {
#if defined(__SSE2__)
inline __m128i piece(const void* p, unsigned k) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p) + k);
}
inline void put(void* p, unsigned k, __m128i x) {
    _mm_storeu_si128(static_cast<__m128i*>(p) + k, x);
}
inline __m128i pick(__m128i keep, __m128i own, __m128i far) {
    return _mm_or_si128(_mm_and_si128(keep, own), _mm_andnot_si128(keep, far));
}
// The mask of the words of piece K whose lanes keep their own value: lane t keeps it when
// t + Ahead > 31 (down) or t < Behind (up).
template <unsigned Size, unsigned K, int Ahead, int Behind>
inline __m128i keep_words() {
    constexpr unsigned per = 16 / Size;
    constexpr auto keeps = [](unsigned word) {
        const int t = (int)(K * per + word * 4 / Size);
        return t + Ahead > 31 || t < Behind ? -1 : 0;
    };
    return _mm_set_epi32(keeps(3), keeps(2), keeps(1), keeps(0));
}
template <unsigned Size, unsigned A, unsigned K>
inline void down_piece(const void* v, void* r) {
    constexpr unsigned per = 16 / Size, pieces = 32 / per, q = A / per;
    constexpr int B = (int)(A % per * Size);
    if constexpr (K + q >= pieces) {
        put(r, K, piece(v, K));
    } else if constexpr (B == 0) {
        put(r, K, piece(v, K + q));
    } else if constexpr (K + q + 1 < pieces) {
        put(r, K,
            _mm_or_si128(_mm_srli_si128(piece(v, K + q), B),
                         _mm_slli_si128(piece(v, K + q + 1), 16 - B)));
    } else {
        put(r, K,
            pick(keep_words<Size, K, (int)A, 0>(), piece(v, K),
                 _mm_srli_si128(piece(v, K + q), B)));
    }
}
template <unsigned Size, unsigned A, unsigned K>
inline void up_piece(const void* v, void* r) {
    constexpr unsigned per = 16 / Size, q = A / per;
    constexpr int B = (int)(A % per * Size);
    if constexpr (K < q) {
        put(r, K, piece(v, K));
    } else if constexpr (B == 0) {
        put(r, K, piece(v, K - q));
    } else if constexpr (K > q) {
        put(r, K,
            _mm_or_si128(_mm_slli_si128(piece(v, K - q), B),
                         _mm_srli_si128(piece(v, K - q - 1), 16 - B)));
    } else {
        put(r, K,
            pick(keep_words<Size, K, 0, (int)A>(), piece(v, K),
                 _mm_slli_si128(piece(v, K - q), B)));
    }
}
// Lane t takes lane t ^ M: piece K ^ (M / per), its 32-bit words reordered.
template <unsigned Size, unsigned M, unsigned K>
inline void xor_piece(const void* v, void* r) {
    constexpr unsigned per = 16 / Size;
    constexpr int w = (int)(M % per * Size / 4),
                  order = w | (1 ^ w) << 2 | (2 ^ w) << 4 | (3 ^ w) << 6;
    const __m128i x = piece(v, K ^ (M / per));
    if constexpr (w == 0)
        put(r, K, x);
    else
        put(r, K, _mm_shuffle_epi32(x, order));
}
template <int Op, unsigned Size, unsigned A, unsigned... K>
inline void move(const void* v, void* r, std::integer_sequence<unsigned, K...>) {
    if constexpr (Op == 0)
        (down_piece<Size, A, K>(v, r), ...);
    else if constexpr (Op == 1)
        (up_piece<Size, A, K>(v, r), ...);
    else
        (xor_piece<Size, A, K>(v, r), ...);
}
// Each distance its own code: the pieces and shifts are constants.
template <int Op, unsigned Size, unsigned A>
inline void move_by(const void* v, void* r, unsigned a) {
    if (a == A) return move<Op, Size, A>(v, r, std::make_integer_sequence<unsigned, 2 * Size>{});
    if constexpr (A < (Op == 2 ? 31 : 32)) move_by<Op, Size, A + 1>(v, r, a);
}
#endif

template <class V>
inline void down_lanes(const V* v, V* r, unsigned a) {
    a = a < 32 ? a : 32;
#if defined(__SSE2__)
    move_by<0, sizeof(V), 0>(v, r, a);
#else
    for (unsigned k = 0; k < 32; ++k) r[k] = k + a < 32 ? v[k + a] : v[k];
#endif
}
template <class V>
inline void up_lanes(const V* v, V* r, unsigned a) {
    a = a < 32 ? a : 32;
#if defined(__SSE2__)
    move_by<1, sizeof(V), 0>(v, r, a);
#else
    for (unsigned k = 0; k < 32; ++k) r[k] = k >= a ? v[k - a] : v[k];
#endif
}
template <class V>
inline void xor_lanes(const V* v, V* r, unsigned a) {
    a &= 31u;
#if defined(__SSE2__)
    move_by<2, sizeof(V), 0>(v, r, a);
#else
    for (unsigned k = 0; k < 32; ++k) r[k] = v[k ^ a];
#endif
}
}  // namespace warp_moves

template <class V>
inline void whole_warp_shfl_down(const V* v, V* r, unsigned a) {
    static_assert(sizeof(V) == 4 || sizeof(V) == 8, "lanes move as 4 or 8 bytes");
    warp_moves::down_lanes(v, r, a);
}
template <class V>
inline void whole_warp_shfl_up(const V* v, V* r, unsigned a) {
    static_assert(sizeof(V) == 4 || sizeof(V) == 8, "lanes move as 4 or 8 bytes");
    warp_moves::up_lanes(v, r, a);
}
template <class V>
inline void whole_warp_shfl_xor(const V* v, V* r, unsigned a) {
    static_assert(sizeof(V) == 4 || sizeof(V) == 8, "lanes move as 4 or 8 bytes");
    warp_moves::xor_lanes(v, r, a);
}
template <class V>
inline void whole_warp_shfl(const V* v, V* r, unsigned a) {
    // One source for all: a load inside one of the stores, which the store gives straight.
    const V x = v[a % 32u];
    for (unsigned k = 0; k < 32; ++k) r[k] = x;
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
