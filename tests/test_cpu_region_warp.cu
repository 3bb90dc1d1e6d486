// The whole-warp shuffles the block compiler's warp rounds call: for every distance (each
// mod 4, past the warp, negative as unsigned), lanes of 4 and 8 bytes, each of the 32 results
// is the lane rules' value for its lane under the full mask at width 32. The suite builds a
// second time without SSE2, for the portable code.
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace d = orvcuda::cpurt::detail;

enum class move { down, up, xor_, idx };

// Lane k's source by the lane rules (the distance of a move down or up is unsigned).
unsigned source_lane(move m, unsigned k, unsigned a) {
    switch (m) {
        case move::down:
            return (unsigned long long)k + a < 32u ? k + a : k;
        case move::up:
            return a <= k ? k - a : k;
        case move::xor_:
            return k ^ (a & 31u);
        default:
            return a % 32u;
    }
}

template <class V>
void check_every_distance(const char* type) {
    // Distinct values whose bytes all differ, so that a lane moved by a part of a lane shows.
    alignas(64) V v[32];
    for (unsigned k = 0; k < 32; ++k)
        v[k] = (V)(0x0101010101010101ull * (k + 1) ^ (sizeof(V) == 8 ? 0x8000000000000000ull : 0));
    std::vector<unsigned> distances;
    for (unsigned a = 0; a <= 40; ++a) distances.push_back(a);
    for (unsigned a : {63u, 64u, 65u, 0x7fffffffu, 0xfffffffdu, 0xffffffffu})
        distances.push_back(a);
    const struct {
        const char* name;
        move m;
        void (*f)(const V*, V*, unsigned);
    } moves[] = {{"down", move::down, d::whole_warp_shfl_down<V>},
                 {"up", move::up, d::whole_warp_shfl_up<V>},
                 {"xor", move::xor_, d::whole_warp_shfl_xor<V>},
                 {"idx", move::idx, d::whole_warp_shfl<V>}};
    for (const auto& m : moves)
        for (unsigned a : distances) {
            alignas(64) V r[32];
            for (V& x : r) x = (V)0x5a5a5a5a5a5a5a5aull;
            m.f(v, r, a);
            for (unsigned k = 0; k < 32; ++k)
                ASSERT_EQ(r[k], v[source_lane(m.m, k, a)])
                    << type << " " << m.name << " by " << a << ", lane " << k;
        }
}

TEST(RegionWarpMoves, EveryDistanceGivesTheLaneRulesSource) {
    check_every_distance<std::uint32_t>("4-byte lanes");
    check_every_distance<std::uint64_t>("8-byte lanes");
}

}  // namespace
