// cpu backend: how many bytes of thread-locals the program has, for the atomics that need no
// lock on a thread's own __shared__ memory (see atomics.hpp).
#include <orvcu_platform.hpp>

#include <link.h>

namespace orvcuda {
namespace cpurt {
namespace detail {

namespace {
// The first object dl_iterate_phdr reports is the program itself: its thread-local segment,
// rounded up to its alignment, is the block just below the thread pointer.
std::uintptr_t measure_program_tls() {
    std::uintptr_t bytes = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) -> int {
            for (int k = 0; k < info->dlpi_phnum; ++k) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[k];
                if (ph.p_type != PT_TLS) continue;
                const std::uintptr_t align = ph.p_align > 1 ? ph.p_align : 1;
                *static_cast<std::uintptr_t*>(out) = (ph.p_memsz + align - 1) / align * align;
            }
            return 1;  // the program only
        },
        &bytes);
    return bytes;
}
}  // namespace

std::uintptr_t program_tls_bytes = measure_program_tls();

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
