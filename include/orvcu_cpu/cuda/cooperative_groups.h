// cpu backend: <cooperative_groups.h>, our own, written from CUDA's documentation of the
// group types kernels use: the block, its static and dynamic tiles (at most a warp), the
// coalesced threads of a warp and the partitions of lanes by predicate or label, all of them a
// thread_group for functions that take any group, and the grid of a cooperative launch, whose
// sync() waits for every block (in any other launch it stops the grid with a launch failure).
#pragma once

#include "cuda_runtime.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace cooperative_groups {

namespace details {
inline unsigned block_rank() {
    return (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
}
inline unsigned block_threads() { return blockDim.x * blockDim.y * blockDim.z; }
inline unsigned lane() { return block_rank() % 32; }
// The lanes of a tile of `n` threads (a power of two up to 32) that the caller belongs to.
inline unsigned tile_mask(unsigned n) {
    const unsigned ones = n >= 32 ? 0xffffffffu : (1u << n) - 1u;
    return ones << (lane() & ~(n - 1));
}
// The caller's rank among the lanes of `mask`: lanes are ranked in increasing order.
inline unsigned rank_in(unsigned mask) {
    return (unsigned)__builtin_popcount(mask & ((1u << lane()) - 1u));
}
// The lane of rank `rank` in `mask`, or 32 if there is none.
inline unsigned lane_of_rank(unsigned mask, unsigned rank) {
    for (unsigned k = 0; k < rank && mask != 0; ++k) mask &= mask - 1;
    return mask != 0 ? (unsigned)__builtin_ctz(mask) : 32u;
}
// Warp-lane bits of `mask` packed into group-rank bits: bit k is the group's thread of rank k.
inline unsigned pack_by_rank(unsigned bits, unsigned mask) {
    unsigned out = 0, k = 0;
    for (unsigned m = mask; m != 0; m &= m - 1, ++k)
        if (bits & (m & (0u - m))) out |= 1u << k;
    return out;
}

// Any trivially copyable value crosses as 64-bit words, each one warp exchange with the same
// lanes; the scalar types the warp primitives take cross whole.
template <class T, class Exchange>
inline T shuffle_any(T var, Exchange exchange) {
    static_assert(std::is_trivially_copyable<T>::value,
                  "group shuffles take trivially copyable types");
    static_assert(sizeof(T) <= 32, "group shuffles take types of at most 32 bytes");
    if constexpr (orvcuda::cpurt::detail::shuffle_type<T>) {
        return exchange(var);
    } else {
        constexpr std::size_t words = (sizeof(T) + 7) / 8;
        unsigned long long w[words] = {};
        std::memcpy(w, &var, sizeof var);
        for (std::size_t k = 0; k < words; ++k) w[k] = exchange(w[k]);
        T out = var;
        std::memcpy(&out, w, sizeof out);
        return out;
    }
}

template <class T>
inline unsigned long long label_bits(T label) {
    static_assert(std::is_integral<T>::value || std::is_enum<T>::value,
                  "labeled_partition takes an integral label");
    return (unsigned long long)label;
}

enum class group_kind : unsigned char { block, warp_tile, coalesced };
struct group_access;
}  // namespace details

// -- The generic group every kind converts to: a block, or lanes of one warp --
class thread_group {
  public:
    // Kept from when thread_group was only a dynamic tile: the caller's tile of `n` threads.
    explicit thread_group(unsigned n)
        : kind_(details::group_kind::warp_tile),
          mask_(details::tile_mask(n)),
          meta_rank_(details::block_rank() / n),
          meta_size_((details::block_threads() + n - 1) / n) {}
    void sync() const {
        if (kind_ == details::group_kind::block)
            __syncthreads();
        else
            __syncwarp(mask_);
    }
    unsigned long long thread_rank() const {
        return kind_ == details::group_kind::block ? details::block_rank()
                                                   : details::rank_in(mask_);
    }
    unsigned long long size() const { return num_threads(); }
    unsigned long long num_threads() const {
        return kind_ == details::group_kind::block ? details::block_threads()
                                                   : (unsigned)__builtin_popcount(mask_);
    }
    unsigned long long meta_group_rank() const { return meta_rank_; }
    unsigned long long meta_group_size() const { return meta_size_; }

  protected:
    thread_group(details::group_kind kind, unsigned mask, unsigned meta_rank, unsigned meta_size)
        : kind_(kind), mask_(mask), meta_rank_(meta_rank), meta_size_(meta_size) {}
    details::group_kind kind_;
    unsigned mask_;  // warp lanes of a tile or coalesced group
    unsigned meta_rank_, meta_size_;
    friend struct details::group_access;
};

// -- The whole block --
class thread_block : public thread_group {
  public:
    thread_block() : thread_group(details::group_kind::block, 0, 0, 1) {}
    void sync() const { __syncthreads(); }
    static void barrier_wait() { __syncthreads(); }
    unsigned long long thread_rank() const { return details::block_rank(); }
    unsigned long long size() const { return num_threads(); }
    unsigned long long num_threads() const {
        return (unsigned long long)blockDim.x * blockDim.y * blockDim.z;
    }
    dim3 group_index() const { return blockIdx; }
    dim3 thread_index() const { return threadIdx; }
    dim3 dim_threads() const { return blockDim; }
    dim3 group_dim() const { return blockDim; }
};

inline thread_block this_thread_block() { return thread_block(); }

// -- Tiles of at most a warp: a static size --
template <unsigned int N>
class thread_block_tile : public thread_group {
    static_assert(N >= 1 && N <= 32 && (N & (N - 1)) == 0,
                  "the cpu backend's tiles are powers of two up to a warp (32)");

  public:
    thread_block_tile()
        : thread_group(details::group_kind::warp_tile, details::tile_mask(N),
                       details::block_rank() / N, (details::block_threads() + N - 1) / N) {}
    static constexpr unsigned int num_threads() { return N; }
    static constexpr unsigned int size() { return N; }
    unsigned thread_rank() const { return details::block_rank() % N; }
    void sync() const { __syncwarp(mask_); }
    template <class T>
    T shfl(T var, int src) const {
        return details::shuffle_any(var,
                                    [&](auto v) { return __shfl_sync(mask_, v, src, (int)N); });
    }
    template <class T>
    T shfl_up(T var, unsigned delta) const {
        return details::shuffle_any(
            var, [&](auto v) { return __shfl_up_sync(mask_, v, delta, (int)N); });
    }
    template <class T>
    T shfl_down(T var, unsigned delta) const {
        return details::shuffle_any(
            var, [&](auto v) { return __shfl_down_sync(mask_, v, delta, (int)N); });
    }
    template <class T>
    T shfl_xor(T var, unsigned lane_mask) const {
        return details::shuffle_any(
            var, [&](auto v) { return __shfl_xor_sync(mask_, v, (int)lane_mask, (int)N); });
    }
    // Tile-relative bits: bit k is the tile's k-th thread.
    unsigned ballot(int predicate) const {
        return __ballot_sync(mask_, predicate) >> (__builtin_ctz(mask_));
    }
    int any(int predicate) const { return __any_sync(mask_, predicate); }
    int all(int predicate) const { return __all_sync(mask_, predicate); }
    template <class T>
    unsigned match_any(T value) const {
        return __match_any_sync(mask_, value) >> (__builtin_ctz(mask_));
    }
    template <class T>
    unsigned match_all(T value, int& pred) const {
        return __match_all_sync(mask_, value, &pred) >> (__builtin_ctz(mask_));
    }

  private:
    template <unsigned int M>
    friend class thread_block_tile;
    thread_block_tile(unsigned meta_rank, unsigned meta_size)
        : thread_group(details::group_kind::warp_tile, details::tile_mask(N), meta_rank,
                       meta_size) {}
    template <unsigned int S, unsigned int P>
    friend thread_block_tile<S> tiled_partition(const thread_block_tile<P>&);
};

template <unsigned int N>
inline thread_block_tile<N> tiled_partition(const thread_block&) {
    return thread_block_tile<N>();
}
// A tile of a tile: ranked among the parent's tiles.
template <unsigned int N, unsigned int P>
inline thread_block_tile<N> tiled_partition(const thread_block_tile<P>& parent) {
    static_assert(N <= P, "a tile of a tile is no larger than its parent");
    return thread_block_tile<N>(parent.thread_rank() / N, P / N);
}

// -- The coalesced threads of the caller's warp, and groups partitioned from lanes --
class coalesced_group : public thread_group {
  public:
    void sync() const { __syncwarp(mask_); }
    unsigned long long size() const { return num_threads(); }
    unsigned long long num_threads() const { return (unsigned long long)__builtin_popcount(mask_); }
    unsigned long long thread_rank() const { return details::rank_in(mask_); }
    template <class T>
    T shfl(T var, unsigned rank) const {
        const unsigned l = details::lane_of_rank(mask_, rank);
        return details::shuffle_any(
            var, [&](auto v) { return __shfl_sync(mask_, v, l < 32 ? (int)l : 0); });
    }
    // Sources past either end of the group give the caller's own value, as a tile's do.
    template <class T>
    T shfl_up(T var, unsigned delta) const {
        const unsigned r = details::rank_in(mask_);
        return shfl(var, delta <= r ? r - delta : r);
    }
    template <class T>
    T shfl_down(T var, unsigned delta) const {
        const unsigned r = details::rank_in(mask_);
        const unsigned n = (unsigned)__builtin_popcount(mask_);
        return shfl(var, delta < n - r ? r + delta : r);
    }
    // Group-relative bits: bit k is the group's thread of rank k.
    unsigned ballot(int predicate) const {
        return details::pack_by_rank(__ballot_sync(mask_, predicate), mask_);
    }
    int any(int predicate) const { return __any_sync(mask_, predicate); }
    int all(int predicate) const { return __all_sync(mask_, predicate); }
    template <class T>
    unsigned match_any(T value) const {
        return details::pack_by_rank(__match_any_sync(mask_, value), mask_);
    }
    template <class T>
    unsigned match_all(T value, int& pred) const {
        return details::pack_by_rank(__match_all_sync(mask_, value, &pred), mask_);
    }

  private:
    explicit coalesced_group(unsigned mask)
        : thread_group(details::group_kind::coalesced, mask, 0, 1) {}
    friend struct details::group_access;
};
// The lanes at this call together (see __activemask()); inlined even unoptimised, so that each
// call site is its own point.
[[gnu::always_inline]] inline coalesced_group coalesced_threads(const char* file = __builtin_FILE(),
                                                                int line = __builtin_LINE());

namespace details {
struct group_access {
    static unsigned mask(const thread_group& g) { return g.mask_; }
    static group_kind kind(const thread_group& g) { return g.kind_; }
    static coalesced_group coalesced(unsigned mask) { return coalesced_group(mask); }
    static thread_group make(group_kind kind, unsigned mask, unsigned meta_rank,
                             unsigned meta_size) {
        return thread_group(kind, mask, meta_rank, meta_size);
    }
};
}  // namespace details
[[gnu::always_inline]] inline coalesced_group coalesced_threads(const char* file, int line) {
    return details::group_access::coalesced(__activemask(file, line));
}
namespace details {
inline bool tile_size_ok(unsigned n) { return n != 0 && n <= 32 && (n & (n - 1)) == 0; }
inline thread_group refuse_tile_size() {
    orvcuda::cpurt::detail::stop_block_with_reason(
        "a dynamic tile's size is not a power of two from 1 to 32");
    return thread_group(1);
}
}  // namespace details

// Tiles of other sizes have no warp mask (and a size of 0 would divide by zero): they stop the
// block, as a launch failure.
inline thread_group tiled_partition(const thread_block&, unsigned int n) {
    if (!details::tile_size_ok(n)) return details::refuse_tile_size();
    return thread_group(n);
}
// A dynamic tile of a group of lanes: runs of `n` consecutive ranks of the parent.
inline thread_group tiled_partition(const thread_group& parent, unsigned int n) {
    using details::group_access;
    if (group_access::kind(parent) == details::group_kind::block)
        return tiled_partition(thread_block(), n);
    if (!details::tile_size_ok(n)) return details::refuse_tile_size();
    const unsigned pmask = group_access::mask(parent), r = details::rank_in(pmask);
    const unsigned first = r - r % n;
    unsigned mask = 0;
    for (unsigned k = first; k < first + n; ++k) {
        const unsigned l = details::lane_of_rank(pmask, k);
        if (l < 32) mask |= 1u << l;
    }
    const unsigned size = (unsigned)__builtin_popcount(pmask);
    return group_access::make(group_access::kind(parent), mask, r / n, (size + n - 1) / n);
}

// -- Partitions of a tile or coalesced group into coalesced groups --
inline coalesced_group binary_partition(const coalesced_group& g, bool pred) {
    const unsigned m = details::group_access::mask(g);
    const unsigned yes = __ballot_sync(m, pred);
    return details::group_access::coalesced(pred ? m & yes : m & ~yes);
}
template <unsigned int N>
inline coalesced_group binary_partition(const thread_block_tile<N>& g, bool pred) {
    const unsigned m = details::group_access::mask(g);
    const unsigned yes = __ballot_sync(m, pred);
    return details::group_access::coalesced(pred ? m & yes : m & ~yes);
}
template <class Label>
inline coalesced_group labeled_partition(const coalesced_group& g, Label label) {
    const unsigned m = details::group_access::mask(g);
    return details::group_access::coalesced(__match_any_sync(m, details::label_bits(label)));
}
template <unsigned int N, class Label>
inline coalesced_group labeled_partition(const thread_block_tile<N>& g, Label label) {
    const unsigned m = details::group_access::mask(g);
    return details::group_access::coalesced(__match_any_sync(m, details::label_bits(label)));
}

// -- The grid: only a cooperative launch (cudaLaunchCooperativeKernel) may wait for it --
class grid_group {
  public:
    bool is_valid() const { return orvcuda::cpurt::detail::in_cooperative_grid(); }
    // Outside a cooperative launch the grid stops with a launch failure, as its line says.
    void sync() const { orvcuda::cpurt::detail::grid_sync(); }
    unsigned long long thread_rank() const {
        return block_rank() * ((unsigned long long)blockDim.x * blockDim.y * blockDim.z) +
               details::block_rank();
    }
    unsigned long long num_threads() const {
        return num_blocks() * ((unsigned long long)blockDim.x * blockDim.y * blockDim.z);
    }
    unsigned long long size() const { return num_threads(); }
    unsigned long long num_blocks() const {
        return (unsigned long long)gridDim.x * gridDim.y * gridDim.z;
    }
    unsigned long long block_rank() const {
        return ((unsigned long long)blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
    }
    dim3 dim_blocks() const { return gridDim; }
    dim3 block_index() const { return blockIdx; }
};
inline grid_group this_grid() { return grid_group(); }

template <class Group>
inline void sync(const Group& g) {
    g.sync();
}

}  // namespace cooperative_groups
