// CPU executor: device code that stops its grid — assert(), __trap(), and exceptions.
//
// assert() is the C library's macro, which calls __assert_fail(expr, file, line, function) when
// it fails. A kernel's assert must stop its grid as a GPU does, while the host's keeps the C
// library's behaviour, so the library defines __assert_fail itself: a program that links the
// library statically resolves its own calls here, ahead of the C library (whose internal calls
// keep its own), and this object is always linked with the executor, whose schedulers reference
// gpu_thread_threw below. Inside a GPU thread it prints the GPU's line and stops the block;
// elsewhere it hands over to the C library's __assert_fail (found with RTLD_NEXT), or, in a
// fully static program where there is none to find, prints the C library's line and aborts.
#include "memory_fault.hpp"
#include "state.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <dlfcn.h>
#include <errno.h>

namespace orvcuda {
namespace cpurt {
namespace detail {

// The library's own lines are fprintf's: device output muted for a block run again
// (printf below) leaves them be.
void print_gpu_thread_line(const char* what) {
    const char* name = running_kernel_name();
    std::fprintf(stdout, "rozizade3: %s in block: [%u,%u,%u], thread: [%u,%u,%u]%s%s\n", what,
                 blockIdx.x, blockIdx.y, blockIdx.z, threadIdx.x, threadIdx.y, threadIdx.z,
                 name != nullptr ? " of kernel " : "", name != nullptr ? name : "");
    std::fflush(stdout);
}

void print_unplaced_fault_line(const char* what, uint3 block) {
    const char* name = running_kernel_name();
    std::fprintf(stdout,
                 "rozizade3: %s in block: [%u,%u,%u]%s%s (the thread is not known: the block "
                 "ran again without faulting)\n",
                 what, block.x, block.y, block.z, name != nullptr ? " of kernel " : "",
                 name != nullptr ? name : "");
    std::fflush(stdout);
}

namespace {
thread_local bool output_muted = false;
}  // namespace

void mute_device_output(bool on) { output_muted = on; }
bool device_output_muted() { return output_muted; }

void gpu_thread_threw() {
    // Called inside the handler, so the exception is the current one.
    try {
        throw;
    } catch (const std::exception& e) {
        char what[200];
        std::snprintf(what, sizeof what, "an exception (%s) left a kernel", e.what());
        print_gpu_thread_line(what);
    } catch (...) {
        print_gpu_thread_line("an exception left a kernel");
    }
    std::fflush(stdout);
    stop_block(cudaErrorLaunchFailure);
}

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda

void __trap() {
    namespace d = orvcuda::cpurt::detail;
    if (!d::in_gpu_thread()) __builtin_trap();
    d::print_gpu_thread_line("__trap() stopped a kernel");
    std::fflush(stdout);
    d::stop_gpu_thread(cudaErrorLaunchFailure);
}

extern "C" [[noreturn]] void __assert_fail(const char* expr, const char* file, unsigned int line,
                                           const char* function) noexcept {
    namespace d = orvcuda::cpurt::detail;
    if (d::in_gpu_thread()) {
        std::fprintf(stdout,
                     "%s:%u: %s: block: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n",
                     file, line, function, blockIdx.x, blockIdx.y, blockIdx.z, threadIdx.x,
                     threadIdx.y, threadIdx.z, expr);
        std::fflush(stdout);
        d::stop_gpu_thread(cudaErrorAssert);
    }
    using assert_fail_fn = void (*)(const char*, const char*, unsigned int, const char*);
    if (auto libc = reinterpret_cast<assert_fail_fn>(dlsym(RTLD_NEXT, "__assert_fail"))) {
        libc(expr, file, line, function);
    } else {
        const char* name = program_invocation_short_name;
        std::fprintf(stderr, "%s%s%s:%u: %s%sAssertion `%s' failed.\n", name,
                     name[0] != '\0' ? ": " : "", file, line, function ? function : "",
                     function ? ": " : "", expr);
        std::fflush(stderr);
    }
    std::abort();
}

// Device printf is the C library's, called from the kernel's own code; these stand in for it
// (and for the calls a compiler makes of it) so that a block run again to name a faulting
// thread does not print its output twice. Unmuted, each does what the C library's does. They
// are weak: a program's own printf wins, and only loses the muting.
extern "C" __attribute__((weak)) int printf(const char* __restrict format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = orvcuda::cpurt::detail::device_output_muted()
                      ? std::vsnprintf(nullptr, 0, format, ap)
                      : std::vfprintf(stdout, format, ap);
    va_end(ap);
    return n;
}

extern "C" int __vprintf_chk(int flag, const char* format, va_list ap);
extern "C" __attribute__((weak)) int __printf_chk(int flag, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = orvcuda::cpurt::detail::device_output_muted()
                      ? std::vsnprintf(nullptr, 0, format, ap)
                      : __vprintf_chk(flag, format, ap);
    va_end(ap);
    return n;
}

extern "C" __attribute__((weak)) int puts(const char* s) {
    if (orvcuda::cpurt::detail::device_output_muted()) return 1;
    flockfile(stdout);
    const int n = fputs_unlocked(s, stdout) < 0 || putc_unlocked('\n', stdout) == EOF ? EOF : 1;
    funlockfile(stdout);
    return n;
}

extern "C" __attribute__((weak)) int putchar(int c) {
    if (orvcuda::cpurt::detail::device_output_muted()) return (unsigned char)c;
    return putc(c, stdout);
}
