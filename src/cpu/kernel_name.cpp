// CPU executor: the names of kernels, for the lines that say where a grid stopped.
//
// A kernel is usually a function of internal linkage, or of a program that exports nothing, so
// the dynamic symbols (dladdr) rarely name it: the name comes from the symbol table of the file
// the function was loaded from, read once per kernel at its first launch on a worker and kept.
// The fault handler only reads the calling thread's pointer to a kept name.
#include "state.hpp"

#include <cstring>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvcuda {
namespace cpurt {
namespace detail {

namespace {

// A read-only view of a whole file, unmapped with it.
struct mapped_file {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    explicit mapped_file(const char* path) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            void* p = mmap(nullptr, (std::size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) data = static_cast<const unsigned char*>(p), size = st.st_size;
        }
        close(fd);
    }
    ~mapped_file() {
        if (data != nullptr) munmap(const_cast<unsigned char*>(data), size);
    }
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;
    bool holds(std::uint64_t offset, std::uint64_t bytes) const {
        return offset <= size && bytes <= size - offset;
    }
};

// The function symbol of the ELF file at `path` whose value is `value` (an address in the
// file's own numbering), or that covers it when `covering`: the full symbol table first, the
// dynamic one if the file is stripped.
std::string symbol_at(const char* path, std::uint64_t value, bool covering) {
    const mapped_file f(path);
    if (f.data == nullptr || !f.holds(0, sizeof(Elf64_Ehdr))) return {};
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(f.data);
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
        eh->e_shentsize != sizeof(Elf64_Shdr) ||
        !f.holds(eh->e_shoff, (std::uint64_t)eh->e_shnum * sizeof(Elf64_Shdr)))
        return {};
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(f.data + eh->e_shoff);
    for (const Elf64_Word type : {SHT_SYMTAB, SHT_DYNSYM}) {
        for (unsigned i = 0; i < eh->e_shnum; ++i) {
            const Elf64_Shdr& s = sh[i];
            if (s.sh_type != type || s.sh_link >= eh->e_shnum || !f.holds(s.sh_offset, s.sh_size))
                continue;
            const Elf64_Shdr& strtab = sh[s.sh_link];
            if (!f.holds(strtab.sh_offset, strtab.sh_size)) continue;
            const auto* sym = reinterpret_cast<const Elf64_Sym*>(f.data + s.sh_offset);
            const std::size_t count = s.sh_size / sizeof(Elf64_Sym);
            const char* names = reinterpret_cast<const char*>(f.data + strtab.sh_offset);
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint64_t v = sym[k].st_value;
                const bool hit = covering ? value >= v && value - v < sym[k].st_size : v == value;
                if (ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC || !hit ||
                    sym[k].st_name >= strtab.sh_size)
                    continue;
                const char* name = names + sym[k].st_name;
                const std::size_t len = strnlen(name, strtab.sh_size - sym[k].st_name);
                if (len != 0 && len < strtab.sh_size - sym[k].st_name)
                    return std::string(name, len);
            }
        }
    }
    return {};
}

std::string demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && d != nullptr ? std::string(d.get()) : name;
}

// The function that starts at `func` (or, when `covering`, holds it).
std::string find_name(const void* func, bool covering) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(func, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr)
        return {};
    if (!covering && info.dli_sname != nullptr && info.dli_saddr == func)
        return demangled(info.dli_sname);
    // The main program's entry has no name of its own: its file is the process's.
    const char* path =
        map->l_name != nullptr && map->l_name[0] != '\0' ? map->l_name : "/proc/self/exe";
    const std::string name = symbol_at(
        path, reinterpret_cast<std::uintptr_t>(func) - (std::uintptr_t)map->l_addr, covering);
    return name.empty() ? name : demangled(name);
}

struct name_cache {
    std::mutex mutex;
    std::unordered_map<const void*, std::string> names;  // never erased: lines point into it
};
name_cache& cache() {
    static name_cache* c = new name_cache;  // never destroyed: workers may name kernels at exit
    return *c;
}

thread_local const char* running_name = nullptr;
thread_local const void* last_func = nullptr;
thread_local const char* last_name = nullptr;

}  // namespace

const char* kernel_name(const void* func) {
    if (func == nullptr) return nullptr;
    name_cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.names.find(func);
    if (it == c.names.end()) it = c.names.emplace(func, find_name(func, false)).first;
    return it->second.empty() ? nullptr : it->second.c_str();
}

const char* running_kernel_name() { return running_name; }

}  // namespace detail

namespace internal {
// A return address may be the first byte after its function (a call that never returns).
std::string function_around(const void* pc) {
    return detail::find_name(static_cast<const char*>(pc) - 1, true);
}
}  // namespace internal

namespace detail {

const char* enter_kernel(const void* func) {
    const char* previous = running_name;
    if (func != last_func) {
        last_name = kernel_name(func);
        last_func = func;
    }
    running_name = last_name;
    return previous;
}

void leave_kernel(const char* previous) { running_name = previous; }

}  // namespace detail
}  // namespace cpurt
}  // namespace orvcuda
