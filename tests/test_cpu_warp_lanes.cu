// Which lanes take part in a warp primitive: __activemask(), coalesced_threads() and __syncwarp()
// without a mask give the lanes that reach the same point together, as a GPU does, in branches,
// after early returns, in the partial warp of a block and in loops whose trip counts differ per
// lane. The answers are a GPU's (the same file builds with nvcc); on the cpu backend also the
// warp code a GPU leaves undefined, refused with a line that names the rule, the warp and lanes.
#include <cuda_runtime.h>
#include <cooperative_groups.h>

#include "test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace cg = cooperative_groups;

namespace {

constexpr unsigned unset = 0xdeadbeefu;
constexpr unsigned fields = 4;  // outputs per thread

__host__ __device__ inline bool chosen(unsigned i) { return (i * 2654435761u >> 7) % 3 != 0; }

enum lane_case_kind : int {
    converged_branch,
    early_return_shuffle,
    partial_warp,
    loop_divergence,
    nested_branches,
    aggregated_activemask,
    aggregated_coalesced,
    syncwarp_after_return,
    syncwarp_partial_warp,
};

__global__ void lanes_kernel(int kind, unsigned* out, unsigned* counter) {
    __shared__ unsigned sh[64];
    const unsigned t = threadIdx.x, lane = t % 32, base = t - lane;
    const unsigned i = blockIdx.x * blockDim.x + t;
    unsigned* o = out + (std::size_t)i * fields;
    switch (kind) {
        case converged_branch:
            if (lane % 3 == 0) o[0] = __activemask();
            break;
        case early_return_shuffle: {
            if (lane >= 20) return;
            const unsigned m = __activemask();
            o[0] = m;
            o[1] = __shfl_sync(m, i * 7 + 1, 3);
            break;
        }
        case partial_warp: {
            const unsigned m = __activemask();
            o[0] = m;
            unsigned v = i + 1;
            // A tree over the lanes present: the upper lanes read lanes outside the mask, whose
            // values they never use.
            for (unsigned d = (unsigned)__popc(m) / 2; d > 0; d /= 2)
                v += __shfl_down_sync(m, v, d);
            if (lane == 0) o[1] = v;
            break;
        }
        case loop_divergence:
            for (unsigned k = 0; k < lane % 5; ++k) o[k] = __activemask();
            break;
        case nested_branches:
            if (lane < 20) {
                if (lane & 1)
                    o[0] = __activemask();
                else
                    o[0] = __activemask();
                o[1] = __activemask();
            }
            break;
        case aggregated_activemask:
            if (chosen(i)) {  // the idiom: one atomicAdd per warp, slots handed out by rank
                const unsigned m = __activemask();
                const int leader = __ffs((int)m) - 1;
                unsigned first = 0;
                if ((int)lane == leader) first = atomicAdd(counter, (unsigned)__popc(m));
                first = __shfl_sync(m, first, leader);
                o[0] = first + (unsigned)__popc(m & ((1u << lane) - 1u));
                o[1] = m;
            }
            break;
        case aggregated_coalesced:
            if (chosen(i)) {
                cg::coalesced_group g = cg::coalesced_threads();
                unsigned first = 0;
                if (g.thread_rank() == 0) first = atomicAdd(counter, (unsigned)g.size());
                first = g.shfl(first, 0);
                o[0] = first + (unsigned)g.thread_rank();
                o[1] = (unsigned)g.size();
            }
            break;
        case syncwarp_after_return:
            if (lane >= 24) return;
            sh[t] = i * 3;
            __syncwarp();
            o[0] = sh[base + (lane + 1) % 24];
            break;
        case syncwarp_partial_warp:
            sh[t] = i * 5;
            __syncwarp();
            o[0] = sh[t ^ 1u];
            break;
    }
}

struct lane_case {
    const char* name;
    int kind;
    unsigned threads;  // per block; two blocks
};
const lane_case lane_cases[] = {
    {"converged branch", converged_branch, 64},
    {"shuffle over __activemask() after an early return", early_return_shuffle, 64},
    {"partial warp of a 48-thread block", partial_warp, 48},
    {"loop with a trip count per lane", loop_divergence, 64},
    {"nested branches", nested_branches, 64},
    {"aggregated atomic with __activemask()", aggregated_activemask, 96},
    {"aggregated atomic with coalesced_threads()", aggregated_coalesced, 80},
    {"__syncwarp() after an early return", syncwarp_after_return, 64},
    {"__syncwarp() in a partial warp", syncwarp_partial_warp, 48},
};

unsigned present(unsigned threads, unsigned base) {
    const unsigned n = threads - base;
    return n >= 32 ? 0xffffffffu : (1u << n) - 1u;
}
template <class P>
unsigned lanes_where(unsigned threads, unsigned base, P p) {
    unsigned m = 0;
    for (unsigned l = 0; l < 32; ++l)
        if (((present(threads, base) >> l) & 1u) && p(l)) m |= 1u << l;
    return m;
}

// A GPU's outputs for every case whose answer is fixed (the aggregated atomics hand out slots
// in whatever order the warps come: checked apart).
std::vector<unsigned> expected(const lane_case& c, unsigned blocks) {
    std::vector<unsigned> want((std::size_t)blocks * c.threads * fields, unset);
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < c.threads; ++t) {
            const unsigned lane = t % 32, base = t - lane, i = b * c.threads + t;
            unsigned* w = want.data() + (std::size_t)i * fields;
            switch (c.kind) {
                case converged_branch:
                    if (lane % 3 == 0)
                        w[0] = lanes_where(c.threads, base, [](unsigned l) { return l % 3 == 0; });
                    break;
                case early_return_shuffle:
                    if (lane < 20) {
                        w[0] = lanes_where(c.threads, base, [](unsigned l) { return l < 20; });
                        w[1] = (i - lane + 3) * 7 + 1;
                    }
                    break;
                case partial_warp: {
                    w[0] = present(c.threads, base);
                    if (lane == 0) {
                        unsigned sum = 0;
                        for (unsigned l = 0; l < 32 && base + l < c.threads; ++l) sum += i + l + 1;
                        w[1] = sum;
                    }
                    break;
                }
                case loop_divergence:
                    for (unsigned k = 0; k < lane % 5; ++k)
                        w[k] = lanes_where(c.threads, base, [k](unsigned l) { return l % 5 > k; });
                    break;
                case nested_branches:
                    if (lane < 20) {
                        const unsigned odd = lane & 1;
                        w[0] = lanes_where(c.threads, base,
                                           [odd](unsigned l) { return l < 20 && (l & 1) == odd; });
                        w[1] = lanes_where(c.threads, base, [](unsigned l) { return l < 20; });
                    }
                    break;
                case syncwarp_after_return:
                    if (lane < 24) w[0] = (i - lane + (lane + 1) % 24) * 3;
                    break;
                case syncwarp_partial_warp:
                    w[0] = (i ^ 1u) * 5;
                    break;
                default:
                    break;
            }
        }
    return want;
}

// The aggregated atomic: every chosen thread gets its own slot, the slots are 0..count-1, and a
// warp's chosen lanes hold consecutive slots in lane order, its group being all of them.
std::string check_aggregated(const lane_case& c, unsigned blocks, const std::vector<unsigned>& got,
                             unsigned counter) {
    std::vector<unsigned> slots;
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned base = 0; base < c.threads; base += 32) {
            unsigned members = 0, next = unset;
            for (unsigned l = 0; l < 32 && base + l < c.threads; ++l) {
                const unsigned i = b * c.threads + base + l;
                const unsigned* g = got.data() + (std::size_t)i * fields;
                if (!chosen(i)) {
                    if (g[0] != unset) return "thread " + std::to_string(i) + " was not chosen";
                    continue;
                }
                members |= 1u << l;
                if (next != unset && g[0] != next)
                    return "thread " + std::to_string(i) + ": slot " + std::to_string(g[0]) +
                           ", not " + std::to_string(next);
                next = g[0] + 1;
                slots.push_back(g[0]);
            }
            for (unsigned l = 0; l < 32 && base + l < c.threads; ++l) {
                const unsigned i = b * c.threads + base + l;
                if (!chosen(i)) continue;
                const unsigned group = got[(std::size_t)i * fields + 1];
                const unsigned want = c.kind == aggregated_activemask
                                          ? members
                                          : (unsigned)__builtin_popcount(members);
                if (group != want)
                    return "thread " + std::to_string(i) + ": group " + std::to_string(group) +
                           ", not " + std::to_string(want);
            }
        }
    std::sort(slots.begin(), slots.end());
    for (std::size_t k = 0; k < slots.size(); ++k)
        if (slots[k] != k) return "slot " + std::to_string(k) + " is missing";
    if (counter != slots.size()) return "counter " + std::to_string(counter);
    return "";
}

TEST(WarpLanes, ConvergedLanesAreTheLanesAtTheSamePoint) {
    const unsigned blocks = 2;
    for (const lane_case& c : lane_cases) {
        const std::size_t n = (std::size_t)blocks * c.threads * fields;
        orvtest::device_vector<unsigned> out(std::vector<unsigned>(n, unset));
        orvtest::device_vector<unsigned> counter(std::vector<unsigned>{0});
        orvcuda::launch(lanes_kernel, (int)blocks, (int)c.threads, c.kind, out.get(),
                        counter.get());
        ASSERT_EQ(cudaGetLastError(), cudaSuccess) << c.name;
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
        const std::vector<unsigned> got = out.download();
        if (c.kind == aggregated_activemask || c.kind == aggregated_coalesced) {
            EXPECT_EQ(check_aggregated(c, blocks, got, counter.download()[0]), "") << c.name;
            continue;
        }
        const std::vector<unsigned> want = expected(c, blocks);
        for (std::size_t k = 0; k < n; ++k)
            if (got[k] != want[k]) {
                ADD_FAILURE() << c.name << ": thread " << k / fields << " output " << k % fields
                              << " is " << std::hex << got[k] << ", a GPU gives " << want[k];
                break;
            }
    }
}

// The filter of a grid-stride loop through a warp-aggregated increment, as CUDA's own examples
// write it: lanes run different numbers of iterations, and in each the lanes with a positive
// value take their slots with one atomicAdd.
__device__ unsigned aggregated_increment(unsigned* counter) {
    cg::coalesced_group active = cg::coalesced_threads();
    const unsigned mask = active.ballot(1);
    const int leader = __ffs((int)mask) - 1;
    unsigned first = 0;
    if ((int)active.thread_rank() == leader) first = atomicAdd(counter, (unsigned)__popc(mask));
    first = active.shfl(first, (unsigned)leader);
    return first + (unsigned)__popc(mask & ((1u << active.thread_rank()) - 1u));
}
__global__ void filter_kernel(const int* src, int n, int* dst, unsigned* count) {
    for (int i = (int)(blockIdx.x * blockDim.x + threadIdx.x); i < n;
         i += (int)(blockDim.x * gridDim.x))
        if (src[i] > 0) dst[aggregated_increment(count)] = src[i];
}

TEST(WarpLanes, GridStrideFilterThroughAggregatedIncrement) {
    const int n = 5000;  // not a multiple of the grid: the last pass is partial
    std::vector<int> src(n);
    for (int i = 0; i < n; ++i) src[i] = (int)(orvtest::mix((unsigned)i) % 7) - 3;
    std::vector<int> want;
    for (int v : src)
        if (v > 0) want.push_back(v);
    orvtest::device_vector<int> dsrc(src);
    orvtest::device_vector<int> dst(std::vector<int>(n, 0));
    orvtest::device_vector<unsigned> count(std::vector<unsigned>{0});
    orvcuda::launch(filter_kernel, 3, 96, (const int*)dsrc.get(), n, dst.get(), count.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(count.download()[0], (unsigned)want.size());
    std::vector<int> got = dst.download();
    got.resize(want.size());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

#if defined(ORVCU_BACKEND_CPU)
// -- Warp code a GPU leaves undefined: the block stops, with a line naming rule, warp and lanes --

enum refusal_kind : int {
    without_caller,
    returned_lane,
    returns_while_waiting,
    missing_lanes,
    different_masks,
    lanes_at_block_barrier,
    syncwarp_waits_for_barrier,
    lanes_at_another_primitive,
};

__global__ void refused_kernel(int kind, int* hits) {
    const unsigned lane = threadIdx.x % 32;
    unsigned mask = 0xffffffffu;
    switch (kind) {
        case without_caller:
            if (lane == 7) mask = 0xffffff7fu;
            break;
        case returned_lane:
            if (lane == 2) return;
            break;
        case returns_while_waiting:
            if (lane == 31) return;
            break;
        case missing_lanes:  // a 48-thread block: its second warp has lanes 0-15
            break;
        case different_masks:
            if (lane == 5) mask = 0x0000003fu;
            break;
        case lanes_at_block_barrier:
            if (lane >= 16) {
                __syncthreads();
                return;
            }
            break;
        case syncwarp_waits_for_barrier:
            if (lane < 16)
                __syncthreads();
            else
                __syncwarp();
            return;
        case lanes_at_another_primitive:
            if (lane >= 16) {
                __syncwarp();
                return;
            }
            break;
    }
    // Only the warp under test takes part: the second of the 48, the first of the others.
    if (kind == missing_lanes ? threadIdx.x < 32 : threadIdx.x >= 32) return;
    atomicAdd(hits, __shfl_sync(mask, 1, 0));
}

TEST(WarpLanes, UndefinedWarpCodeIsRefusedByName) {
    struct refusal {
        int kind;
        unsigned threads;
        const char* why;
    };
    const refusal cases[] = {
        {without_caller, 32,
         "warp 0 of block (0,0,0): mask 0xffffff7f leaves out the calling lane 7 (undefined on a "
         "GPU; at __shfl_sync)"},
        {returned_lane, 32,
         "warp 0 of block (0,0,0): mask 0xffffffff names lane 2, which has returned (undefined on "
         "a GPU; lane 3 at __shfl_sync)"},
        {returns_while_waiting, 32,
         "warp 0 of block (0,0,0): mask 0xffffffff names lane 31, which has returned (undefined "
         "on a GPU; lane 0 at __shfl_sync)"},
        {missing_lanes, 48,
         "warp 1 of block (0,0,0): mask 0xffffffff names lanes 16-31, which do not exist "
         "(undefined on a GPU; lane 0 at __shfl_sync)"},
        {different_masks, 32,
         "warp 0 of block (0,0,0): lanes of one __shfl_sync give different masks: lane 0 "
         "0xffffffff, lane 5 0x0000003f (undefined on a GPU)"},
        {lanes_at_block_barrier, 32,
         "warp 0 of block (0,0,0): mask 0xffffffff names lanes 16-31, which wait at "
         "__syncthreads (undefined on a GPU; lane 0 at __shfl_sync)"},
        {syncwarp_waits_for_barrier, 32,
         "warp 0 of block (0,0,0): __syncwarp() waits for lanes 0-15, which wait at __syncthreads "
         "(undefined on a GPU; lane 16 at __syncwarp())"},
        {lanes_at_another_primitive, 32,
         "warp 0 of block (0,0,0): mask 0xffffffff names lanes 16-31, which wait at another warp "
         "primitive (undefined on a GPU; lane 0 at __shfl_sync)"},
    };
    for (const refusal& c : cases) {
        orvtest::device_vector<int> hits(std::vector<int>{0});
        const std::string out = orvtest::capture_stdout([&] {
            orvcuda::launch(refused_kernel, 1, (int)c.threads, c.kind, hits.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.why;
        });
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.why;
        EXPECT_EQ(out, std::string("rozizade3: kernel stopped in block (0,0,0): ") + c.why + "\n");
        orvtest::clear_stopped_grid();
        EXPECT_EQ(hits.download()[0], 0) << c.why;  // no lane got past the primitive
    }
}
#endif

}  // namespace
