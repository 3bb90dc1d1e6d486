// cpu backend: <cooperative_groups.h>, our own, written from CUDA's documentation of the
// group types kernels use: the block, its static and dynamic tiles (at most a warp), the
// coalesced threads of a warp. A grid-wide group needs a cooperative launch, which the cpu
// backend does not offer: this_grid().sync() stops the grid with a launch failure.
#pragma once

#include "cuda_runtime.h"

#include <type_traits>

namespace cooperative_groups {

// -- The whole block --
class thread_block {
  public:
    void sync() const { __syncthreads(); }
    static void barrier_wait() { __syncthreads(); }
    unsigned long long thread_rank() const {
        return (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
    }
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

namespace details {
inline unsigned block_rank() {
    return (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
}
// The lanes of a tile of `n` threads (a power of two up to 32) that the caller belongs to.
inline unsigned tile_mask(unsigned n) {
    const unsigned lane = block_rank() % 32;
    const unsigned ones = n >= 32 ? 0xffffffffu : (1u << n) - 1u;
    return ones << (lane & ~(n - 1));
}
}  // namespace details

// -- Tiles of at most a warp: a dynamic size (thread_group) or a static one --
class thread_group {
  public:
    explicit thread_group(unsigned n) : n_(n) {}
    void sync() const { __syncwarp(details::tile_mask(n_)); }
    unsigned long long thread_rank() const { return details::block_rank() % n_; }
    unsigned long long size() const { return n_; }
    unsigned long long num_threads() const { return n_; }
    unsigned long long meta_group_rank() const { return details::block_rank() / n_; }
    unsigned long long meta_group_size() const {
        const unsigned long long all = (unsigned long long)blockDim.x * blockDim.y * blockDim.z;
        return (all + n_ - 1) / n_;
    }

  protected:
    unsigned n_;
};

template <unsigned int N>
class thread_block_tile : public thread_group {
    static_assert(N >= 1 && N <= 32 && (N & (N - 1)) == 0,
                  "the cpu backend's tiles are powers of two up to a warp (32)");

  public:
    thread_block_tile() : thread_group(N) {}
    static constexpr unsigned int num_threads() { return N; }
    static constexpr unsigned int size() { return N; }
    unsigned thread_rank() const { return details::block_rank() % N; }
    template <class T>
    T shfl(T var, int src) const {
        return __shfl_sync(details::tile_mask(N), var, src, (int)N);
    }
    template <class T>
    T shfl_up(T var, unsigned delta) const {
        return __shfl_up_sync(details::tile_mask(N), var, delta, (int)N);
    }
    template <class T>
    T shfl_down(T var, unsigned delta) const {
        return __shfl_down_sync(details::tile_mask(N), var, delta, (int)N);
    }
    template <class T>
    T shfl_xor(T var, unsigned lane_mask) const {
        return __shfl_xor_sync(details::tile_mask(N), var, (int)lane_mask, (int)N);
    }
    // Tile-relative bits: bit k is the tile's k-th thread.
    unsigned ballot(int predicate) const {
        const unsigned mask = details::tile_mask(N);
        return __ballot_sync(mask, predicate) >> (__builtin_ctz(mask));
    }
    int any(int predicate) const { return __any_sync(details::tile_mask(N), predicate); }
    int all(int predicate) const { return __all_sync(details::tile_mask(N), predicate); }
    template <class T>
    unsigned match_any(T value) const {
        const unsigned mask = details::tile_mask(N);
        return __match_any_sync(mask, value) >> (__builtin_ctz(mask));
    }
};

template <unsigned int N>
inline thread_block_tile<N> tiled_partition(const thread_block&) {
    return thread_block_tile<N>();
}
// Tiles of other sizes have no warp mask (and a size of 0 would divide by zero): they stop the
// block, as a launch failure.
inline thread_group tiled_partition(const thread_block&, unsigned int n) {
    if (n == 0 || n > 32 || (n & (n - 1)) != 0) {
        orvcuda::cpurt::detail::stop_block_with_reason(
            "a dynamic tile's size is not a power of two from 1 to 32");
        return thread_group(1);
    }
    return thread_group(n);
}

// -- The coalesced threads of the caller's warp (those that have not returned) --
class coalesced_group {
  public:
    coalesced_group() : mask_(__activemask()) {}
    void sync() const { __syncwarp(mask_); }
    unsigned long long size() const { return (unsigned long long)__builtin_popcount(mask_); }
    unsigned long long num_threads() const { return size(); }
    unsigned long long thread_rank() const {
        const unsigned lane = details::block_rank() % 32;
        return (unsigned long long)__builtin_popcount(mask_ & ((1u << lane) - 1u));
    }
    template <class T>
    T shfl(T var, unsigned rank) const {
        unsigned m = mask_;
        for (unsigned k = 0; k < rank && m != 0; ++k) m &= m - 1;
        return __shfl_sync(mask_, var, m != 0 ? __builtin_ctz(m) : 0);
    }
    unsigned ballot(int predicate) const { return __ballot_sync(mask_, predicate); }
    int any(int predicate) const { return __any_sync(mask_, predicate); }
    int all(int predicate) const { return __all_sync(mask_, predicate); }

  private:
    unsigned mask_;
};
inline coalesced_group coalesced_threads() { return coalesced_group(); }

// -- The grid: only a cooperative launch may wait for it --
class grid_group {
  public:
    bool is_valid() const { return false; }
    void sync() const { orvcuda::cpurt::detail::grid_sync_without_cooperative_launch(); }
    unsigned long long thread_rank() const {
        const unsigned long long block =
            ((unsigned long long)blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
        return block * ((unsigned long long)blockDim.x * blockDim.y * blockDim.z) +
               details::block_rank();
    }
    unsigned long long num_threads() const {
        return (unsigned long long)gridDim.x * gridDim.y * gridDim.z * blockDim.x * blockDim.y *
               blockDim.z;
    }
    unsigned long long size() const { return num_threads(); }
};
inline grid_group this_grid() { return grid_group(); }

template <class Group>
inline void sync(const Group& g) {
    g.sync();
}

}  // namespace cooperative_groups
