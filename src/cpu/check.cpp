// CPU runtime, the check mode (ROZIZADE3_CPU_CHECK=1): what a GPU (or its memory checker)
// would find and a CPU would let pass.
//
// A checked allocation is a mapping of its own, ending in an inaccessible guard page: the
// allocation sits as close to the guard as its 256-byte alignment lets it, with 64 to 319 bytes
// of red zone after it and at least 256 before it. The red zones hold a pattern, compared after
// every grid (the 256 bytes before the base, and all after the end); an access further out
// after the end faults in the guard. A freed one loses its pages and every access (any access
// faults, and the fault names the freed allocation), and its addresses stay out of use until
// `quarantine_kept` later frees.
#include "state.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orvcuda {
namespace cpurt {

namespace detail {

std::atomic<int> check_state{-1};

int read_check_mode() {
    static const int mode = [] {
        const char* s = std::getenv("ROZIZADE3_CPU_CHECK");
        if (s == nullptr || std::strcmp(s, "0") == 0) return 0;
        if (std::strcmp(s, "1") == 0) return 1;
        std::printf("rozizade3: ROZIZADE3_CPU_CHECK=\"%s\" is not 0 or 1; the check mode is off\n",
                    s);
        std::fflush(stdout);
        return 0;
    }();
    int unread = -1;
    check_state.compare_exchange_strong(unread, mode, std::memory_order_relaxed);
    return check_state.load(std::memory_order_relaxed);
}

void set_check_mode(bool on) {
    read_check_mode();  // the variable's word on a malformed value is said once, here too
    check_state.store(on ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace detail

namespace internal {
namespace {

constexpr std::size_t front_zone = 256;
constexpr std::size_t back_zone = 64;  // at least
constexpr unsigned char zone_pattern = 0xCB;
constexpr std::size_t quarantine_kept = 256;

std::size_t page_bytes() {
    static const std::size_t p = (std::size_t)sysconf(_SC_PAGESIZE);
    return p;
}

// Freed checked allocations, oldest first: mapping base and bytes. Under the registry's mutex.
struct held_mapping {
    void* base;
    std::size_t bytes;
};
std::deque<held_mapping>& quarantine() {
    static auto* q = new std::deque<held_mapping>;  // never destroyed: frees may come at exit
    return *q;
}

// The common case, fast: whole words compared with the pattern, differences gathered.
bool zone_intact(const unsigned char* z, std::size_t n) {
    constexpr std::uint64_t word = 0x0101010101010101ull * zone_pattern;
    std::uint64_t diff = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, z + i, 8);
        diff |= v ^ word;
    }
    for (; i < n; ++i) diff |= (std::uint64_t)(z[i] ^ zone_pattern);
    return diff == 0;
}

thread_local const void* current_site = nullptr;

// "; allocated in <function>" for a line, or nothing.
std::string made_in(const void* site) {
    if (site == nullptr) return {};
    const std::string f = function_around(site);
    return f.empty() ? std::string() : "; allocated in " + f;
}

}  // namespace

allocation_site_scope::allocation_site_scope(const void* caller) {
    if (!detail::check_mode() || current_site != nullptr) return;
    current_site = caller;
    set = true;
}

allocation_site_scope::~allocation_site_scope() {
    if (set) current_site = nullptr;
}

const void* allocation_site() { return current_site; }

void* allocate_checked(std::size_t rounded, allocation* a) {
    const std::size_t page = page_bytes();
    if (rounded > ~std::size_t(0) - front_zone - back_zone - 2 * page) return nullptr;
    const std::size_t bytes = (front_zone + rounded + back_zone + page - 1) / page * page;
    void* m =
        mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    auto* const start = static_cast<unsigned char*>(m);
    if (mprotect(start + bytes, page, PROT_NONE) != 0) {
        munmap(m, bytes + page);
        return nullptr;
    }
    // As near the guard as the alignment lets it be: the zone after it stays short.
    const auto top = reinterpret_cast<std::uintptr_t>(start + bytes) - back_zone - a->size;
    auto* const base = reinterpret_cast<unsigned char*>(top & ~std::uintptr_t(front_zone - 1));
    std::memset(start, zone_pattern, (std::size_t)(base - start));
    std::memset(base + a->size, zone_pattern, (std::size_t)(start + bytes - base - a->size));
    a->front = (std::size_t)(base - start);
    a->site = allocation_site();
    a->mapped = bytes + page;
    return base;
}

void free_checked(void* p, const allocation& a) {
    void* m = static_cast<unsigned char*>(p) - a.front;
    // The pages go (nothing of the old contents can be read back), the addresses stay.
    if (mmap(m, a.mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1,
             0) == MAP_FAILED) {
        munmap(m, a.mapped);
        return;
    }
    std::deque<held_mapping>& q = quarantine();
    q.push_back({m, a.mapped});
    while (q.size() > quarantine_kept) {
        munmap(q.front().base, q.front().bytes);
        q.pop_front();
    }
}

}  // namespace internal

namespace detail {

using namespace internal;

bool pointer_argument_ok(const void* func, unsigned position, const void* p) {
    if (p == nullptr) return true;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    registry& r = reg();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (find_in(r.registered, p, 0) != r.registered.end()) return true;
    }
    char what[240];
    const address_kind kind = describe_address(a, what, sizeof what, true, true);
    if (kind == address_kind::live) return true;
    // Static storage: __device__, __constant__ and __managed__ variables are globals here, and
    // their addresses (cudaGetSymbolAddress) are the kernel's to use.
    Dl_info info{};
    if (kind == address_kind::host && dladdr(p, &info) != 0) return true;
    const char* name = kernel_name(func);
    const std::string made = kind == address_kind::freed ? made_in(freed_site(p)) : std::string();
    std::printf("rozizade3: argument %u of kernel %s is %s: the grid does not run%s\n", position,
                name != nullptr ? name : "(unnamed)", what, made.c_str());
    std::fflush(stdout);
    return false;
}

void check_red_zones(const void* func) {
    registry& r = reg();
    bool damaged = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& e : r.live) {
            const allocation& al = e.second;
            if (al.mapped == 0) continue;
            auto* base = reinterpret_cast<unsigned char*>(e.first);
            // The zone before is the 256 bytes below the base; the one after runs to the guard.
            unsigned char* const zones[2] = {base - front_zone, base + al.size};
            const std::size_t sizes[2] = {front_zone,
                                          al.mapped - page_bytes() - al.front - al.size};
            for (int z = 0; z < 2; ++z) {
                if (zone_intact(zones[z], sizes[z])) continue;
                std::size_t first = sizes[z], last = 0;
                for (std::size_t i = 0; i < sizes[z]; ++i)
                    if (zones[z][i] != zone_pattern) {
                        if (first == sizes[z]) first = i;
                        last = i;
                    }
                if (first == sizes[z]) continue;
                damaged = true;
                const char* name = kernel_name(func);
                char where[96];
                if (z == 0)
                    std::snprintf(where, sizeof where, "%zu to %zu bytes before the start",
                                  front_zone - last, front_zone - first);
                else
                    std::snprintf(where, sizeof where, "%zu to %zu bytes past the end", first,
                                  last);
                const std::string made = made_in(al.site);
                std::printf(
                    "rozizade3: an overrun: %s of the %zu-byte %s allocation at %#lx changed "
                    "during kernel %s%s\n",
                    where, al.size,
                    al.kind == memory_kind::device    ? "device"
                    : al.kind == memory_kind::managed ? "managed"
                                                      : "host",
                    (unsigned long)e.first, name != nullptr ? name : "(unnamed)", made.c_str());
                std::memset(zones[z], zone_pattern, sizes[z]);
            }
        }
    }
    if (damaged) {
        std::fflush(stdout);
        grid_failed(cudaErrorIllegalAddress);
    }
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
