// CPU executor: warp exchanges and counting barriers between the region loops of a block.
#include <orvcu_platform.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace orvcuda {
namespace cpurt {
namespace detail {

namespace {

// Works out warp shuffles, votes, reductions and live masks for a whole block at once, from
// operands its threads have left in a region_lanes. region_exchange takes a quick route when whole
// warps shuffle alike; otherwise region_exchange_wide goes warp by warp: it fills in block-wide
// operands, checks each live lane, splits the lanes into groups by mask and has complete write
// each group's results. region_arrive makes the single-lane checks for one thread, and
// region_block_reduce folds a predicate over the block. A failed check ends the block through
// refuse. The loops over masks take the lowest set bit and then clear it, so lowest is called on
// nonzero masks.
unsigned lowest(std::uint32_t m) { return (unsigned)__builtin_ctz(m); }

[[gnu::format(printf, 2, 3), gnu::cold, noreturn]] void refuse(unsigned wi, const char* fmt, ...) {
    char why[384];
    // The prefix is at most 61 characters even with four ten-digit numbers, so pos stays well
    // below 384 and the size left for the reason cannot wrap. vsnprintf cuts a reason that is too
    // long.
    const int pos = std::snprintf(why, sizeof why, "warp %u of block (%u,%u,%u): ", wi, blockIdx.x,
                                  blockIdx.y, blockIdx.z);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why + pos, sizeof why - (std::size_t)pos, fmt, ap);
    va_end(ap);
    stop_block_with_reason(why);
    std::abort();  // never reached: the block is over
}

[[gnu::cold, noreturn]] void refuse_lanes(unsigned wi, warp_op op, std::uint32_t mask,
                                          std::uint32_t lanes, unsigned lane, const char* one,
                                          const char* many) {
    const lane_list who = describe_lanes(lanes);
    refuse(wi, "mask 0x%08x names %s, which %s (undefined on a GPU; lane %u at %s)", mask, who.text,
           who.one ? one : many, lane, warp_op_name(op));
}

bool shuffle(warp_op op) {
    return op == warp_op::shfl || op == warp_op::shfl_up || op == warp_op::shfl_down ||
           op == warp_op::shfl_xor;
}

// Operands are compared as unsigned unless the op is min or max, which cast to signed: 0xffffffff
// is the smaller of it and 1 for reduce_min, the larger for reduce_umin. Sums wrap modulo 2^32.
std::uint32_t reduce(warp_op op, std::uint32_t a, std::uint32_t b) {
    switch (op) {
        case warp_op::reduce_add:
            return a + b;
        case warp_op::reduce_min:
            return (std::int32_t)b < (std::int32_t)a ? b : a;
        case warp_op::reduce_max:
            return (std::int32_t)b > (std::int32_t)a ? b : a;
        case warp_op::reduce_umin:
            return b < a ? b : a;
        case warp_op::reduce_umax:
            return b > a ? b : a;
        case warp_op::reduce_and:
            return a & b;
        case warp_op::reduce_or:
            return a | b;
        default:
            return a ^ b;
    }
}

// The lanes of one warp that exchange together (`mask`, checked), from values v.
void complete(region_lanes& l, unsigned base, std::uint32_t mask, warp_op op, std::uint32_t live) {
    const std::uint64_t* v = l.value + base;
    std::uint64_t* r = l.result + base;
    if (op == warp_op::sync || op == warp_op::sync_live) return;
    if (op == warp_op::converge) {
        // Each lane of the group learns which lanes of its warp are still running, whatever its
        // own operand was.
        for (std::uint32_t m = mask; m != 0; m &= m - 1) r[lowest(m)] = live;
        return;
    }
    if (shuffle(op)) {
        for (std::uint32_t m = mask; m != 0; m &= m - 1) {
            const unsigned k = lowest(m);
            // The width splits the warp into segments: with width 8, lane 13 has seg 8 and in 5.
            // The masking works only for a power of two, which the callers' checks have
            // established.
            const unsigned width = (unsigned)l.width[base + k], seg = k & ~(width - 1),
                           in = k - seg, arg = (unsigned)l.arg[base + k];
            // A source beyond the warp or outside the mask gives the lane its own value back, so
            // no slot of a lane outside the group is read.
            auto from = [&](std::uint64_t src) {
                return src < 32 && ((mask >> src) & 1u) != 0 ? v[src] : v[k];
            };
            switch (op) {
                case warp_op::shfl:
                    // The operand is unsigned here, so a negative one wraps into the segment: -1 %
                    // 32 selects position 31.
                    r[k] = from(seg + arg % width);
                    break;
                case warp_op::shfl_up:
                    // Lanes too close to the start of their segment keep their own value. A
                    // negative operand is huge as unsigned, so it also lands here.
                    r[k] = in < arg ? v[k] : from(k - arg);
                    break;
                case warp_op::shfl_down:
                    // The sum is taken in 64 bits because in + arg could wrap in 32 and look like
                    // a small position.
                    r[k] = (std::uint64_t)in + arg >= width ? v[k] : from((std::uint64_t)k + arg);
                    break;
                default: {
                    const unsigned src = k ^ (arg & 31u);
                    // Only a source in a higher segment is turned away. With width 8 and operand
                    // 8, lane 3 would read lane 11 and keeps its own value, while lane 11 does
                    // read lane 3.
                    r[k] = (src & ~(width - 1)) > seg ? v[k] : from(src);
                    break;
                }
            }
        }
        return;
    }
    // Bit k is set when lane k of the group passed a nonzero value; ballot returns these bits, any
    // and all compare them with zero and with the mask.
    std::uint32_t votes = 0;
    for (std::uint32_t m = mask; m != 0; m &= m - 1)
        if (v[lowest(m)] != 0) votes |= 1u << lowest(m);
    std::uint64_t all = 0;
    switch (op) {
        case warp_op::ballot:
            all = votes;
            break;
        case warp_op::any:
            all = votes != 0;
            break;
        case warp_op::all:
            all = votes == mask;
            break;
        default: {
            // Starting from the lowest lane's value avoids an identity element per operation. The
            // mask is not empty, since it holds at least the lane that named it.
            std::uint32_t red = (std::uint32_t)v[lowest(mask)];
            for (std::uint32_t m = mask & (mask - 1); m != 0; m &= m - 1)
                red = reduce(op, red, (std::uint32_t)v[lowest(m)]);
            all = red;
            break;
        }
    }
    for (std::uint32_t m = mask; m != 0; m &= m - 1) r[lowest(m)] = all;
}

// The common shuffle: whole warps alive, the full mask and width, one operand for all.
template <class V>
void full_shuffles(warp_op op, const V* v, V* r, unsigned n, unsigned a) {
    // Steps by whole warps, so n must be a multiple of 32; region_exchange tests this before
    // calling.
    for (unsigned base = 0; base < n; base += 32, v += 32, r += 32) {
        switch (op) {
            case warp_op::shfl_down:
                whole_warp_shfl_down(v, r, a);
                break;
            case warp_op::shfl_up:
                whole_warp_shfl_up(v, r, a);
                break;
            case warp_op::shfl_xor:
                whole_warp_shfl_xor(v, r, a);
                break;
            default:
                whole_warp_shfl(v, r, a);
                break;
        }
    }
}

}  // namespace

// Each warp by the lane rules, with values and results in 64 bits.
void region_exchange_wide(const region_block& b, region_lanes& l, warp_op op, unsigned per_lane,
                          std::uint32_t block_mask, int block_arg, int block_width);

region_lanes& region_lanes_of_worker() {
    // One instance per thread, so workers running different blocks need no lock. It outlives the
    // block, and values stay in it until overwritten.
    static thread_local region_lanes lanes;
    return lanes;
}

void region_exchange(const region_block& b, region_lanes& l, warp_op op, unsigned per_lane,
                     std::uint32_t block_mask, int block_arg, int block_width) {
    const bool none_returned = b.live == b.n;
    const bool narrow = (per_lane & region_narrow) != 0;
    // The narrow bit tells only where the operands lie. It is cleared so that per_lane == 0 below
    // means that no lane brought its own mask, operand or width.
    per_lane &= ~region_narrow;
    // The quick route skips the lane checks, so it demands what they would prove: full warps, no
    // returned thread, a full mask and a valid width.
    if (none_returned && b.n % 32 == 0 && shuffle(op) && per_lane == 0 && block_mask == ~0u &&
        block_width == 32) {
        if (narrow)
            full_shuffles(op, l.value32, l.result32, b.n, (unsigned)block_arg);
        else
            full_shuffles(op, l.value, l.result, b.n, (unsigned)block_arg);
        return;
    }
    // Otherwise each warp by the lane rules, in 64 bits.
    if (narrow)
        for (unsigned t = 0; t < b.n; ++t) l.value[t] = l.value32[t];
    region_exchange_wide(b, l, op, per_lane, block_mask, block_arg, block_width);
    if (narrow)
        for (unsigned t = 0; t < b.n; ++t) l.result32[t] = (std::uint32_t)l.result[t];
}

void region_exchange_wide(const region_block& b, region_lanes& l, warp_op op, unsigned per_lane,
                          std::uint32_t block_mask, int block_arg, int block_width) {
    const bool none_returned = b.live == b.n;
    for (unsigned base = 0; base < b.n; base += 32) {
        const unsigned wi = base / 32, count = b.n - base < 32 ? b.n - base : 32;
        // Shifting a 32-bit value by 32 is undefined, so a full warp gets its mask directly. A
        // last warp of 5 threads gets 0x1f.
        const std::uint32_t present = count == 32 ? ~0u : (1u << count) - 1;
        std::uint32_t done = 0;
        if (!none_returned)
            for (unsigned k = 0; k < count; ++k)
                if (b.done[base + k] != 0) done |= 1u << k;
        const std::uint32_t live = present & ~done;
        if (live == 0) continue;
        for (std::uint32_t m = live; m != 0; m &= m - 1) {
            const unsigned k = base + lowest(m);
            // Operands given once for the block are copied to each live lane, so the checks and
            // complete read one layout. Lanes that brought their own keep them.
            if ((per_lane & region_live_mask) != 0)
                l.mask[k] = live;
            else if ((per_lane & region_lane_mask) == 0)
                l.mask[k] = block_mask;
            if ((per_lane & region_lane_arg) == 0) l.arg[k] = block_arg;
            if ((per_lane & region_lane_width) == 0) l.width[k] = block_width;
        }
        // Each lane's checks in the order a lane arriving at the call makes them.
        for (std::uint32_t m = live; m != 0; m &= m - 1) {
            const unsigned k = lowest(m);
            const std::uint32_t mask = l.mask[base + k];
            const int width = l.width[base + k];
            if ((mask >> k & 1u) == 0)
                refuse(wi, "mask 0x%08x leaves out the calling lane %u (undefined on a GPU; at %s)",
                       mask, k, warp_op_name(op));
            // The last test clears the lowest set bit: 24 & 23 is 16, so 24 is refused, while 16 &
            // 15 is 0.
            if (width <= 0 || width > 32 || (width & (width - 1)) != 0)
                refuse(wi,
                       "lane %u gives %s the width %d, which is not a power of two from 1 to 32", k,
                       warp_op_name(op), width);
            if (const std::uint32_t missing = mask & ~present)
                refuse_lanes(wi, op, mask, missing, k, "does not exist", "do not exist");
            if (const std::uint32_t gone = mask & done)
                refuse_lanes(wi, op, mask, gone, k, "has returned", "have returned");
        }
        // Lanes exchange with the lanes their mask names, which must name the same lanes.
        for (std::uint32_t left = live; left != 0;) {
            const unsigned k = lowest(left);
            const std::uint32_t mask = l.mask[base + k];
            // Each lane named must name the same set in turn. This keeps the groups disjoint: a
            // lane already served with another mask would be caught here.
            for (std::uint32_t m = mask; m != 0; m &= m - 1)
                if (l.mask[base + lowest(m)] != mask)
                    refuse(wi,
                           "lanes of one %s give different masks: lane %u 0x%08x, lane %u 0x%08x "
                           "(undefined on a GPU)",
                           warp_op_name(op), lowest(m), l.mask[base + lowest(m)], k, mask);
            complete(l, base, mask, op, live);
            // The mask holds k and lies within live by the checks above, so each round removes at
            // least one lane and the loop ends.
            left &= ~mask;
        }
    }
}

void region_arrive(const region_block& b, const region_lanes& l, warp_op op, unsigned per_lane,
                   std::uint32_t block_mask, int block_width, unsigned t) {
    // With the live mask there is nothing a lane could have named wrongly, and no check is made.
    if ((per_lane & region_live_mask) != 0) return;
    const unsigned lane = t % 32, base = t - lane, wi = t / 32;
    const unsigned count = b.n - base < 32 ? b.n - base : 32;
    const std::uint32_t present = count == 32 ? ~0u : (1u << count) - 1;
    // The lane's own operands are read from its slots only if per_lane says it wrote them. Whether
    // the masks of a group agree is left to region_exchange_wide, as other lanes may not have
    // arrived.
    const std::uint32_t mask = (per_lane & region_lane_mask) != 0 ? l.mask[t] : block_mask;
    const int width = (per_lane & region_lane_width) != 0 ? l.width[t] : block_width;
    if ((mask >> lane & 1u) == 0)
        refuse(wi, "mask 0x%08x leaves out the calling lane %u (undefined on a GPU; at %s)", mask,
               lane, warp_op_name(op));
    if (width <= 0 || width > 32 || (width & (width - 1)) != 0)
        refuse(wi, "lane %u gives %s the width %d, which is not a power of two from 1 to 32", lane,
               warp_op_name(op), width);
    if (const std::uint32_t missing = mask & ~present)
        refuse_lanes(wi, op, mask, missing, lane, "does not exist", "do not exist");
    std::uint32_t done = 0;
    for (unsigned k = 0; k < count; ++k)
        if (b.done[base + k] != 0) done |= 1u << k;
    if (const std::uint32_t gone = mask & done)
        refuse_lanes(wi, op, mask, gone, lane, "has returned", "have returned");
}

int region_block_reduce(const region_block& b, const region_lanes& l, int kind) {
    // Kind 1 counts nonzero predicates, 2 is their AND and 3 their OR. The AND starts from 1, so
    // returned threads, which are skipped, do not turn it false.
    int r = kind == 2 ? 1 : 0;
    for (unsigned t = 0; t < b.n; ++t) {
        if (b.done[t] != 0) continue;
        const int p = l.value[t] != 0 ? 1 : 0;
        if (kind == 1) r += p;
        if (kind == 2) r &= p;
        if (kind == 3) r |= p;
    }
    return r;
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
