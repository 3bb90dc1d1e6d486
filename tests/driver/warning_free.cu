// Kernels whose region loops once drew warnings of their own under -Wall -Wextra: the
// generated code must compile as cleanly as the kernel does.
#include <cooperative_groups.h>

namespace cg = cooperative_groups;

// A block group used only for its barrier.
__global__ void group_only_syncs(int* out) {
    cg::thread_block block = cg::this_thread_block();
    const int v = (int)threadIdx.x * 2;
    block.sync();
    out[threadIdx.x] = v;
}
