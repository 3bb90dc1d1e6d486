// Region loops against fibers on small kernels written the way CUDA programs are, well and
// badly: locals kept across barriers in loops and branches, locals whose address is taken or
// bound to a reference, shadowed names, struct and pointer locals, values that look the same for
// every thread and are not, early returns, jumps out of loops with barriers, grid-stride walks,
// macros, 2-D and 3-D blocks, partial blocks and indices that wrap. Every kernel runs on both
// paths and must give the same bits, and takes the path its analysis allows: a kernel that
// cannot be proven safe must be seen on the fibers.
#include "region_paths.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

using orvtest::both_paths;
using orvtest::compiled;
using orvtest::device_vector;
using orvtest::mix;

// Outside the unnamed namespace: a kept local's type must have a name the block function can
// spell.
struct pair_of {
    int a;
    float b;
};

namespace {

// Every kernel of the table: `in` holds n values, `out` four slots per launched thread (or per
// value, when there are more values).
constexpr int slots = 4;

#define LINEAR_TID (threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z))
#define BLOCK_SIZE (blockDim.x * blockDim.y * blockDim.z)

struct ref_box {
    int& r;
};

__device__ void bump(int& x, int by) { x += by; }
__device__ int lane_of_thread() { return (int)(threadIdx.x % 32); }
__device__ void publish(int* const* from, int* to, int t) { to[t] = *from[t]; }

// A local set in thread-dependent branches and read after each of three barriers.
__global__ void kept_across_branches(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v;
    if (t % 3 == 0)
        v = in[i % n];
    else if (t % 3 == 1)
        v = -t;
    else
        v = t * t;
    s[t] = v;
    __syncthreads();
    v += s[(t + 1) % blockDim.x];
    __syncthreads();
    s[t] = v;
    __syncthreads();
    out[i * slots] = v - s[blockDim.x - 1 - t];
}

// A sum kept across the barriers of a uniform loop, with an inner loop that breaks on data and a
// continue that skips a thread's update (neither leaves the loop with barriers).
__global__ void kept_in_loops(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int acc = in[i % n];
    for (int r = 0; r < 4; ++r) {
        s[t] = acc;
        __syncthreads();
        for (int j = 0; j < 8; ++j) {
            if (in[(i + j) % n] < -50) break;
            if (j % 3 == t % 3) continue;
            acc += j;
        }
        if (t & 1)
            acc += s[t ^ 1];
        else
            acc -= s[(t + r) % blockDim.x];
        __syncthreads();
    }
    out[i * slots] = acc;
}

// The address of a kept local taken in one region and used through a kept pointer later.
__global__ void address_of_kept(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n];
    int* p = &v;
    *p += t;
    s[t] = v;
    __syncthreads();
    *p += s[(t + 3) % blockDim.x];
    __syncthreads();
    out[i * slots] = v * 2 + *p;
}

// Locals named only in the first region whose address outlives it: through a kept pointer,
// through shared memory, and as an array that decays to a pointer.
__global__ void address_outlives_region(const int* in, int* out, int n) {
    __shared__ int* slot[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n] + t;
    int* p = &v;
    int w = in[(i + 1) % n] * 3;
    slot[t] = &w;
    __syncthreads();
    out[i * slots] = *p;
    out[i * slots + 1] = *slot[t];
}

__global__ void array_outlives_region(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int a[2];
    a[0] = t;
    a[1] = in[(i + 2) % n];
    int* q = a;
    __syncthreads();
    out[i * slots] = q[0] + q[1] * 5;
}

// An initialised array kept across a barrier.
__global__ void initialised_array_kept(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int a[2] = {t, in[i % n]};
    __syncthreads();
    out[i * slots] = a[0] - a[1];
}

// The same through a called function that reads the published addresses.
__global__ void address_to_callee(const int* in, int* out, int n) {
    __shared__ int* slot[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n] - 7 * t;
    slot[t] = &v;
    __syncthreads();
    publish(slot, out + i * slots - t, t);
}

// A reference to a local kept across a barrier.
__global__ void reference_kept(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n];
    int& r = v;
    r += t;
    __syncthreads();
    out[i * slots] = r + v;
}

// A kept local updated through a function that takes it by reference, in two regions.
__global__ void kept_by_reference(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n];
    bump(v, t);
    s[t] = v;
    __syncthreads();
    bump(v, s[(t + 1) % blockDim.x]);
    out[i * slots] = v;
}

// A loop bound that looks uniform but a callee changes per thread through a reference.
__global__ void bound_by_reference(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int rounds = 1;
    bump(rounds, t % 3);
    int acc = in[i % n];
    for (int r = 0; r < rounds; ++r) {
        s[t] = acc;
        __syncthreads();
        acc += s[(t + 1) % blockDim.x];
    }
    out[i * slots] = acc;
}

// The same bound changed through an aggregate that holds a reference to it.
__global__ void bound_through_aggregate(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int rounds = 1;
    ref_box box{rounds};
    box.r += t % 3;
    int acc = in[i % n];
    for (int r = 0; r < rounds; ++r) {
        s[t] = acc;
        __syncthreads();
        acc += s[(t + 1) % blockDim.x];
    }
    out[i * slots] = acc;
}

// The same bound changed through a cast to a reference.
__global__ void bound_through_cast(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int rounds = 1;
    static_cast<int&>(rounds) += t % 3;
    int acc = in[i % n];
    for (int r = 0; r < rounds; ++r) {
        s[t] = acc;
        __syncthreads();
        acc += s[(t + 1) % blockDim.x];
    }
    out[i * slots] = acc;
}

// A parameter written through a cast: each thread's own copy on the fiber path.
__global__ void parameter_through_cast(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const_cast<int&>(n) = n + t;
    s[t] = in[i % 5];
    __syncthreads();
    out[i * slots] = n + s[(t + 1) % blockDim.x];
}

// Names that shadow each other across regions: a recomputed local whose initialiser names an
// outer local that a loop's counter shadows, and kept locals shadowed in inner sequences.
__global__ void shadowed_names(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int k = 3;
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const int j = t * k + 1;
    int v = in[i % n];
    s[t] = v;
    __syncthreads();
    for (int k = 0; k < 2; ++k) {
        int v = s[(t + k) % blockDim.x] + j;
        __syncthreads();
        s[t] = v;
        __syncthreads();
        out[i * slots + k] = v + j;
    }
    if (n > 0) {
        const int v = 11;
        __syncthreads();
        out[i * slots + 2] = v + j;
    }
    out[i * slots + 3] = v + j;
}

// References and pointers into shared memory: a reference used in its own region only, a
// pointer kept across the barriers, and a reference to shared memory kept across one.
__global__ void shared_pointers(const int* in, int* out, int n) {
    __shared__ int s[2048];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int& mine = s[t];
    mine = in[i % n];
    int* row = s + 2 * t;
    __syncthreads();
    const int left = row[0];
    __syncthreads();
    row[1] = left + t;
    __syncthreads();
    out[i * slots] = s[2 * t + 1] + s[(2 * t + 3) % (2 * blockDim.x)];
}

__global__ void shared_reference_kept(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int& mine = s[t];
    mine = in[i % n];
    __syncthreads();
    out[i * slots] = mine + s[(t + 1) % blockDim.x];
}

// A lambda in the kernel.
__global__ void with_lambda(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    auto twice = [](int x) { return 2 * x; };
    s[t] = twice(in[i % n]);
    __syncthreads();
    out[i * slots] = s[(t + 1) % blockDim.x];
}

// Struct locals kept across barriers, declared outside the kernel and inside it.
__global__ void struct_kept(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    pair_of p;
    p.a = in[i % n];
    p.b = 0.5f * (float)t;
    s[t] = p.a;
    __syncthreads();
    p.a += s[(t + 1) % blockDim.x];
    p.b *= 3.0f;
    __syncthreads();
    out[i * slots] = p.a;
    out[i * slots + 1] = __float_as_int(p.b);
}

__global__ void struct_of_kernel(const int* in, int* out, int n) {
    struct local_pair {
        int a, b;
    };
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    local_pair p;
    p.a = in[i % n];
    p.b = t;
    __syncthreads();
    out[i * slots] = p.a * p.b;
}

// A pointer local advanced per thread across barriers.
__global__ void pointer_walks(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const int* p = in + (i % n);
    int sum = 0;
    for (int r = 0; r < 3; ++r) {
        s[t] = *p;
        __syncthreads();
        sum += s[(t + r) % blockDim.x];
        p += (t % 2 == 0) ? 1 : -1;
        if (p < in) p = in + n - 1;
        if (p >= in + n) p = in;
        __syncthreads();
    }
    out[i * slots] = sum;
    out[i * slots + 1] = (int)(p - in);
}

// Values that look the same for every thread and are not: read from memory other threads
// wrote, through a helper that reads threadIdx, through a volatile, from atomicAdd's result,
// through a macro; each bounds a loop with a barrier.
__global__ void bound_from_shared(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = 1 + (t % 3);
    __syncthreads();
    const int rounds = s[t];
    int acc = in[i % n];
    for (int r = 0; r < rounds; ++r) {
        __syncthreads();
        acc += s[(t + r) % blockDim.x];
    }
    out[i * slots] = acc;
}

__global__ void bound_from_helper(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const int rounds = lane_of_thread() % 3;
    s[t] = in[i % n];
    for (int r = 0; r < rounds; ++r) {
        __syncthreads();
        s[t] += s[(t + 1) % blockDim.x];
    }
    out[i * slots] = s[t];
}

__global__ void bound_through_volatile(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    volatile int rounds = 1 + t % 2;
    s[t] = in[i % n];
    for (int r = 0; r < rounds; ++r) {
        __syncthreads();
        s[t] += 1;
    }
    out[i * slots] = s[t];
}

__global__ void bound_from_atomic(const int* in, int* out, int n) {
    __shared__ int s[1024];
    __shared__ int ticket;
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    if (t == 0) ticket = 0;
    s[t] = in[i % n];
    __syncthreads();
    const int mine = atomicAdd(&ticket, 1);
    if (mine < 5) {
        __syncthreads();
        s[t] += mine;
    }
    out[i * slots] = s[t];
}

__global__ void bound_through_macro(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int i = blockIdx.x * BLOCK_SIZE + LINEAR_TID;
    s[LINEAR_TID] = in[i % n];
    for (unsigned r = 0; r < LINEAR_TID % 2 + 1; ++r) {
        __syncthreads();
        s[LINEAR_TID] += 2;
    }
    out[i * slots] = s[LINEAR_TID];
}

// A local set from uniform values under a uniform branch with no barrier in it, then a bound.
__global__ void bound_set_in_branch(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int rounds = 1;
    if (t % 2 == 0) rounds = 2;
    s[t] = in[i % n];
    for (int r = 0; r < rounds; ++r) {
        __syncthreads();
        s[t] += r + 1;
    }
    out[i * slots] = s[t];
}

// Uniform locals updated between barriers, in a while and a do loop.
__global__ void uniform_updates(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int width = 1;
    int acc = in[i % n];
    while (width < (int)blockDim.x) {
        s[t] = acc;
        __syncthreads();
        if (t >= width) acc += s[t - width];
        width *= 2;
        __syncthreads();
    }
    int left = 3;
    do {
        s[t] = acc;
        __syncthreads();
        acc ^= s[(t + left) % blockDim.x];
        --left;
        __syncthreads();
    } while (left > 0);
    out[i * slots] = acc;
}

// Early returns: before the first barrier (a partial block), between barriers, inside an inner
// loop without barriers, and after the last one.
__global__ void early_returns(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = -1;
    if (i >= n) return;
    s[t] = in[i];
    __syncthreads();
    const int here = s[(t + 1) % blockDim.x];
    if (here < -80) {
        out[i * slots] = 1;
        return;
    }
    __syncthreads();
    for (int j = 0; j < 4; ++j)
        if (in[(i + j) % n] > 90) {
            out[i * slots + 1] = j;
            return;
        }
    s[t] = here * 2;
    __syncthreads();
    if (t % 5 == 0) return;
    out[i * slots + 2] = s[(t + 2) % blockDim.x];
}

// A uniform break and continue out of loops with barriers, and one that depends on the thread.
__global__ void uniform_jumps(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int acc = in[i % n];
    for (int r = 0; r < 6; ++r) {
        if (r == n % 4) continue;
        s[t] = acc;
        __syncthreads();
        acc += s[(t + r) % blockDim.x];
        __syncthreads();
        if (r * 2 > n % 7 + 4) break;
    }
    out[i * slots] = acc;
}

__global__ void thread_break(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int acc = in[i % n];
    for (int r = 0; r < 4; ++r) {
        s[t] = acc;
        __syncthreads();
        acc += s[(t + 1) % blockDim.x];
        if (acc % 3 == 0) break;
    }
    out[i * slots] = acc;
}

__global__ void thread_continue(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int acc = in[i % n];
    for (int r = 0; r < 4; ++r) {
        if (t == r) continue;
        s[t] = acc;
        __syncthreads();
        acc += s[(t + 1) % blockDim.x];
    }
    out[i * slots] = acc;
}

// Grid-stride walks: a step that differs per thread, a body that writes the counter, a walk
// left by break, and a walk whose counter's address escapes. None can walk in lockstep; each
// thread then walks alone in the kernel's one region.
__global__ void walk_uneven_step(const int* in, int* out, int n) {
    const int me = blockIdx.x * blockDim.x + threadIdx.x;
    int acc = 0;
    for (int i = me; i < n; i += blockDim.x * gridDim.x + (threadIdx.x & 1)) acc = acc * 31 + in[i];
    out[me * slots] = acc;
}

__global__ void walk_writes_counter(const int* in, int* out, int n) {
    const int me = blockIdx.x * blockDim.x + threadIdx.x;
    int acc = 0;
    for (int i = me; i < n; i += blockDim.x * gridDim.x) {
        acc += in[i];
        if (in[i] > 50) i += 1;
    }
    out[me * slots] = acc;
}

__global__ void walk_with_break(const int* in, int* out, int n) {
    const int me = blockIdx.x * blockDim.x + threadIdx.x;
    int acc = 0;
    for (int i = me; i < n; i += blockDim.x * gridDim.x) {
        if (in[i] < -95) break;
        acc += in[i];
    }
    out[me * slots] = acc;
}

__global__ void walk_counter_escapes(const int* in, int* out, int n) {
    const int me = blockIdx.x * blockDim.x + threadIdx.x;
    int acc = 0;
    for (int i = me; i < n; i += blockDim.x * gridDim.x) {
        int* at = &i;
        acc += in[*at];
    }
    out[me * slots] = acc;
}

// Kept values shared by the walk's rounds: a loop counter declared before the walk, and a sum.
__global__ void walk_shared_counter(const int* in, int* out, int n) {
    const int me = blockIdx.x * blockDim.x + threadIdx.x;
    int r;
    int acc = 1;
    for (int i = me; i < n; i += blockDim.x * gridDim.x)
        for (r = 0; r < 3; ++r) acc = acc * 3 + in[(i + r) % n];
    out[me * slots] = acc;
}

// A 2-D tile transposed through shared memory, and a 3-D block reversed, with linear ids from
// a macro; threads of a partial tile leave before the barrier.
__global__ void tile_2d(const int* in, int* out, int n) {
    __shared__ int tile[16][17];
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = threadIdx.y;
    tile[threadIdx.y][threadIdx.x] = in[(x * 7 + y) % n];
    if (x >= n / 2) return;
    __syncthreads();
    const int v = tile[threadIdx.x % blockDim.y][threadIdx.y % blockDim.x];
    __syncthreads();
    tile[threadIdx.y][threadIdx.x] = v + (int)threadIdx.y;
    __syncthreads();
    out[(blockIdx.x * BLOCK_SIZE + LINEAR_TID) * slots] =
        tile[blockDim.y - 1 - threadIdx.y][threadIdx.x];
}

__global__ void block_3d(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const unsigned t = LINEAR_TID;
    const unsigned m = BLOCK_SIZE - 1 - t;
    int v = in[(blockIdx.x * BLOCK_SIZE + t) % n] + (int)threadIdx.z;
    s[t] = v;
    __syncthreads();
    v = v * 3 - s[m];
    if (threadIdx.y == 1 && threadIdx.z == 0) return;
    __syncthreads();
    s[t] = v;
    __syncthreads();
    out[(blockIdx.x * BLOCK_SIZE + t) * slots] = v + s[m];
}

// Indices that wrap: an unsigned index below zero, a narrow index that overflows, and a signed
// product near the top of int.
__global__ void wrapping_indices(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const unsigned t = threadIdx.x;
    const int i = blockIdx.x * blockDim.x + t;
    const unsigned below = t - 1u;
    s[t] = in[i % n];
    __syncthreads();
    const int from_below = s[(below + 1u) % blockDim.x];
    const unsigned char narrow = (unsigned char)(t + 250u);
    const int from_narrow = s[narrow % blockDim.x];
    const long long wide = (long long)(INT_MAX - 5) + (long long)t;
    __syncthreads();
    out[i * slots] = from_below;
    out[i * slots + 1] = from_narrow;
    out[i * slots + 2] = (int)(wide % 1000);
    out[i * slots + 3] = (int)((unsigned)i * 2654435761u >> 7);
}

// Floats in a fixed order: a tree of sums, the same on both paths bit for bit.
__global__ void float_tree(const int* in, int* out, int n) {
    __shared__ float s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    float x = (float)in[i % n] * 0.37f + 0.1f;
    s[t] = x;
    __syncthreads();
    for (int step = 1; step < (int)blockDim.x; step *= 2) {
        if (t % (2 * step) == 0 && t + step < (int)blockDim.x) s[t] += s[t + step] * 0.5f;
        __syncthreads();
    }
    x = x / (s[0] + 1000.0f);
    out[i * slots] = __float_as_int(x);
}

// Scalars of every width kept across a barrier: each must come back as it went.
__global__ void kept_widths(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    bool flag = in[i % n] > 0;
    char c = (char)(in[i % n] * 3);
    unsigned short us = (unsigned short)(in[i % n] * 1000 + 70000);
    long long wide = (long long)in[i % n] * 3000000000LL;
    double d = (double)in[i % n] / 7.0;
    float f = (float)in[(i + 1) % n] / 3.0f;
    s[t] = (int)flag;
    __syncthreads();
    out[i * slots] = (int)flag + (int)c * 2 + (int)us * 5 + s[(t + 1) % blockDim.x];
    out[i * slots + 1] = (int)(wide >> 7) ^ (int)wide;
    out[i * slots + 2] = __float_as_int((float)d);
    out[i * slots + 3] = __float_as_int(f * 1.5f);
}

// A constant local from the thread's index bounding a loop with a barrier.
__global__ void const_bound_from_thread(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const int rounds = t % 2 + 1;
    s[t] = in[i % n];
    for (int r = 0; r < rounds; ++r) {
        __syncthreads();
        s[t] += r;
    }
    out[i * slots] = s[t];
}

// Loops with barriers inside uniform loops, the inner counter shadowing the outer, a step with a
// comma, and a thread that leaves inside a uniform if that holds a barrier.
__global__ void nested_uniform_loops(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int acc = in[i % n];
    int width = 1;
    for (int k = 0; k < 2; ++k, width *= 2) {
        for (int k = 0; k < 3; ++k) {
            s[t] = acc + k;
            __syncthreads();
            acc += s[(t + width) % blockDim.x];
            __syncthreads();
        }
        out[i * slots + k] = acc;
    }
    if (n > 10) {
        if (t == 3) return;
        s[t] = acc;
        __syncthreads();
        acc -= s[(t + 5) % blockDim.x];
    }
    __syncthreads();
    out[i * slots + 2] = acc;
}

// A warp-shuffle sum of a kept value, in whole and partial warps.
__global__ void shuffle_kept(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n];
    s[t] = v;
    __syncthreads();
    v += s[(t + 1) % blockDim.x];
    for (int off = 16; off > 0; off /= 2) v += __shfl_down_sync(0xffffffffu, v, off);
    out[i * slots] = v;
}

// Grid-stride walks: a bound the body lowers, an unsigned size_t index, a return before the
// walk, two walks one after the other, and a counter named as a kept local before it.
__global__ void walk_lowered_bound(const int* in, int* out, int n) {
    const int me = blockIdx.x * blockDim.x + threadIdx.x;
    int lim = n;
    int acc = 0;
    for (int i = me; i < lim; i += blockDim.x * gridDim.x) {
        acc += in[i];
        if (in[i] > 90) lim = i;
    }
    out[me * slots] = acc;
    out[me * slots + 1] = lim;
}

__global__ void walk_size_t(const int* in, int* out, int n) {
    const size_t me = blockIdx.x * blockDim.x + threadIdx.x;
    int acc = 7;
    for (size_t i = me; i < (size_t)n; i += (size_t)blockDim.x * gridDim.x) acc = acc * 5 + in[i];
    out[me * slots] = acc;
}

__global__ void walk_after_return(const int* in, int* out, int n) {
    const int me = blockIdx.x * blockDim.x + threadIdx.x;
    if (me % 3 == 1) return;
    int acc = 0;
    for (int i = me; i < n; i += blockDim.x * gridDim.x) acc -= in[i];
    out[me * slots] = acc;
}

__global__ void walk_twice(const int* in, int* out, int n) {
    const int me = blockIdx.x * blockDim.x + threadIdx.x;
    const int stride = blockDim.x * gridDim.x;
    int acc = 0;
    for (int i = me; i < n; i += stride) acc += in[i];
    for (int i = me; i < n; i += stride) acc = acc * 3 - in[(i + 1) % n];
    out[me * slots] = acc;
}

__global__ void walk_shadows_kept(const int* in, int* out, int n) {
    const int me = blockIdx.x * blockDim.x + threadIdx.x;
    int i = me * 2;
    for (int i = me; i < n; i += blockDim.x * gridDim.x) out[i * slots + 1] = in[i] + me;
    out[me * slots] = i;
}

// A recursive helper, called where no barrier is near: refused all the same.
__device__ int depth_of(int x) { return x <= 1 ? 0 : 1 + depth_of(x / 2); }
__global__ void calls_recursive(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = depth_of(in[i % n] + 200);
    __syncthreads();
    out[i * slots] = s[(t + 1) % blockDim.x];
}

// A declaration with one uniform and one per-thread declarator; the uniform one bounds a loop.
__global__ void mixed_declaration(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int rounds = n % 3 + 1, v = in[i % n];
    for (int r = 0; r < rounds; ++r) {
        s[t] = v;
        __syncthreads();
        v += s[(t + r) % blockDim.x];
        __syncthreads();
    }
    out[i * slots] = v;
}

// Sizes and indices through macros, in a loop header and in the body.
__global__ void macro_indices(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const unsigned b = blockIdx.x;
    s[LINEAR_TID] = in[(b * BLOCK_SIZE + LINEAR_TID) % n];
    __syncthreads();
    for (unsigned w = 1; w < BLOCK_SIZE; w *= 2) {
        const int mine = s[LINEAR_TID], other = s[(LINEAR_TID + w) % BLOCK_SIZE];
        __syncthreads();
        s[LINEAR_TID] = mine + other;
        __syncthreads();
    }
    out[(b * BLOCK_SIZE + LINEAR_TID) * slots] = s[LINEAR_TID];
}

// A loop's step that a macro spells as an assignment of a per-thread value, and a bound that a
// macro computes from uniform sizes: the first stays on fibers, the second need not.
#define ADVANCE(k, by) k = k + (by)
#define HALF_BLOCK (blockDim.x * blockDim.y / 2)
__global__ void macro_assignment_step(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = in[i % n];
    for (int k = 0; k < 4; ADVANCE(k, 1 + (t & 1))) {
        __syncthreads();
        s[t] += k;
        __syncthreads();
    }
    out[i * slots] = s[t];
}
__global__ void macro_uniform_bound(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = in[i % n];
    for (unsigned k = 0; k < HALF_BLOCK; k += 8) {
        const int other = s[(t + k) % blockDim.x] & 7;
        __syncthreads();
        s[t] += other;
        __syncthreads();
    }
    out[i * slots] = s[t];
}

// A loop left by a uniform break at its end, and a counter read after the loop.
__global__ void forever_with_break(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n];
    int k;
    for (k = 0;; ++k) {
        s[t] = v;
        __syncthreads();
        v = v * 2 - s[(t + k) % blockDim.x];
        __syncthreads();
        if (k >= n % 5) break;
    }
    out[i * slots] = v;
    out[i * slots + 1] = k;
}

// Locals of the body of a uniform if with barriers, kept across them; shared memory declared in
// a loop's body.
__global__ void kept_in_uniform_if(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    if (n % 2 == 0 || n > 40) {
        __shared__ int s[1024];
        int v = in[i % n] * 2;
        s[t] = v;
        __syncthreads();
        v -= s[blockDim.x - 1 - t];
        __syncthreads();
        out[i * slots] = v;
    } else {
        out[i * slots] = -1;
    }
    for (int r = 0; r < 2; ++r) {
        __shared__ int row[1024];
        row[t] = r + t;
        __syncthreads();
        out[i * slots + 1 + r] = row[(t + 1) % blockDim.x];
        __syncthreads();
    }
}

// A recomputed local whose name an inner sequence's constant shadows, in a template kernel.
template <int K>
__global__ void templated_shadow(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    const int j = t + K;
    s[t] = in[i % n];
    __syncthreads();
    if (n > 0) {
        const int t = 5;
        __syncthreads();
        out[i * slots] = j + t + s[(j + 1) % blockDim.x];
    }
}

// Kept locals written in a later region only through a cast to a reference or a reference
// member of an aggregate: the write must reach the next region.
__global__ void kept_written_indirectly(const int* in, int* out, int n) {
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    int v = in[i % n];
    int w = in[(i + 1) % n];
    __syncthreads();
    static_cast<int&>(v) += t;
    ref_box box{w};
    box.r *= 3;
    __syncthreads();
    out[i * slots] = v;
    out[i * slots + 1] = w;
}

// Grid-stride walks from below zero (the start's unsigned arithmetic wraps to a negative
// index), and with a step the body changes.
__global__ void walk_from_below_zero(const int* in, int* out, int n) {
    const int me = blockIdx.x * blockDim.x + threadIdx.x;
    int acc = 0;
    for (int i = blockIdx.x * blockDim.x - 3 + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        if (i >= 0) acc += in[i] * (i + 5);
    out[me * slots] = acc;
}

__global__ void walk_step_changes(const int* in, int* out, int n) {
    const int me = blockIdx.x * blockDim.x + threadIdx.x;
    int stride = blockDim.x * gridDim.x;
    int acc = 0;
    for (int i = me; i < n; i += stride) {
        acc = acc * 7 + in[i];
        if (in[i] > 80) stride += 1;
    }
    out[me * slots] = acc;
    out[me * slots + 1] = stride;
}

// A virtual call whose override waits at a barrier, reached through a helper.
struct shape_base {
    __device__ virtual int at(int*, int x) const { return x; }
};
struct shape_waits : shape_base {
    __device__ int at(int* s, int x) const override {
        s[x] = x * 3;
        __syncthreads();
        return s[(x + 1) % blockDim.x];
    }
};
__device__ int call_at(const shape_base& b, int* s, int x) { return b.at(s, x); }
__global__ void virtual_barrier(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = in[i % n];
    __syncthreads();
    shape_waits w;
    const shape_base& b = w;
    out[i * slots] = call_at(b, s, t);
}

// A scope guard whose destructor waits at a barrier: no call of it stands in the kernel.
struct sync_on_exit {
    int* s;
    int x;
    __device__ ~sync_on_exit() {
        __syncthreads();
        s[x] += 1;
    }
};
__global__ void barrier_in_destructor(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = in[i % n];
    __syncthreads();
    {
        sync_on_exit guard{s, (int)((t + 1) % blockDim.x)};
        s[t] *= 2;
    }
    __syncthreads();
    out[i * slots] = s[t];
}

// A loop counter with barriers that one thread changes, directly and through a callee.
__global__ void counter_written_by_thread(const int* in, int* out, int n) {
    __shared__ int s[1024];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    s[t] = in[i % n];
    for (int k = 0; k < 4; ++k) {
        __syncthreads();
        s[t] += k;
        if (t == 1) ++k;
        __syncthreads();
    }
    for (int k = 0; k < 3; ++k) {
        __syncthreads();
        bump(k, t % 2);
        s[t] -= 1;
    }
    out[i * slots] = s[t];
}

// A thread that waits, without a barrier, for a later thread of its block: through an atomic in
// a loop's condition (its own or a helper's), in a helper's do loop, and by a break under a test
// with a sleep. A region
// runs each thread's pass to its end, so these must stay on the fibers.
__device__ void wait_for(int* flag) {
    int seen;
    do {
        seen = atomicOr(flag, 0);
    } while (seen == 0);
}
__global__ void waits_in_condition(const int* in, int* out, int n) {
    __shared__ int flag;
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    if (t == 0) flag = 0;
    __syncthreads();
    if (t == 0 && blockDim.x > 1)
        while (atomicAdd(&flag, 0) == 0) {
        }
    out[i * slots] = in[i % n] + flag;
    if (t == (int)blockDim.x - 1) atomicExch(&flag, 1 + in[0] % 2);
}
__global__ void waits_in_helper(const int* in, int* out, int n) {
    __shared__ int flag;
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    if (t == 0) flag = 0;
    __syncthreads();
    if (t == 0 && blockDim.x > 1) wait_for(&flag);
    out[i * slots] = in[i % n] + flag;
    if (t == (int)blockDim.x - 1) atomicExch(&flag, 3);
}
__device__ int peek(int* flag) { return atomicAdd(flag, 0); }
__global__ void waits_through_helper_condition(const int* in, int* out, int n) {
    __shared__ int flag;
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    if (t == 0) flag = 0;
    __syncthreads();
    if (t == 0 && blockDim.x > 1)
        while (peek(&flag) == 0) {
        }
    out[i * slots] = in[i % n] + flag;
    if (t == (int)blockDim.x - 1) atomicExch(&flag, 7);
}
__global__ void waits_by_break(const int* in, int* out, int n) {
    __shared__ int flag;
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t;
    if (t == 0) flag = 0;
    __syncthreads();
    if (t == 0 && blockDim.x > 1)
        for (;;) {
            if (atomicCAS(&flag, 5, 5) == 5) break;
            __nanosleep(10);
        }
    out[i * slots] = in[i % n] + flag;
    if (t == (int)blockDim.x - 1) atomicExch(&flag, 5);
}

// Parameters written in ways a scan for assignments misses: each thread's own copy on the fiber
// path, one for the block in region loops, so each must stay on fibers.
struct row_of {
    int v[4];
};
__global__ void parameter_array_written(row_of p, int* out) {
    const int t = threadIdx.x;
    int* w = p.v;
    w[t % 4] = t;
    __syncthreads();
    out[t] = p.v[t % 4] * 10 + p.v[(t + 1) % 4];
}
__global__ void parameter_element_written(row_of p, int* out) {
    const int t = threadIdx.x;
    p.v[t % 4] = t;
    __syncthreads();
    out[t] = p.v[t % 4] * 10 + p.v[(t + 1) % 4];
}
__global__ void parameter_through_binding(row_of p, int* out) {
    const int t = threadIdx.x;
    auto& [a] = p;
    a[t % 4] = t;
    __syncthreads();
    out[t] = p.v[t % 4] * 10 + p.v[(t + 1) % 4];
}
__global__ void parameter_through_range_for(row_of p, int* out) {
    const int t = threadIdx.x;
    for (int& x : p.v) x = x == -(t % 4) - 1 ? t : x;
    __syncthreads();
    out[t] = p.v[t % 4] * 10 + p.v[(t + 1) % 4];
}
__global__ void parameter_through_reference(row_of p, int* out) {
    const int t = threadIdx.x;
    int& r = p.v[t % 4];
    r = t;
    __syncthreads();
    out[t] = p.v[t % 4] * 10 + p.v[(t + 1) % 4];
}

enum class path { regions, fibers };
// The launch shapes a kernel can take: 1-D blocks (it indexes by threadIdx.x alone), any block,
// blocks of at most 16 x 16, or 1-D blocks of whole warps.
enum class fits { rows, any, tile, warps };

struct kernel_row {
    const char* name;
    void (*kernel)(const int*, int*, int);
    path expected;
    fits shapes = fits::rows;
};

const kernel_row kernels[] = {
    {"kept_across_branches", kept_across_branches, path::regions},
    {"kept_in_loops", kept_in_loops, path::regions},
    {"address_of_kept", address_of_kept, path::regions},
    {"address_outlives_region", address_outlives_region, path::regions},
    {"array_outlives_region", array_outlives_region, path::regions},
    {"initialised_array_kept", initialised_array_kept, path::fibers},
    {"address_to_callee", address_to_callee, path::regions},
    {"reference_kept", reference_kept, path::fibers},
    {"kept_by_reference", kept_by_reference, path::regions},
    {"bound_by_reference", bound_by_reference, path::fibers},
    {"bound_through_aggregate", bound_through_aggregate, path::fibers},
    {"bound_through_cast", bound_through_cast, path::fibers},
    {"parameter_through_cast", parameter_through_cast, path::fibers},
    {"shadowed_names", shadowed_names, path::regions},
    {"shared_pointers", shared_pointers, path::regions},
    {"shared_reference_kept", shared_reference_kept, path::fibers},
    {"with_lambda", with_lambda, path::fibers},
    {"struct_kept", struct_kept, path::regions},
    {"struct_of_kernel", struct_of_kernel, path::fibers},
    {"pointer_walks", pointer_walks, path::regions},
    {"bound_from_shared", bound_from_shared, path::fibers},
    {"bound_from_helper", bound_from_helper, path::fibers},
    {"bound_through_volatile", bound_through_volatile, path::fibers},
    {"bound_from_atomic", bound_from_atomic, path::fibers},
    {"bound_through_macro", bound_through_macro, path::fibers, fits::any},
    {"bound_set_in_branch", bound_set_in_branch, path::fibers},
    {"uniform_updates", uniform_updates, path::regions},
    {"early_returns", early_returns, path::regions},
    {"uniform_jumps", uniform_jumps, path::regions},
    {"thread_break", thread_break, path::fibers},
    {"thread_continue", thread_continue, path::fibers},
    {"walk_uneven_step", walk_uneven_step, path::regions},
    {"walk_writes_counter", walk_writes_counter, path::regions},
    {"walk_with_break", walk_with_break, path::regions},
    {"walk_counter_escapes", walk_counter_escapes, path::regions},
    {"walk_shared_counter", walk_shared_counter, path::regions},
    {"tile_2d", tile_2d, path::regions, fits::tile},
    {"block_3d", block_3d, path::regions, fits::any},
    {"wrapping_indices", wrapping_indices, path::regions},
    {"float_tree", float_tree, path::regions},
    {"kept_widths", kept_widths, path::regions},
    {"const_bound_from_thread", const_bound_from_thread, path::fibers},
    {"nested_uniform_loops", nested_uniform_loops, path::regions},
    {"shuffle_kept", shuffle_kept, path::regions, fits::warps},
    {"walk_lowered_bound", walk_lowered_bound, path::regions},
    {"walk_size_t", walk_size_t, path::regions},
    {"walk_after_return", walk_after_return, path::regions},
    {"walk_twice", walk_twice, path::regions},
    {"walk_shadows_kept", walk_shadows_kept, path::regions},
    {"calls_recursive", calls_recursive, path::fibers},
    {"mixed_declaration", mixed_declaration, path::fibers},
    {"macro_indices", macro_indices, path::regions, fits::any},
    {"forever_with_break", forever_with_break, path::regions},
    {"macro_assignment_step", macro_assignment_step, path::fibers},
    {"macro_uniform_bound", macro_uniform_bound, path::regions},
    {"kept_in_uniform_if", kept_in_uniform_if, path::regions},
    {"templated_shadow", templated_shadow<3>, path::regions},
    {"kept_written_indirectly", kept_written_indirectly, path::regions},
    {"walk_from_below_zero", walk_from_below_zero, path::regions},
    {"walk_step_changes", walk_step_changes, path::regions},
    {"virtual_barrier", virtual_barrier, path::fibers},
    {"barrier_in_destructor", barrier_in_destructor, path::fibers},
    {"counter_written_by_thread", counter_written_by_thread, path::fibers},
    {"waits_in_condition", waits_in_condition, path::fibers},
    {"waits_in_helper", waits_in_helper, path::fibers},
    {"waits_by_break", waits_by_break, path::fibers},
    {"waits_through_helper_condition", waits_through_helper_condition, path::fibers},
};

// Launch shapes: whole and partial blocks, 2-D and 3-D blocks (kernels that index by
// threadIdx.x alone see each row as its own threads), one thread.
struct shape_row {
    dim3 grid, block;
    int n;
};
const shape_row shapes[] = {
    {dim3(3), dim3(64), 192},     {dim3(2), dim3(100), 173}, {dim3(4), dim3(37), 50},
    {dim3(1), dim3(1), 3},        {dim3(2), dim3(256), 300}, {dim3(3), dim3(16, 4), 90},
    {dim3(2), dim3(4, 3, 2), 31},
};

std::vector<int> inputs(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = (int)(mix(0x5eedu + (std::uint32_t)i) % 201) - 100;
    return v;
}

// The kernel's output and the launch's status, on one path.
std::vector<int> run(const kernel_row& k, const shape_row& sh) {
    const std::vector<int> in = inputs(sh.n);
    // Slots for every launched thread, and for every index a walk visits.
    const int threads = (int)(sh.grid.x * sh.block.x * sh.block.y * sh.block.z);
    const int size = std::max(threads, sh.n) * slots;
    device_vector<int> din(in), dout(size);
    EXPECT_EQ(cudaMemset(dout.get(), 0x5a, sizeof(int) * size), cudaSuccess);
    orvcuda::launch(k.kernel, sh.grid, sh.block, (const int*)din.get(), dout.get(), sh.n);
    const int status = (int)cudaDeviceSynchronize();
    std::vector<int> got = dout.download();
    got.push_back(status);
    return got;
}

}  // namespace

TEST(RegionDifferential, EachKernelTakesThePathItsAnalysisAllows) {
    for (const kernel_row& k : kernels)
        EXPECT_EQ(orvcuda::cpurt::detail::is_region_kernel((const void*)k.kernel),
                  k.expected == path::regions && compiled())
            << k.name;
}

TEST(RegionDifferential, KernelsThatWriteAParameterStayOnFibers) {
    struct row {
        const char* name;
        void (*kernel)(row_of, int*);
    } rows[] = {
        {"parameter_array_written", parameter_array_written},
        {"parameter_element_written", parameter_element_written},
        {"parameter_through_binding", parameter_through_binding},
        {"parameter_through_range_for", parameter_through_range_for},
        {"parameter_through_reference", parameter_through_reference},
    };
    for (const row& r : rows) {
        EXPECT_FALSE(orvcuda::cpurt::detail::is_region_kernel((const void*)r.kernel)) << r.name;
        const auto got = both_paths([&] {
            device_vector<int> o(64);
            orvcuda::launch(r.kernel, dim3(1), dim3(64), row_of{{-1, -2, -3, -4}}, o.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << r.name;
            return o.download();
        });
        EXPECT_EQ(got.first, got.second) << r.name;
        // Each thread sees its own write and the rest of the parameter as launched.
        for (int t = 0; t < 64; ++t)
            EXPECT_EQ(got.second[t], t * 10 - (t + 1) % 4 - 1) << r.name << ", thread " << t;
    }
}

TEST(RegionDifferential, EveryKernelGivesTheFiberPathsBits) {
    for (const kernel_row& k : kernels)
        for (const shape_row& sh : shapes) {
            const bool flat = sh.block.y * sh.block.z == 1;
            if ((k.shapes == fits::rows && !flat) ||
                (k.shapes == fits::tile && (sh.block.x > 16 || sh.block.y > 16)) ||
                (k.shapes == fits::warps && (!flat || sh.block.x % 32 != 0)))
                continue;
            const auto got = both_paths([&] { return run(k, sh); });
            EXPECT_EQ(got.first.back(), (int)cudaSuccess) << k.name;
            EXPECT_EQ(got.first, got.second)
                << k.name << " on " << sh.grid.x << " blocks of " << sh.block.x << "x" << sh.block.y
                << "x" << sh.block.z << ", n " << sh.n;
        }
}
