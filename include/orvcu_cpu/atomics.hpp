// cpu backend: CUDA's atomic functions and memory fences.
//
// Each is one atomic read-modify-write on the addressed word (device or host memory alike),
// returning the old value, with the relaxed ordering a GPU atomic has. The compiler's __atomic
// builtins do the work, so ThreadSanitizer sees every one of them.
#pragma once

#if !defined(ORVCU_PLATFORM_INSIDE)
#error "include <orvcu_platform.hpp> (or <cuda_runtime.h>) instead of an orvcu_cpu header"
#endif

#include <cstdint>
#include <cstring>

// Atomics and fences counted per OS thread (fiber.cpp), and what run_grid does beyond a plain
// host launch (grid.hpp).
extern __thread unsigned orvcu_poll_ticks;
extern __thread int orvcu_grid_launch_mode;

namespace orvcuda {
namespace cpurt {
namespace detail {

// Bytes of the program's own thread-locals, which x86-64 lays out right below the thread
// pointer; 0 until known (every atomic is then a locked one). A block's __shared__ arrays are
// thread_locals of the worker that runs it, and a worker runs one GPU thread at a time and
// switches only at barriers and warp primitives: an atomic on its own thread-local memory
// needs no lock. (Another OS thread reaches a thread's thread-locals only through a pointer
// handed to it, which a kernel cannot be given for its device memory.)
extern std::uintptr_t program_tls_bytes;

inline bool own_thread_local(const void* p) {
    std::uintptr_t tp;
    __asm__("movq %%fs:0, %0" : "=r"(tp));  // the thread pointer points at itself
    return tp - reinterpret_cast<std::uintptr_t>(p) - 1 < program_tls_bytes;
}

// An atomic that leaves its word as it was (atomicAdd(p, 0), a failed atomicCAS, atomicOr(p, 0))
// is a read, and a loop of them, or of fences, polls memory another thread writes. At every
// poll_bound-th of them on an OS thread the calling thread lets the other threads of its block
// run, so that a wait for one of them makes progress, as on a GPU. An atomic that changes
// its word (a histogram's, a counter's) costs nothing more; a read costs a counter.
void poll_yield();
constexpr unsigned poll_bound = 1024;
inline void poll_tick() {
    if (__builtin_expect(++orvcu_poll_ticks >= poll_bound, 0)) poll_yield();
}
template <class T>
inline T read_if(bool unchanged, T old) {
    if (unchanged) poll_tick();
    return old;
}

// new = op(old) on a word, retried until no other thread changed it in between.
template <class T, class Op>
inline T atomic_update(T* address, Op op) {
    if (own_thread_local(address)) {
        const T old = *address, fresh = op(old);
        *address = fresh;
        return read_if(fresh == old, old);
    }
    T old = __atomic_load_n(address, __ATOMIC_RELAXED);
    T fresh = op(old);
    while (!__atomic_compare_exchange_n(address, &old, fresh, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
        fresh = op(old);
    return read_if(fresh == old, old);
}

// Floating types go through the integer word that holds their bits.
template <class F, class U, class Op>
inline F atomic_update_bits(F* address, Op op) {
    static_assert(sizeof(F) == sizeof(U), "same width");
    if (own_thread_local(address)) {  // a polling read stays a read, as below
        const F old = *address, fresh = op(old);
        *address = fresh;
        return read_if(std::memcmp(&fresh, &old, sizeof old) == 0, old);
    }
    U* word = reinterpret_cast<U*>(address);
    U old = __atomic_load_n(word, __ATOMIC_RELAXED);
    for (;;) {
        F f;
        std::memcpy(&f, &old, sizeof f);
        const F g = op(f);
        U fresh;
        std::memcpy(&fresh, &g, sizeof fresh);
        if (__atomic_compare_exchange_n(word, &old, fresh, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
            return read_if(fresh == old, f);
    }
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

// `unchanged` says, from val and old, that the word kept its value.
#define ORVCU_ATOMIC_FETCH(name, builtin, T, unchanged, plain)      \
    inline T name(T* address, T val) {                              \
        if (orvcuda::cpurt::detail::own_thread_local(address)) {    \
            const T old = *address;                                 \
            *address = plain;                                       \
            return orvcuda::cpurt::detail::read_if(unchanged, old); \
        }                                                           \
        const T old = builtin(address, val, __ATOMIC_RELAXED);      \
        return orvcuda::cpurt::detail::read_if(unchanged, old);     \
    }

// -- Add, subtract, exchange --
ORVCU_ATOMIC_FETCH(atomicAdd, __atomic_fetch_add, int, val == 0,
                   (int)((unsigned)old + (unsigned)val))
ORVCU_ATOMIC_FETCH(atomicAdd, __atomic_fetch_add, unsigned int, val == 0, old + val)
ORVCU_ATOMIC_FETCH(atomicAdd, __atomic_fetch_add, unsigned long long, val == 0, old + val)
ORVCU_ATOMIC_FETCH(atomicSub, __atomic_fetch_sub, int, val == 0,
                   (int)((unsigned)old - (unsigned)val))
ORVCU_ATOMIC_FETCH(atomicSub, __atomic_fetch_sub, unsigned int, val == 0, old - val)
ORVCU_ATOMIC_FETCH(atomicExch, __atomic_exchange_n, int, old == val, val)
ORVCU_ATOMIC_FETCH(atomicExch, __atomic_exchange_n, unsigned int, old == val, val)
ORVCU_ATOMIC_FETCH(atomicExch, __atomic_exchange_n, unsigned long long, old == val, val)

inline float atomicAdd(float* address, float val) {
    return orvcuda::cpurt::detail::atomic_update_bits<float, unsigned int>(
        address, [val](float old) { return old + val; });
}
inline double atomicAdd(double* address, double val) {
    return orvcuda::cpurt::detail::atomic_update_bits<double, unsigned long long>(
        address, [val](double old) { return old + val; });
}
inline float atomicExch(float* address, float val) {
    return orvcuda::cpurt::detail::atomic_update_bits<float, unsigned int>(
        address, [val](float) { return val; });
}

// -- Minimum and maximum --
#define ORVCU_ATOMIC_MINMAX(T)                                        \
    inline T atomicMin(T* address, T val) {                           \
        return orvcuda::cpurt::detail::atomic_update(                 \
            address, [val](T old) { return val < old ? val : old; }); \
    }                                                                 \
    inline T atomicMax(T* address, T val) {                           \
        return orvcuda::cpurt::detail::atomic_update(                 \
            address, [val](T old) { return val > old ? val : old; }); \
    }
ORVCU_ATOMIC_MINMAX(int)
ORVCU_ATOMIC_MINMAX(unsigned int)
ORVCU_ATOMIC_MINMAX(long long)
ORVCU_ATOMIC_MINMAX(unsigned long long)
#undef ORVCU_ATOMIC_MINMAX

// -- Wrapping increment and decrement --
// atomicInc: old >= val ? 0 : old + 1.  atomicDec: old == 0 or old > val ? val : old - 1.
inline unsigned int atomicInc(unsigned int* address, unsigned int val) {
    return orvcuda::cpurt::detail::atomic_update(
        address, [val](unsigned int old) { return old >= val ? 0u : old + 1u; });
}
inline unsigned int atomicDec(unsigned int* address, unsigned int val) {
    return orvcuda::cpurt::detail::atomic_update(
        address, [val](unsigned int old) { return old == 0u || old > val ? val : old - 1u; });
}

// -- Compare and swap: *address = old == compare ? val : old --
#define ORVCU_ATOMIC_CAS(T)                                                                \
    inline T atomicCAS(T* address, T compare, T val) {                                     \
        if (orvcuda::cpurt::detail::own_thread_local(address)) {                           \
            const T old = *address;                                                        \
            if (old == compare) *address = val;                                            \
            return orvcuda::cpurt::detail::read_if(old != compare || compare == val, old); \
        }                                                                                  \
        const bool ok = __atomic_compare_exchange_n(address, &compare, val, false,         \
                                                    __ATOMIC_RELAXED, __ATOMIC_RELAXED);   \
        /* the old value, whether or not it was replaced */                                \
        return orvcuda::cpurt::detail::read_if(!ok || compare == val, compare);            \
    }
ORVCU_ATOMIC_CAS(int)
ORVCU_ATOMIC_CAS(unsigned int)
ORVCU_ATOMIC_CAS(unsigned long long)
ORVCU_ATOMIC_CAS(unsigned short)
#undef ORVCU_ATOMIC_CAS

// -- Bitwise --
#define ORVCU_ATOMIC_BITS(T)                                                                 \
    ORVCU_ATOMIC_FETCH(atomicAnd, __atomic_fetch_and, T, (old & val) == old, (T)(old & val)) \
    ORVCU_ATOMIC_FETCH(atomicOr, __atomic_fetch_or, T, (old | val) == old, (T)(old | val))   \
    ORVCU_ATOMIC_FETCH(atomicXor, __atomic_fetch_xor, T, val == 0, (T)(old ^ val))
ORVCU_ATOMIC_BITS(int)
ORVCU_ATOMIC_BITS(unsigned int)
ORVCU_ATOMIC_BITS(unsigned long long)
#undef ORVCU_ATOMIC_BITS
#undef ORVCU_ATOMIC_FETCH

// -- Scoped forms: _block (the calling block) and _system (with the host and other devices) --
// Every atomic above is already atomic for the whole machine, so each scoped form is the plain
// one with the same overloads.
#define ORVCU_ATOMIC_SCOPED(name)                 \
    template <class... A>                         \
    inline decltype(auto) name##_block(A... a) {  \
        return name(a...);                        \
    }                                             \
    template <class... A>                         \
    inline decltype(auto) name##_system(A... a) { \
        return name(a...);                        \
    }
ORVCU_ATOMIC_SCOPED(atomicAdd)
ORVCU_ATOMIC_SCOPED(atomicSub)
ORVCU_ATOMIC_SCOPED(atomicExch)
ORVCU_ATOMIC_SCOPED(atomicMin)
ORVCU_ATOMIC_SCOPED(atomicMax)
ORVCU_ATOMIC_SCOPED(atomicInc)
ORVCU_ATOMIC_SCOPED(atomicDec)
ORVCU_ATOMIC_SCOPED(atomicCAS)
ORVCU_ATOMIC_SCOPED(atomicAnd)
ORVCU_ATOMIC_SCOPED(atomicOr)
ORVCU_ATOMIC_SCOPED(atomicXor)
#undef ORVCU_ATOMIC_SCOPED

// -- Fences: every scope is the whole machine here --
inline void __threadfence() {
    orvcuda::cpurt::detail::poll_tick();
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
inline void __threadfence_block() {
    orvcuda::cpurt::detail::poll_tick();
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
inline void __threadfence_system() {
    orvcuda::cpurt::detail::poll_tick();
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
