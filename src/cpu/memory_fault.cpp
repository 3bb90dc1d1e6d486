// CPU executor: a memory fault (SIGSEGV, SIGBUS) in a GPU thread stops its grid as an illegal
// address stops a GPU's (cudaErrorIllegalAddress), and a fault in a thread's stack guard as a
// stack overflow (cudaErrorLaunchOutOfResources), with one line that says what the address is;
// the faulting thread is dropped with its stack, as a failed assert drops one, and the program
// goes on. A fault anywhere else goes to the handler that was there before.
//
// The handler runs on a per-thread alternate stack (an overflowed stack has no room for it) and
// never returns into the faulting thread: it switches to the worker's own context. It takes no
// lock it could wait on: the registry's mutex and the record of freed allocations are only tried.
#include "memory_fault.hpp"
#include "state.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVCU_SANITIZER_SIGNALS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVCU_SANITIZER_SIGNALS 1
#endif
#endif

namespace orvcuda {
namespace cpurt {

namespace internal {
namespace {
// The allocations freed last, so that a fault in one can name it.
struct freed_allocation {
    std::uintptr_t base;
    std::size_t size;
    memory_kind kind;
    const void* site;
};
constexpr unsigned freed_kept = 256;  // as many as the check mode keeps out of use
freed_allocation freed[freed_kept];
unsigned freed_count = 0;
std::atomic_flag freed_lock = ATOMIC_FLAG_INIT;

// Tries a lock a bounded number of times: the holder may be the very thread that faulted.
template <class TryLock>
bool try_for_a_while(TryLock try_lock) {
    for (int i = 0; i < 1000; ++i) {
        if (try_lock()) return true;
        sched_yield();
    }
    return false;
}
template <class TryLock>
void wait_until_taken(TryLock try_lock) {
    while (!try_lock()) sched_yield();
}
}  // namespace

void note_freed(const void* p, std::size_t size, memory_kind kind, const void* site) {
    while (freed_lock.test_and_set(std::memory_order_acquire)) sched_yield();
    freed[freed_count++ % freed_kept] = {reinterpret_cast<std::uintptr_t>(p), size, kind, site};
    freed_lock.clear(std::memory_order_release);
}

const void* freed_site(const void* p) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const void* site = nullptr;
    while (freed_lock.test_and_set(std::memory_order_acquire)) sched_yield();
    const unsigned kept = freed_count < freed_kept ? freed_count : freed_kept;
    for (unsigned k = 1; k <= kept; ++k) {  // the most recent first
        const freed_allocation& f = freed[(freed_count - k) % freed_kept];
        if (a >= f.base && a - f.base < f.size) {
            site = f.site;
            break;
        }
    }
    freed_lock.clear(std::memory_order_release);
    return site;
}

namespace {
// Addresses this low are a null pointer with an offset (Linux maps nothing below 64 KiB).
constexpr std::uintptr_t near_null = 64 * 1024;
// An address this far past an allocation's end is not read as an overrun of it.
constexpr std::uintptr_t overrun_reach = std::uintptr_t(1) << 30;

const char* kind_name(memory_kind k) {
    return k == memory_kind::device ? "device" : k == memory_kind::managed ? "managed" : "host";
}
}  // namespace

address_kind describe_address(std::uintptr_t a, char* out, std::size_t n, bool end_inside,
                              bool may_wait) {
    if (a < near_null) {
        std::snprintf(out, n, "an illegal address %#lx (null, or near it)", (unsigned long)a);
        return address_kind::null;
    }
    registry& r = reg();
    bool inside = false, past = false;
    allocation below{};
    std::uintptr_t below_base = 0;
    if (may_wait ? (r.mutex.lock(), true) : try_for_a_while([&] { return r.mutex.try_lock(); })) {
        auto it = r.live.upper_bound(a);
        if (it != r.live.begin()) {
            --it;
            below_base = it->first;
            below = it->second;
            const std::uintptr_t end = it->first + it->second.size;
            inside = a < end || (end_inside && a == end);
            past = !inside && a - end < overrun_reach;
        }
        r.mutex.unlock();
    }
    if (inside) {
        std::snprintf(out, n,
                      "an illegal address %#lx (%zu bytes into the live %zu-byte %s "
                      "allocation at %#lx)",
                      (unsigned long)a, (std::size_t)(a - below_base), below.size,
                      kind_name(below.kind), (unsigned long)below_base);
        return address_kind::live;
    }
    const auto take_freed = [] { return !freed_lock.test_and_set(std::memory_order_acquire); };
    if (may_wait ? (wait_until_taken(take_freed), true) : try_for_a_while(take_freed)) {
        bool found = false;
        freed_allocation f{};
        const unsigned kept = freed_count < freed_kept ? freed_count : freed_kept;
        for (unsigned k = 1; k <= kept && !found; ++k) {  // the most recent first
            f = freed[(freed_count - k) % freed_kept];
            found = a >= f.base && a - f.base < f.size;
        }
        freed_lock.clear(std::memory_order_release);
        if (found) {
            std::snprintf(out, n,
                          "an illegal address %#lx (%zu bytes into the freed %zu-byte %s "
                          "allocation at %#lx)",
                          (unsigned long)a, (std::size_t)(a - f.base), f.size, kind_name(f.kind),
                          (unsigned long)f.base);
            return address_kind::freed;
        }
    }
    if (past) {
        std::snprintf(out, n,
                      "an illegal address %#lx (%zu bytes past the end of the %zu-byte %s "
                      "allocation at %#lx)",
                      (unsigned long)a, (std::size_t)(a - below_base - below.size), below.size,
                      kind_name(below.kind), (unsigned long)below_base);
        return address_kind::past_end;
    }
    std::snprintf(out, n, "an illegal address %#lx (host memory, in no device allocation)",
                  (unsigned long)a);
    return address_kind::host;
}
}  // namespace internal

namespace detail {

#if !defined(ORVCU_SANITIZER_SIGNALS)
namespace {
using internal::memory_kind;

struct sigaction previous_segv, previous_bus;

// What `a` is, for the line; the code the grid stops with.
cudaError_t describe(std::uintptr_t a, std::uintptr_t sp, const thread_stack& st, char* out,
                     std::size_t n) {
    if ((a >= st.guard && a < st.base) || (sp >= st.guard && sp < st.base)) {
        std::snprintf(out, n,
                      "a stack overflow (address %#lx, below the thread's %zu-byte stack: raise "
                      "cudaLimitStackSize or ROZIZADE3_CPU_STACK)",
                      (unsigned long)a, st.size);
        return cudaErrorLaunchOutOfResources;
    }
    internal::describe_address(a, out, n, false, false);
    return cudaErrorIllegalAddress;
}

// A fault outside a GPU thread: what would have happened without this handler.
void pass_on(int sig, siginfo_t* info, void* context) {
    const struct sigaction& prev = sig == SIGSEGV ? previous_segv : previous_bus;
    if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
        prev.sa_sigaction(sig, info, context);
        return;
    }
    if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler != SIG_DFL &&
        prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    // The default action: back in place, the faulting instruction faults again under it; a
    // signal that was sent (kill, raise) is sent again, and arrives once this handler returns.
    sigaction(sig, &prev, nullptr);
    if (info->si_code <= 0) raise(sig);
}

void on_fault(int sig, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    const auto sp = (std::uintptr_t)uc->uc_mcontext.gregs[REG_RSP];
    thread_stack st{};
    // Only a fault on a GPU thread's own stack (or its guard) can be dropped with it; the
    // scheduler's bookkeeping between threads, and anything else, faults as it would.
    if (info->si_code <= 0 || !gpu_thread_stack(&st) || sp < st.guard || sp >= st.top) {
        pass_on(sig, info, context);
        return;
    }
    char what[240];
    const cudaError_t code =
        describe(reinterpret_cast<std::uintptr_t>(info->si_addr), sp, st, what, sizeof what);
    // A region that did not store threadIdx: threadIdx is stale, so nothing is printed here and
    // the block runs again on the fiber path, which names the thread.
    const bool quiet = orvcu_quiet_region != 0;
    orvcu_quiet_region = 0;
    if (!quiet) print_gpu_thread_line(what);
    // This handler never returns: the thread's signal mask goes back to what it was before.
    pthread_sigmask(SIG_SETMASK, &uc->uc_sigmask, nullptr);
    if (quiet) drop_quiet_region(code, what);
    drop_gpu_thread(code);
}

void install_handler() {
    struct sigaction sa = {};
    sa.sa_sigaction = &on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // The previous actions are read before ours is in place, so that a fault never finds them
    // half written.
    sigaction(SIGSEGV, nullptr, &previous_segv);
    sigaction(SIGBUS, nullptr, &previous_bus);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
}

// The calling thread's alternate signal stack, with a guard page, unless it has one already.
struct alternate_stack {
    static constexpr std::size_t bytes = 64 * 1024;
    void* map = nullptr;
    std::size_t page = 0;
    alternate_stack() {
        stack_t old = {};
        if (sigaltstack(nullptr, &old) != 0 || (old.ss_flags & SS_DISABLE) == 0) return;
        page = (std::size_t)sysconf(_SC_PAGESIZE);
        void* p = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;  // faults are still handled, but not an overflow
        stack_t st = {};
        st.ss_sp = static_cast<char*>(p) + page;
        st.ss_size = bytes;
        if (mprotect(p, page, PROT_NONE) != 0 || sigaltstack(&st, nullptr) != 0) {
            munmap(p, bytes + page);
            return;
        }
        map = p;
    }
    ~alternate_stack() {
        if (map == nullptr) return;
        stack_t st = {};
        st.ss_flags = SS_DISABLE;
        if (sigaltstack(&st, nullptr) == 0) munmap(map, bytes + page);
    }
    alternate_stack(const alternate_stack&) = delete;
    alternate_stack& operator=(const alternate_stack&) = delete;
};
}  // namespace

void prepare_fault_handling() {
    thread_local bool ready = false;
    if (ready) return;
    ready = true;
    static std::once_flag installed;
    std::call_once(installed, install_handler);
    thread_local alternate_stack alternate;
    (void)alternate;
}
#else
void prepare_fault_handling() {}
#endif

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
