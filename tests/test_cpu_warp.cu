// Warp primitives against host references written from the CUDA programming guide's
// definitions: for every lane, what it gets from every lane's inputs, the mask and the width.
// One launch runs a whole table (a block per case). Where the guide leaves a result undefined
// (a source lane outside the mask) the reference says so; the cpu backend's documented choice
// (the caller's own value) is checked there instead. The same file builds with nvcc; on the cpu
// backend also the refusals that stop the grid.
#include <cuda_runtime.h>

#include "test_support.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum shfl_kind : int { shfl_idx, shfl_up, shfl_down, shfl_bfly };
const char* const shfl_names[] = {"__shfl_sync", "__shfl_up_sync", "__shfl_down_sync",
                                  "__shfl_xor_sync"};

// The lanes of the warp starting at block thread `base` that exist in a block of `threads`.
__host__ __device__ inline unsigned lanes_present(unsigned threads, unsigned base) {
    const unsigned n = threads - base;
    return n >= 32 ? 0xffffffffu : (1u << n) - 1u;
}

// A case is `case_threads` consecutive threads: 32 (eight cases to a block, each its own warp)
// or 48 (a block to itself, its second warp having 16 lanes).
struct case_thread {
    unsigned k, t, lane, present, i;  // case, thread in the case, lane, the warp's lanes, index
};
__device__ inline case_thread locate(unsigned case_threads) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x, t = i % case_threads;
    return {i / case_threads, t, t % 32, lanes_present(case_threads, t - t % 32), i};
}
unsigned cases_per_block(unsigned case_threads) { return case_threads == 32 ? 8 : 1; }
template <class... Kernel, class... Args>
void launch_cases(void (*kernel)(Kernel...), std::size_t cases, unsigned case_threads,
                  Args... args) {
    const unsigned per = cases_per_block(case_threads);
    orvcuda::launch(kernel, (int)((cases + per - 1) / per), (int)(per * case_threads),
                    (unsigned)cases, case_threads, args...);
}

using orvtest::bits_of;
using orvtest::mix;

// A distinct value per index whose two 32-bit halves differ from every other index's (a lost or
// swapped half shows); floating values are finite and never zero, so bits and values agree.
template <class T>
T make_value(unsigned i) {
    const std::uint32_t lo = mix(2 * i + 1), hi = mix(2 * i + 2) | 1u;
    T v;
    if (std::is_same<T, float>::value) {
        const std::uint32_t b = (lo & 0x807fffffu) | 0x3f000000u;
        std::memcpy(&v, &b, sizeof v);
    } else if (std::is_same<T, double>::value) {
        const std::uint64_t b = ((std::uint64_t)((hi & 0x800fffffu) | 0x40000000u) << 32) | lo;
        std::memcpy(&v, &b, sizeof v);
    } else {
        const std::uint64_t b = ((std::uint64_t)hi << 32) | lo;
        std::memcpy(&v, &b, sizeof v);  // the low bytes: the low half on this little-endian
    }
    return v;
}

// -- Shuffles --

struct shfl_case {
    int kind;
    unsigned mask;
    int width;
};

template <class T>
__global__ void shfl_kernel(unsigned ncases, unsigned case_threads, const shfl_case* cases,
                            const int* args, const T* in, T* out) {
    const case_thread ct = locate(case_threads);
    if (ct.k >= ncases) return;
    const shfl_case c = cases[ct.k];
    const unsigned lane = ct.lane, i = ct.i;
    const unsigned mask = c.mask & ct.present;
    if (((mask >> lane) & 1u) == 0) return;  // only the lanes the mask names execute it
    const T v = in[i];
    const int a = args[i];
    T r = v;
    switch (c.kind) {
        case shfl_idx:
            r = __shfl_sync(mask, v, a, c.width);
            break;
        case shfl_up:
            r = __shfl_up_sync(mask, v, (unsigned)a, c.width);
            break;
        case shfl_down:
            r = __shfl_down_sync(mask, v, (unsigned)a, c.width);
            break;
        case shfl_bfly:
            r = __shfl_xor_sync(mask, v, a, c.width);
            break;
    }
    out[i] = r;
}

struct lane_expect {
    enum { untouched, defined, undefined } what;
    std::uint64_t bits;  // defined: the value; untouched: the sentinel; undefined: own value
};

// The guide's definition: a segment is `width` consecutive lanes; __shfl_sync reads lane
// srcLane modulo width of the caller's segment; up/down never leave the segment (the caller
// keeps its own value); xor may read earlier segments but a later one gives the own value. A
// source that does not execute the call (outside the mask) gives an undefined value.
template <class T>
std::vector<lane_expect> shfl_reference(const shfl_case& c, unsigned threads, const int* args,
                                        const T* in, const T* sentinel) {
    std::vector<lane_expect> r(threads);
    for (unsigned t = 0; t < threads; ++t) {
        const unsigned lane = t % 32, base = t - lane;
        const unsigned mask = c.mask & lanes_present(threads, base);
        if (((mask >> lane) & 1u) == 0) {
            r[t] = {lane_expect::untouched, bits_of(sentinel[t])};
            continue;
        }
        const unsigned w = (unsigned)c.width, seg = lane - lane % w, pos = lane % w;
        const int a = args[t];
        bool own = false;
        unsigned src = lane;
        switch (c.kind) {
            case shfl_idx:
                src = seg + (unsigned)(((a % (int)w) + (int)w) % (int)w);
                break;
            case shfl_up:
                own = (unsigned)a > pos;
                src = own ? lane : lane - (unsigned)a;
                break;
            case shfl_down:
                own = pos + (unsigned)a >= w;
                src = own ? lane : lane + (unsigned)a;
                break;
            case shfl_bfly:
                src = lane ^ (unsigned)a;
                own = src - src % w > seg;
                if (own) src = lane;
                break;
        }
        if (!own && ((mask >> src) & 1u) == 0)
            r[t] = {lane_expect::undefined, bits_of(in[t])};
        else
            r[t] = {lane_expect::defined, bits_of(in[base + src])};
    }
    return r;
}

// Every lane's argument for one case: uniform or a per-lane pattern.
std::vector<int> shfl_args(int kind, int width, int pattern, unsigned threads) {
    std::vector<int> a(threads);
    for (unsigned t = 0; t < threads; ++t) {
        const int lane = (int)(t % 32), pos = lane % width;
        if (kind == shfl_idx) {
            const int table[] = {0,          width - 1,       width + 5,   -1,
                                 -width - 2, width - 1 - pos, lane * 5 + 3};
            a[t] = table[pattern];
        } else if (kind == shfl_bfly) {
            const int table[] = {1, width / 2, width - 1, 16, 31};
            a[t] = table[pattern];
        } else {
            const int table[] = {0, 1, width / 2, width, 31};
            a[t] = table[pattern];
        }
    }
    return a;
}
int shfl_patterns(int kind) { return kind == shfl_idx ? 7 : 5; }

template <class T>
void check_shuffles(unsigned threads, const char* type, const std::vector<unsigned>& masks,
                    const std::vector<int>& widths) {
    std::vector<shfl_case> cases;
    std::vector<int> args;
    for (int kind = shfl_idx; kind <= shfl_bfly; ++kind)
        for (int width : widths)
            for (unsigned mask : masks)
                for (int p = 0; p < shfl_patterns(kind); ++p) {
                    cases.push_back({kind, mask, width});
                    const std::vector<int> a = shfl_args(kind, width, p, threads);
                    args.insert(args.end(), a.begin(), a.end());
                }
    const unsigned n = (unsigned)cases.size() * threads;
    std::vector<T> in(n), sentinel(n);
    for (unsigned i = 0; i < n; ++i) in[i] = make_value<T>(i), sentinel[i] = make_value<T>(n + i);
    orvtest::device_vector<shfl_case> dcases(cases);
    orvtest::device_vector<int> dargs(args);
    orvtest::device_vector<T> din(in), dout(sentinel);
    launch_cases(shfl_kernel<T>, cases.size(), threads, (const shfl_case*)dcases.get(),
                 (const int*)dargs.get(), (const T*)din.get(), dout.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<T> out = dout.download();
    int failures = 0;
    for (std::size_t k = 0; k < cases.size() && failures < 10; ++k) {
        const std::size_t o = k * threads;
        const std::vector<lane_expect> want =
            shfl_reference(cases[k], threads, &args[o], &in[o], &sentinel[o]);
        for (unsigned t = 0; t < threads; ++t) {
            const std::uint64_t got = bits_of(out[o + t]);
#if !defined(ORVCU_BACKEND_CPU)
            if (want[t].what == lane_expect::undefined) continue;
#endif
            if (got == want[t].bits) continue;
            ++failures;
            ADD_FAILURE() << shfl_names[cases[k].kind] << "<" << type << "> block of " << threads
                          << ", mask " << std::hex << cases[k].mask << std::dec << ", width "
                          << cases[k].width << ", arg " << args[o + t] << ": thread " << t
                          << " got bits " << std::hex << got << ", want " << want[t].bits
                          << (want[t].what == lane_expect::untouched ? " (untouched)" : "")
                          << (want[t].what == lane_expect::undefined ? " (own value)" : "");
            break;
        }
    }
}

TEST(Warp, ShufflesMatchTheGuideAtEveryWidthMaskAndType) {
    // The lane rules do not depend on the type: every width and mask for one type (whole warps,
    // then a block whose second warp has 16 lanes), then every type at the full width (its
    // bits, both halves of the 64-bit ones, must arrive whole).
    const std::vector<int> widths = {1, 2, 4, 8, 16, 32};
    check_shuffles<int>(32, "int", {0xffffffffu}, widths);
    check_shuffles<int>(32, "int", {0xffff0000u, 0x8000fffeu}, {2, 8, 32});
    const std::vector<unsigned> full = {0xffffffffu};
    check_shuffles<int>(48, "int", full, {4, 16, 32});
    const std::vector<int> warp = {32};
    check_shuffles<unsigned>(32, "unsigned", full, warp);
    check_shuffles<long long>(32, "long long", full, warp);
    check_shuffles<unsigned long long>(32, "unsigned long long", full, warp);
    check_shuffles<long>(32, "long", full, warp);
    check_shuffles<unsigned long>(32, "unsigned long", full, warp);
    check_shuffles<float>(32, "float", full, warp);
    check_shuffles<double>(32, "double", full, warp);
}

// -- Votes and reductions (32-bit) --

enum vote_kind : int {
    v_ballot,
    v_any,
    v_all,
    v_activemask,
    r_add_u,
    r_add_i,
    r_min_u,
    r_min_i,
    r_max_u,
    r_max_i,
    r_and,
    r_or,
    r_xor,
    v_syncwarp,
    vote_kinds
};
const char* const vote_names[] = {"__ballot_sync",     "__any_sync",        "__all_sync",
                                  "__activemask",      "__reduce_add_sync", "__reduce_add_sync",
                                  "__reduce_min_sync", "__reduce_min_sync", "__reduce_max_sync",
                                  "__reduce_max_sync", "__reduce_and_sync", "__reduce_or_sync",
                                  "__reduce_xor_sync", "__syncwarp"};
const bool vote_signed[] = {false, false, false, false, false, true,  false,
                            true,  false, true,  false, false, false, false};

// The next lane the mask names after `lane`, cyclically.
__host__ __device__ inline unsigned next_lane(unsigned mask, unsigned lane) {
    for (unsigned k = 1; k <= 32; ++k)
        if ((mask >> ((lane + k) % 32)) & 1u) return (lane + k) % 32;
    return lane;
}

struct vote_case {
    int kind;
    unsigned mask;
};

// `*reductions` says whether this device has the __reduce_*_sync family (compute capability 8).
__global__ void vote_kernel(unsigned ncases, unsigned case_threads, const vote_case* cases,
                            const unsigned* in, unsigned* out, int* reductions) {
    __shared__ unsigned seen[256];
    const case_thread ct = locate(case_threads);
    if (ct.k >= ncases) return;
    const vote_case c = cases[ct.k];
    const unsigned t = threadIdx.x, lane = ct.lane, i = ct.i, present = ct.present;
    if (c.kind == v_activemask) {
        // Every lane asks before any of them may return.
        const unsigned m = __activemask();
        __syncwarp(present);
        out[i] = m;
        return;
    }
    const unsigned mask = c.mask & present;
    if (((mask >> lane) & 1u) == 0) return;
    const unsigned v = in[i];
    unsigned r = 0;
    if (c.kind == v_ballot) r = __ballot_sync(mask, (int)v);
    if (c.kind == v_any) r = __any_sync(mask, (int)v) != 0;
    if (c.kind == v_all) r = __all_sync(mask, (int)v) != 0;
    if (c.kind == v_syncwarp) {  // every named lane's write is seen by the others
        seen[t] = i;
        __syncwarp(mask);
        r = seen[t - lane + next_lane(mask, lane)];
    }
#if !defined(__CUDA_ARCH__) || __CUDA_ARCH__ >= 800
    if (i == 0) *reductions = 1;
    switch (c.kind) {
        case r_add_u:
            r = __reduce_add_sync(mask, v);
            break;
        case r_add_i:
            r = (unsigned)__reduce_add_sync(mask, (int)v);
            break;
        case r_min_u:
            r = __reduce_min_sync(mask, v);
            break;
        case r_min_i:
            r = (unsigned)__reduce_min_sync(mask, (int)v);
            break;
        case r_max_u:
            r = __reduce_max_sync(mask, v);
            break;
        case r_max_i:
            r = (unsigned)__reduce_max_sync(mask, (int)v);
            break;
        case r_and:
            r = __reduce_and_sync(mask, v);
            break;
        case r_or:
            r = __reduce_or_sync(mask, v);
            break;
        case r_xor:
            r = __reduce_xor_sync(mask, v);
            break;
        default:
            break;
    }
#endif
    out[i] = r;
}

// The guide: a ballot sets bit N when lane N is named by the mask and its predicate is
// non-zero; any/all are non-zero when the predicate is for some / every named lane; a
// reduction applies its operation to the values of every named lane (add in 32-bit arithmetic,
// min and max signed for int, unsigned for unsigned).
unsigned vote_reference(int kind, unsigned mask, const unsigned* warp) {
    unsigned ballot = 0;
    for (unsigned l = 0; l < 32; ++l)
        if (((mask >> l) & 1u) && warp[l] != 0) ballot |= 1u << l;
    if (kind == v_ballot) return ballot;
    if (kind == v_any) return ballot != 0;
    if (kind == v_all) return ballot == mask;
    bool first = true;
    unsigned r = 0;
    for (unsigned l = 0; l < 32; ++l) {
        if (((mask >> l) & 1u) == 0) continue;
        const unsigned v = warp[l];
        const int sv = (int)v, sr = (int)r;
        if (first) {
            r = v, first = false;
            continue;
        }
        switch (kind) {
            case r_add_u:
            case r_add_i:
                r += v;
                break;
            case r_min_u:
                r = v < r ? v : r;
                break;
            case r_min_i:
                r = (unsigned)(sv < sr ? sv : sr);
                break;
            case r_max_u:
                r = v > r ? v : r;
                break;
            case r_max_i:
                r = (unsigned)(sv > sr ? sv : sr);
                break;
            case r_and:
                r &= v;
                break;
            case r_or:
                r |= v;
                break;
            case r_xor:
                r ^= v;
                break;
        }
    }
    return r;
}

// Lane values: predicates that are 0, 1 or other non-zero values; values of both signs, with the
// top bit set, and sums that wrap.
unsigned vote_value(int pattern, unsigned t) {
    const unsigned lane = t % 32;
    switch (pattern) {
        case 0:
            return 0;
        case 1:
            return lane == 5 || lane == 21 ? 2u : 0u;
        case 2:
            return lane % 3 == 0 ? 0u : 0x100u * lane;
        case 3:
            return 0xffffffffu;
        case 4:
            return mix(t);
        case 5:
            return (unsigned)((int)lane * 3 - 40);  // -40 .. 53
        case 6:
            return lane % 3 == 0 ? lane : 0x80000000u + lane * 77u;  // top bit set
        case 7:
            return 0x7fffffffu + lane;  // int sums wrap
        default:
            return lane % 2 ? 0xf0f0f0f0u | lane : 0xff00ff00u ^ (lane << 8);
    }
}
const int vote_patterns = 9;

void check_votes(unsigned threads, const std::vector<unsigned>& masks) {
    std::vector<vote_case> cases;
    std::vector<unsigned> in;
    for (int kind = 0; kind < vote_kinds; ++kind)
        for (unsigned mask : masks)
            for (int p = 0; p < vote_patterns; ++p) {
                // Votes take predicates (patterns 0-4), reductions values (3-8).
                if ((kind == v_activemask && mask != masks[0]) || (kind <= v_all && p > 4) ||
                    (kind >= r_add_u && kind <= r_xor && p < 3))
                    continue;
                if ((kind == v_activemask || kind == v_syncwarp) && p != 0) continue;
                cases.push_back({kind, mask});
                for (unsigned t = 0; t < threads; ++t) in.push_back(vote_value(p, t));
            }
    const unsigned sentinel = 0xdeadbeefu;
    orvtest::device_vector<vote_case> dcases(cases);
    orvtest::device_vector<unsigned> din(in), dout(std::vector<unsigned>(in.size(), sentinel));
    orvtest::device_vector<int> reductions(std::vector<int>{0});
    launch_cases(vote_kernel, cases.size(), threads, (const vote_case*)dcases.get(),
                 (const unsigned*)din.get(), dout.get(), reductions.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned> out = dout.download();
#if defined(ORVCU_BACKEND_CPU)
    ASSERT_EQ(reductions.download()[0], 1);
#endif
    const bool have_reductions = reductions.download()[0] == 1;
    int failures = 0;
    for (std::size_t k = 0; k < cases.size() && failures < 10; ++k) {
        const vote_case& c = cases[k];
        if (c.kind >= r_add_u && c.kind <= r_xor && !have_reductions) continue;
        for (unsigned t = 0; t < threads; ++t) {
            const std::size_t i = k * threads + t;
            const unsigned lane = t % 32, base = t - lane;
            const unsigned present = lanes_present(threads, base);
            const unsigned mask = c.mask & present;
            unsigned want;
            if (c.kind == v_activemask)
                want = present;
            else if (c.kind == v_syncwarp && ((mask >> lane) & 1u))
                want = (unsigned)(k * threads + base + next_lane(mask, lane));
            else if (((mask >> lane) & 1u) == 0)
                want = sentinel;
            else
                want = vote_reference(c.kind, mask, &in[k * threads + base]);
            if (out[i] == want) continue;
            ++failures;
            ADD_FAILURE() << vote_names[c.kind] << (vote_signed[c.kind] ? "(int)" : "")
                          << " block of " << threads << ", mask " << std::hex << c.mask
                          << ": thread " << std::dec << t << " got " << std::hex << out[i]
                          << ", want " << want;
            break;
        }
    }
}

TEST(Warp, VotesReductionsAndSyncwarpMatchTheGuide) {
    check_votes(32, {0xffffffffu, 0x0000ffffu, 0x80000001u, 0xffff0000u, 0x00000020u, 0x5555aaaau});
    check_votes(48, {0xffffffffu, 0x5555aaaau});  // the second warp has 16 lanes
}

// -- __match_any_sync --

template <class T>
__global__ void match_kernel(unsigned ncases, unsigned case_threads, const unsigned* masks,
                             const T* in, unsigned* out) {
    const case_thread ct = locate(case_threads);
    if (ct.k >= ncases) return;
    const unsigned mask = masks[ct.k] & ct.present;
    if (((mask >> ct.lane) & 1u) == 0) return;
    out[ct.i] = __match_any_sync(mask, in[ct.i]);
}

// Lane values falling into classes; for 64-bit types the classes differ only in the high half
// (or only in the low half), so comparing 32 bits is not enough.
template <class T>
T match_value(int pattern, unsigned t) {
    const unsigned lane = t % 32;
    const unsigned classes[] = {1, 2, 3, 5, 32};
    const unsigned k = lane % (pattern < 5 ? classes[pattern] : 3u);
    if (sizeof(T) == 8 && pattern >= 5) {
        const std::uint64_t b = pattern == 5
                                    ? 0x12345678ull | ((std::uint64_t)(0x40000000u + k) << 32)
                                    : (0x40100000ull << 32) | (0x1000u + k);
        T v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    }
    return make_value<T>(k);
}

template <class T>
void check_match(unsigned threads, const char* type) {
    const unsigned masks[] = {0xffffffffu, 0xf0f0f00fu, 0x00000004u};
    const int patterns = sizeof(T) == 8 ? 7 : 5;
    std::vector<unsigned> cmask;
    std::vector<T> in;
    for (unsigned mask : masks)
        for (int p = 0; p < patterns; ++p) {
            cmask.push_back(mask);
            for (unsigned t = 0; t < threads; ++t) in.push_back(match_value<T>(p, t));
        }
    const unsigned sentinel = 0xdeadbeefu;
    orvtest::device_vector<unsigned> dmasks(cmask),
        dout(std::vector<unsigned>(in.size(), sentinel));
    orvtest::device_vector<T> din(in);
    launch_cases(match_kernel<T>, cmask.size(), threads, (const unsigned*)dmasks.get(),
                 (const T*)din.get(), dout.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned> out = dout.download();
    for (std::size_t k = 0; k < cmask.size(); ++k)
        for (unsigned t = 0; t < threads; ++t) {
            const unsigned lane = t % 32, base = t - lane;
            const unsigned mask = cmask[k] & lanes_present(threads, base);
            // The guide: the named lanes whose value equals the caller's.
            unsigned want = sentinel;
            if ((mask >> lane) & 1u) {
                want = 0;
                for (unsigned l = 0; l < 32; ++l)
                    if (((mask >> l) & 1u) &&
                        bits_of(in[k * threads + base + l]) == bits_of(in[k * threads + t]))
                        want |= 1u << l;
            }
            ASSERT_EQ(out[k * threads + t], want)
                << "__match_any_sync<" << type << "> block of " << threads << ", mask " << std::hex
                << cmask[k] << std::dec << ", case " << k << ", thread " << t;
        }
}

TEST(Warp, MatchAnyGivesTheLanesWithEqualValues) {
    check_match<int>(48, "int");  // the second warp has 16 lanes
    check_match<unsigned>(32, "unsigned");
    check_match<long long>(32, "long long");
    check_match<unsigned long long>(32, "unsigned long long");
    check_match<float>(32, "float");
    check_match<double>(32, "double");
}

#if defined(ORVCU_BACKEND_CPU)
// Lanes that returned are not active, and no lane of the next warp is one of this warp's: with
// lane 0 of each warp gone, every other lane sees every lane of its own warp but lane 0.
__global__ void active_after_return_kernel(unsigned* out) {
    if (threadIdx.x % 32 == 0) return;
    const unsigned m = __activemask();
    __syncthreads();  // no other lane returns before every lane has asked
    out[threadIdx.x] = m;
}

TEST(Warp, ActiveMaskLeavesOutLanesThatReturned) {
    orvtest::device_vector<unsigned> out(std::vector<unsigned>(96, 0));
    orvcuda::launch(active_after_return_kernel, 1, 80, out.get());  // a partial third warp
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<unsigned> got = out.download();
    for (int t = 0; t < 80; ++t) {
        const unsigned want = t % 32 == 0 ? 0u : t < 64 ? 0xfffffffeu : 0x0000fffeu;
        EXPECT_EQ(got[t], want) << "thread " << t;
    }
}
#endif

#if defined(ORVCU_BACKEND_CPU)
// -- Where a GPU would hang or misbehave: one block stops the grid, the fault is reported --

__global__ void refusal_kernel(int which, int* hits) {
    const unsigned lane = threadIdx.x % 32;
    const bool bad = blockIdx.x == 2 && blockIdx.y == 1;  // only block (2,1,0) goes wrong
    unsigned mask = 0xffffffffu;
    int width = 32;
    if (bad) {
        switch (which) {
            case 0:  // leaves out the caller
                if (lane == 7) mask = 0xffffff7fu;
                break;
            case 1:  // names a lane that returned before the others call
                if (lane == 0) return;
                break;
            case 5:  // names a lane that returns while the others wait for it
                if (lane == 31) return;
                break;
            case 2:  // names lanes past the block (its second warp has 16)
                break;
            case 3:  // differs between lanes
                if (lane == 5) mask = 0x0000003fu;
                break;
            case 4:  // a width that is not a power of two
                width = 12;
                break;
        }
    }
    if (threadIdx.x >= 32) mask = 0x0000ffffu;
    if (bad && which == 2) mask = 0xffffffffu;
    if (bad && which == 6 && threadIdx.x >= 32) mask = 0x0001ffffu;  // just one lane past
    atomicAdd(hits, __shfl_sync(mask, 1, 0, width));
}

TEST(Warp, RefusedMasksStopTheGridAndTheNextLaunchWorks) {
    struct refusal {
        int which;
        const char* why;
    };
    // Each line names the rule, the warp and the lanes.
    const refusal cases[] = {
        {0,
         "warp 0 of block (2,1,0): mask 0xffffff7f leaves out the calling lane 7 (undefined "
         "on a GPU; at __shfl_sync)"},
        {1,
         "warp 0 of block (2,1,0): mask 0xffffffff names lane 0, which has returned "
         "(undefined on a GPU; lane 1 at __shfl_sync)"},
        {2,
         "warp 1 of block (2,1,0): mask 0xffffffff names lanes 16-31, which do not exist "
         "(undefined on a GPU; lane 0 at __shfl_sync)"},
        {3,
         "warp 0 of block (2,1,0): lanes of one __shfl_sync give different masks: lane 0 "
         "0xffffffff, lane 5 0x0000003f (undefined on a GPU)"},
        {4,
         "warp 0 of block (2,1,0): lane 0 gives __shfl_sync the width 12, which is not a "
         "power of two from 1 to 32"},
        {5,
         "warp 0 of block (2,1,0): mask 0xffffffff names lane 31, which has returned "
         "(undefined on a GPU; lane 0 at __shfl_sync)"},
        {6,
         "warp 1 of block (2,1,0): mask 0x0001ffff names lane 16, which does not exist "
         "(undefined on a GPU; lane 0 at __shfl_sync)"}};
    for (const refusal& c : cases) {
        orvtest::device_vector<int> hits(std::vector<int>{0});
        const std::string out = orvtest::capture_stdout([&] {
            orvcuda::launch(refusal_kernel, dim3(3, 2), 48, c.which, hits.get());
            cudaDeviceSynchronize();
        });
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.why;
        // One line, naming the block; the reason is its end.
        const std::string head = "rozizade3: kernel stopped in block (2,1,0): ";
        const std::string tail = std::string(c.why) + "\n";
        EXPECT_EQ(out.rfind(head, 0), 0u) << out;
        EXPECT_TRUE(out.size() >= head.size() + tail.size() &&
                    out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
            << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.why;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.why;  // sticky
        orvtest::clear_stopped_grid();
        // The same kernel without the fault runs every block to the end.
        orvtest::device_vector<int> again(std::vector<int>{0});
        orvcuda::launch(refusal_kernel, dim3(3, 1), 48, c.which, again.get());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.why;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.why;
        EXPECT_EQ(again.download()[0], 3 * 48) << c.why;
    }
}
#endif

}  // namespace
