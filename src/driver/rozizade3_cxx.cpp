// rozizade3-cxx: compiles CUDA sources for the cpu backend with the host compiler, as nvcc
// compiles them for a GPU, and links the library.
//
//   rozizade3-cxx [flags] a.cu b.cpp -o app     compile and link
//   rozizade3-cxx -c a.cu -o a.o                compile only
//   rozizade3-cxx --launch <compiler> <args>    compiler launcher for build systems: the
//                                               command as given, with its .cu translated
//
// A .cu source (and every header of the user's it includes) goes through the translation of
// what C++ cannot spell, with <cuda_runtime.h> included first as nvcc does; .cpp and .c
// sources compile as they are. The translated files live in a temporary mirror of their
// original paths, each starting with #line, so messages, debug information and dependency
// files name the user's files.
#include "blockc.hpp"
#include "translate.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using orvcuda::driver::translate;

namespace {

const char* const usage =
    "usage: rozizade3-cxx [options] <sources and objects>...\n"
    "Compiles CUDA sources (.cu) for the rozizade3 cpu backend with the host compiler and links\n"
    "the library; .cpp and .c sources and objects pass through.\n"
    "  -c, -S, -E, -o <file>, -I, -D, -U, -O<n>, -g, -std=<std>, and any host compiler flag\n"
    "                      as the host compiler takes them\n"
    "  -ccbin <compiler>   host compiler (default: $ROZIZADE3_CXX, else the one that built\n"
    "                      the library)\n"
    "  -v                  print each command, and which kernels run as region loops\n"
    "  --show              print each command before running it\n"
    "  --dryrun            print the commands without running them\n"
    "  --translate <file>  print the translation of one source and stop\n"
    "  --keep              keep the translated files (their folder is printed)\n"
    "  --launch <command>  act as a compiler launcher: run <command> with its .cu translated\n"
    "  --version, --help\n"
    "nvcc's device options (-arch, -gencode, -rdc, --use_fast_math, -Xptxas, ...) are accepted\n"
    "and have no effect; -Xcompiler <a,b> passes a and b to the host compiler.\n";

// Filled once by locate(); afterwards only the compiler may change, when parse() meets -ccbin.
// Every later step takes it as const, and the mirror keeps a reference to it.
struct config {
    // One program name, looked up through PATH by execvp. It becomes argv[0] whole, so it cannot
    // carry arguments of its own.
    std::string compiler;
    std::vector<std::string> includes;  // the library's include folders
    std::string libdir;
    // Chooses -fopenmp for the compiles, and for the link either -fopenmp or plain -pthread, so
    // both steps agree on the threading runtime.
    bool openmp = ROZIZADE3_DRIVER_OPENMP;
};

// The error_code overload keeps an unreadable folder from throwing: such a path counts as absent.
bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Installed (<prefix>/bin beside <prefix>/include/rozizade3) or in the build tree.
config locate() {
    // The environment gives the first choice of compiler and an empty variable counts as unset. A
    // -ccbin read later by parse() overrides both.
    config c;
    const char* env = std::getenv("ROZIZADE3_CXX");
    c.compiler = env != nullptr && *env != '\0' ? env : ROZIZADE3_DRIVER_COMPILER;
    std::error_code ec;
    // The link names the running binary itself, however it was started. Two parent steps give the
    // prefix: /opt/r/bin/rozizade3-cxx yields /opt/r.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path prefix = ec ? fs::path() : exe.parent_path().parent_path();
    const fs::path inc = prefix / ROZIZADE3_DRIVER_INSTALL_INCLUDEDIR / "rozizade3";
    // One known header decides between the two layouts. The ec test comes first because a failed
    // read leaves the prefix empty, and inc would then be a path relative to the current folder.
    if (!ec && file_exists(inc / "orvcu_platform.hpp")) {
        c.includes = {inc.string(), (inc / "orvcu_cpu" / "cuda").string()};
        c.libdir = (prefix / ROZIZADE3_DRIVER_INSTALL_LIBDIR).string();
    } else {
        const fs::path src = ROZIZADE3_DRIVER_BUILD_INCLUDEDIR;
        c.includes = {src.string(), (src / "orvcu_cpu" / "cuda").string()};
        c.libdir = ROZIZADE3_DRIVER_BUILD_LIBDIR;
    }
    return c;
}

bool ends_with(const std::string& s, const char* suffix) {
    // The size test must precede the compare: for a string shorter than the suffix, s.size() - n
    // would wrap around to a huge offset.
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}
bool starts_with(const std::string& s, const char* prefix) {
    // compare() clamps the count to the string's length, so a string shorter than the prefix
    // compares unequal instead of reading past its end.
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}
// These tests go by suffix alone and are case-sensitive. They decide in parse() what is compiled
// and what only reaches the linker, and in compile_one() what is translated.
bool is_cuda_source(const std::string& f) { return ends_with(f, ".cu") || ends_with(f, ".cuh"); }
bool is_cxx_source(const std::string& f) {
    for (const char* e : {".cpp", ".cc", ".cxx", ".c++", ".C", ".cp", ".CPP"})
        if (ends_with(f, e)) return true;
    return false;
}
bool is_c_source(const std::string& f) { return ends_with(f, ".c"); }

// Quotes for a shell so that a printed command can be pasted and run again. Only the printed line
// uses this; the real run passes its arguments without a shell. An empty argument becomes '' since
// it would otherwise vanish from the line.
std::string quoted(const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~") == std::string::npos) return a;
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char ch : a) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// Runs one command and waits for it, giving back a shell-style exit status. With dryrun the
// command is printed and counts as successful, so the driver goes on to print the later commands
// as well.
struct runner {
    bool show = false, dryrun = false;
    int run(const std::vector<std::string>& argv) const {
        if (show || dryrun) {
            std::string line;
            for (const std::string& a : argv) line += (line.empty() ? "" : " ") + quoted(a);
            std::printf("%s\n", line.c_str());
            // Flushed before the child starts, so that the command line appears ahead of the
            // compiler's own output even when stdout is a pipe.
            std::fflush(stdout);
        }
        if (dryrun) return 0;
        // The pointers borrow from argv's strings, which outlive the exec. execvp takes char* for
        // historical reasons and does not write through them; the list must end with a null
        // pointer.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            std::fprintf(stderr, "rozizade3-cxx: cannot start %s: %s\n", argv[0].c_str(),
                         std::strerror(errno));
            return 1;
        }
        if (pid == 0) {
            // Returns only on failure; on success the child has become the compiler and the lines
            // below never run.
            execvp(args[0], args.data());
            std::fprintf(stderr, "rozizade3-cxx: cannot run %s: %s\n", argv[0].c_str(),
                         std::strerror(errno));
            // _exit, not return or exit: the child holds a copy of the parent's stack, and
            // returning would run temp_root's destructor there and delete the folder the parent
            // still uses. 127 is the shell's status for a command that cannot be run.
            _exit(127);
        }
        int status = 0;
        // A signal handled by this process can interrupt the wait; the loop then waits again for
        // the same child.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        // A child ended by a signal reports 128 plus its number, as shells do: signal 11 gives
        // 139.
        return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
};

bool read_file(const fs::path& p, std::string* out) {
    // Binary, so the bytes reach the translator and the mirror unchanged. *out is left untouched
    // when the file cannot be opened.
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

bool write_file(const fs::path& p, const std::string& text) {
    std::error_code ec;
    // Mirrored paths are nested deep below a fresh folder, so their parents must be made first.
    // The error code is not looked at: if the folder is missing after this, opening the file fails
    // and the stream reports it.
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary);
    out << text;
    return (bool)out;
}

// The system's and the library's own folders are never mirrored.
bool is_system_dir(const fs::path& d, const config& c) {
    // Compares path text, so callers pass an absolute, normalized folder; one spelled with .. or
    // relative to the current folder would not match.
    const std::string s = d.string();
    for (const char* sys :
         {"/usr/include", "/usr/local/include", "/usr/lib/gcc", "/usr/lib/llvm", "/usr/local/cuda"})
        if (starts_with(s, sys)) return true;
    for (const std::string& inc : c.includes)
        if (starts_with(s, inc.c_str())) return true;
    return false;
}

// Gives a file one spelling, which the mirror needs for its paths and for its set of finished
// files: in /w, both inc/../a.cuh and a.cuh become /w/a.cuh. The work is on the text after the
// current folder is added, so symbolic links stay as they are.
fs::path absolute_normal(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal();
}

// The translated files of one compile: a mirror of the user's files under a temporary root.
class mirror {
  public:
    // Keeps a reference to the config, which must therefore outlive the mirror; the root is taken
    // over by value and need not exist yet, since write_file() makes folders as needed.
    mirror(const config& c, fs::path root) : cfg_(c), root_(std::move(root)) {}

    // Filled by take_dir_option() in command-line order. Both lists hold absolute paths, so a
    // later lookup does not depend on the including file's folder.
    struct dirs {
        std::vector<fs::path> quote, angled;  // user folders, searched for "..." and <...>
    };

    // Translates `source` and every user header it reaches; returns its mirrored path, or an
    // empty path after printing why not.
    fs::path add(const fs::path& source, const std::string& shown, const dirs& d, bool* ok) {
        // Works depth first: the file is translated and written, then each include that resolves
        // to a user file is added in the same way. A failure in a nested header sets *ok to false,
        // yet the outer call still returns its own path, so callers must test *ok and not the
        // path.
        const fs::path abs = absolute_normal(source);
        const fs::path target = mirrored(abs);
        if (done_.count(abs.string())) return target;
        // Marked before the file is read and its includes are followed; otherwise two headers that
        // include each other would recurse without end.
        done_.insert(abs.string());
        std::string text;
        if (!read_file(abs, &text)) {
            std::fprintf(stderr, "rozizade3-cxx: cannot read %s\n", shown.c_str());
            *ok = false;
            return {};
        }
        const auto t = translate(text, shown);
        for (const std::string& e : t.errors) std::fprintf(stderr, "%s\n", e.c_str());
        if (!t.errors.empty()) {
            *ok = false;
            return {};
        }
        std::string out = "#line 1 \"" + escaped(shown) + "\"\n";
        // A file the translation leaves alone is still copied: the quoted includes of its mirrored
        // neighbours look for it beside them.
        out += t.changed ? t.text : text;
        if (!write_file(target, out)) {
            std::fprintf(stderr, "rozizade3-cxx: cannot write %s\n", target.string().c_str());
            *ok = false;
            return {};
        }
        for (const auto& inc : t.includes) {
            const fs::path found = resolve(inc, abs.parent_path(), d);
            // An empty result is no error: the header belongs to the system or the library, or was
            // not found in the folders known here, and the host compiler looks for it itself.
            if (!found.empty()) {
                // Headers under the current folder are shown by relative path, others by full
                // path. In /w, /w/inc/k.cuh is shown as inc/k.cuh, while /v/k.cuh would start with
                // .. and stays whole.
                const fs::path rel = found.lexically_relative(fs::current_path());
                const std::string name = !rel.empty() && !starts_with(rel.string(), "..")
                                             ? rel.string()
                                             : found.string();
                add(found, name, d, ok);
            }
        }
        return target;
    }

    // Needs an absolute path and drops its leading slash: /home/u/a.cu lands in root/home/u/a.cu.
    // Without relative_path(), joining an absolute path would replace the root, and the result
    // would name the user's own file, which add() would then overwrite.
    fs::path mirrored(const fs::path& abs) const { return root_ / abs.relative_path(); }
    const fs::path& root() const { return root_; }

  private:
    static std::string escaped(const std::string& s) {
        std::string r;
        for (char ch : s)
            r += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
        return r;
    }
    // Takes the first folder that has the header: for a quoted include the including file's own
    // folder, then the quote folders, then the angled ones; for an angled include the last group
    // only.
    fs::path resolve(const orvcuda::driver::include_directive& inc, const fs::path& here,
                     const dirs& d) const {
        std::vector<fs::path> search;
        if (!inc.angled) {
            search.push_back(here);
            search.insert(search.end(), d.quote.begin(), d.quote.end());
        }
        search.insert(search.end(), d.angled.begin(), d.angled.end());
        for (const fs::path& dir : search) {
            const fs::path p = (dir / inc.name).lexically_normal();
            std::error_code ec;
            if (fs::is_regular_file(p, ec)) {
                // A match in a system folder ends the search with nothing to mirror. Going on
                // would pick a later file of the same name that the include does not mean.
                if (is_system_dir(p.parent_path(), cfg_)) return {};
                return p;
            }
        }
        return {};
    }

    const config& cfg_;
    fs::path root_;
    // Absolute paths already taken up. One mirror serves all sources of a driver run, so a header
    // shared by two of them is translated and written once.
    std::set<std::string> done_;
};

// Replaces the mirror's paths in a dependency file by the user's own.
void rewrite_depfile(const fs::path& depfile, const fs::path& root) {
    std::string text;
    if (!read_file(depfile, &text)) return;
    const std::string r = root.string();
    std::string out;
    std::size_t at = 0;
    // Copies the text between matches and steps past each root; the append after the loop adds
    // what follows the last one, or the whole text when there was no match.
    for (std::size_t k; (k = text.find(r, at)) != std::string::npos; at = k + r.size())
        out.append(text, at, k - at);
    out.append(text, at, std::string::npos);
    if (out != text) write_file(depfile, out);
}

// Owns the temporary folder for one run and removes it with its contents on every way out of the
// scope. Objects that write into the folder are declared after it, so they are gone before it is.
class temp_root {
  public:
    temp_root() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl =
            std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/rozizade3-cxx.XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable, terminated
        // buffer. On failure path_ stays empty; callers test for that and then read errno for the
        // message.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
    }
    ~temp_root() {
        if (path_.empty()) return;
        if (keep) {
            std::fprintf(stderr, "rozizade3-cxx: translated files kept in %s\n",
                         path_.string().c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would own the same folder, and the first destructor to run would delete it under the
    // other.
    temp_root(const temp_root&) = delete;
    temp_root& operator=(const temp_root&) = delete;
    const fs::path& path() const { return path_; }
    bool keep = false;

  private:
    fs::path path_;
};

// Options of nvcc that mean nothing to the host compiler: accepted, dropped.
bool is_nvcc_device_option(const std::string& a, bool* takes_value) {
    *takes_value = false;
    // Options whose value may be a separate word. The caller must skip that word as well: in -arch
    // sm_70, a sm_70 left behind would be taken for an input file and handed to the linker.
    static const std::set<std::string> with_value = {"-arch",
                                                     "--gpu-architecture",
                                                     "-gencode",
                                                     "--generate-code",
                                                     "-code",
                                                     "--gpu-code",
                                                     "-Xptxas",
                                                     "--ptxas-options",
                                                     "-Xnvlink",
                                                     "--nvlink-options",
                                                     "-maxrregcount",
                                                     "--maxrregcount",
                                                     "-rdc",
                                                     "--relocatable-device-code",
                                                     "-Xcudafe",
                                                     "--default-stream",
                                                     "-t",
                                                     "--threads",
                                                     "-res-usage"};
    static const std::set<std::string> flags = {"--use_fast_math",
                                                "-use_fast_math",
                                                "-lineinfo",
                                                "--generate-line-info",
                                                "-G",
                                                "--device-debug",
                                                "--expt-relaxed-constexpr",
                                                "--expt-extended-lambda",
                                                "--extended-lambda",
                                                "-dc",
                                                "--device-c",
                                                "-dw",
                                                "--device-w",
                                                "-m64",
                                                "--resource-usage",
                                                "-restrict",
                                                "--restrict",
                                                "-Wno-deprecated-gpu-targets",
                                                "--keep",
                                                "--cudart=static",
                                                "--cudart=shared",
                                                "-cudart=static",
                                                "-cudart=shared"};
    if (flags.count(a)) return true;
    // Only the part before the first = is looked up. -arch=sm_70 already holds its value, so
    // takes_value stays false and just this word is dropped; a bare -arch sets it to true.
    const std::size_t eq = a.find('=');
    const std::string key = eq == std::string::npos ? a : a.substr(0, eq);
    if (with_value.count(key)) {
        *takes_value = eq == std::string::npos;
        return true;
    }
    for (const char* p : {"-arch=", "-ftz=", "-prec-div=", "-prec-sqrt=", "-fmad=", "--ftz=",
                          "--prec-div=", "--prec-sqrt=", "--fmad=", "-cudart", "--cudart"})
        if (starts_with(a, p)) return true;
    return false;
}

// What parse() makes of the command line. Options that take a separate value sit in flags as two
// neighbouring entries, which mirror_flags() and parser_flags() rely on when they walk the list.
struct parsed {
    std::vector<std::string> flags;    // for every compile (and the link)
    std::vector<std::string> sources;  // .cu, .cpp, .c
    // Kept apart from flags because the order of objects and libraries matters to a linker;
    // compiles do not see them.
    std::vector<std::string> inputs;   // objects, archives, -l (the link's, in order)
    std::string output;
    bool compile_only = false;  // -c, -S or -E
    bool preprocess = false;
    bool has_std = false;
    bool has_depfile = false;
    std::string depfile;
    mirror::dirs dirs;
    std::string translate_only;
    bool keep = false;
    bool verbose = false;
    runner run;
};

void add_dir(std::vector<fs::path>* v, const std::string& d) { v->push_back(absolute_normal(d)); }

// Folder options, in the order given: kept, and noted as search folders for the mirror.
bool take_dir_option(const std::string& a, const std::string* next, parsed* p, bool* used_next) {
    *used_next = false;
    for (const char* opt : {"-I", "-iquote", "-isystem", "-idirafter"}) {
        if (!starts_with(a, opt)) continue;
        std::string dir = a.substr(std::strlen(opt));
        if (dir.empty()) {
            if (next == nullptr) return false;
            dir = *next;
            *used_next = true;
        }
        if (std::strcmp(opt, "-iquote") == 0)
            add_dir(&p->dirs.quote, dir);
        else
            add_dir(&p->dirs.angled, dir);
        // Stored as two entries whichever way it was written: -Iinc becomes -I and inc.
        // mirror_flags() recognizes only the split form.
        p->flags.push_back(opt);
        p->flags.push_back(dir);
        return true;
    }
    return false;
}

// Sorts the arguments into p. Returns -1 to go on, or an exit status to stop with: 0 after --help
// or --version, 2 for a usage error. The order of the tests matters, since words such as --keep
// and --default-stream also appear in the table of dropped options and must get their meaning here
// first.
int parse(int argc, char** argv, parsed* p, std::string* compiler) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
        bool used_next = false, takes_value = false;
        if (a == "--help" || a == "-h") {
            std::printf("%s", usage);
            return 0;
        }
        if (a == "--version") {
            // Shows the compiler as known so far: a -ccbin counts here only if it came before
            // --version.
            std::printf("rozizade3-cxx (rozizade3 %s, cpu backend), host compiler %s\n",
                        ROZIZADE3_DRIVER_VERSION, compiler->c_str());
            return 0;
        }
        if (a == "--show") {
            p->run.show = true;
        } else if (a == "-v" || a == "--verbose") {
            p->verbose = true;
            p->run.show = true;
        } else if (a == "--dryrun") {
            p->run.dryrun = true;
        } else if (a == "--keep") {
            p->keep = true;
        } else if (a == "--translate" || a == "-ccbin" || a == "--compiler-bindir") {
            if (next == nullptr) {
                std::fprintf(stderr, "rozizade3-cxx: %s needs a value\n", a.c_str());
                return 2;
            }
            (a == "--translate" ? p->translate_only : *compiler) = *next;
            ++i;
        } else if (a == "-Xcompiler" || a == "--compiler-options" ||
                   starts_with(a, "-Xcompiler=") || starts_with(a, "--compiler-options=")) {
            std::string v;
            if (a.find('=') != std::string::npos) {
                v = a.substr(a.find('=') + 1);
            } else if (next != nullptr) {
                v = *next;
                ++i;
            }
            // Commas separate the flags and empty parts are dropped: -Wall,,-O2 adds -Wall and
            // -O2. Only the first = ends the option's own name, so -Xcompiler=-std=c++20 passes
            // -std=c++20 on.
            std::stringstream ss(v);
            for (std::string part; std::getline(ss, part, ',');)
                if (!part.empty()) p->flags.push_back(part);
        } else if (a == "--default-stream" || a == "-default-stream" ||
                   starts_with(a, "--default-stream=") || starts_with(a, "-default-stream=")) {
            // nvcc's per-thread default stream is the runtime headers' macro for it.
            const bool joined = a.find('=') != std::string::npos;
            if (!joined && next == nullptr) {
                std::fprintf(stderr, "rozizade3-cxx: %s needs a value\n", a.c_str());
                return 2;
            }
            const std::string v = joined ? a.substr(a.find('=') + 1) : *next;
            if (!joined) ++i;
            if (v == "per-thread") {
                p->flags.push_back("-DCUDA_API_PER_THREAD_DEFAULT_STREAM=1");
            } else if (v != "legacy" && v != "null") {
                std::fprintf(stderr,
                             "rozizade3-cxx: --default-stream takes legacy, null or "
                             "per-thread, not \"%s\"\n",
                             v.c_str());
                return 2;
            }
        } else if (is_nvcc_device_option(a, &takes_value)) {
            if (takes_value) ++i;
        } else if (a == "-o") {
            if (next == nullptr) {
                std::fprintf(stderr, "rozizade3-cxx: -o needs a file\n");
                return 2;
            }
            p->output = *next;
            ++i;
        } else if (a == "-c" || a == "-S") {
            p->compile_only = true;
            p->flags.push_back(a);
        } else if (a == "-E" || a == "-M" || a == "-MM") {
            p->compile_only = p->preprocess = true;
            p->flags.push_back(a);
        } else if (take_dir_option(a, next, p, &used_next)) {
            if (used_next) ++i;
        } else if (a == "-MF") {
            if (next == nullptr) return 2;
            p->has_depfile = true;
            p->depfile = *next;
            p->flags.push_back(a);
            p->flags.push_back(*next);
            ++i;
        } else if (a == "-MD" || a == "-MMD") {
            p->has_depfile = true;
            // No file is named here, so default_depfile() works out later where the compiler puts
            // it, unless -MF gives the name.
            p->flags.push_back(a);
        } else if (a == "-D" || a == "-U" || a == "-include" || a == "-x" || a == "-MT" ||
                   a == "-MQ" || a == "-Xlinker" || a == "-L" || a == "-imacros") {
            if (next == nullptr) {
                std::fprintf(stderr, "rozizade3-cxx: %s needs a value\n", a.c_str());
                return 2;
            }
            if (a == "-L") {
                // Joined into one word and sent to the link's inputs, so library folders keep
                // their place among the -l options.
                p->inputs.push_back(a + *next);
            } else {
                p->flags.push_back(a);
                p->flags.push_back(*next);
            }
            ++i;
        } else if (starts_with(a, "-l") || starts_with(a, "-L") || starts_with(a, "-Wl,")) {
            // A separate name is joined, so -l m becomes -lm. Incrementing i here also consumes
            // that name.
            p->inputs.push_back(a == "-l" && next != nullptr ? a + args[++i] : a);
        } else if (starts_with(a, "-std=")) {
            p->has_std = true;
            p->flags.push_back(a);
        } else if (!a.empty() && a[0] == '-') {
            // An option unknown here goes to the host compiler unchanged, which accepts or rejects
            // it.
            p->flags.push_back(a);
        } else if (is_cuda_source(a) || is_cxx_source(a) || is_c_source(a)) {
            p->sources.push_back(a);
        } else {
            p->inputs.push_back(a);
        }
    }
    return -1;
}

// What a translated source compiles with: <cuda_runtime.h> first, as nvcc includes it. Its
// #line names the user's file, which GCC then takes for a header and would warn that types of
// an anonymous namespace are used in one (-Wsubobject-linkage): the warning is for headers.
const std::vector<std::string>& translated_flags() {
    static const std::vector<std::string> f = {"-include", "cuda_runtime.h",
                                               "-Wno-subobject-linkage"};
    return f;
}

// The flags a source of each kind compiles with, after the user's.
std::vector<std::string> library_flags(const config& c, bool cxx, bool cuda, bool has_std) {
    // Coming after the user's flags, these win wherever the compiler lets the last one count. With
    // -ffp-contract=off, a * b + c keeps its two roundings instead of being fused into one
    // operation.
    std::vector<std::string> f = {"-DORVCU_BACKEND_CPU=1", "-ffp-contract=off",
                                  "-fstack-clash-protection"};
    if (*ROZIZADE3_DRIVER_SANITIZE) f.push_back(ROZIZADE3_DRIVER_SANITIZE);
    for (const std::string& inc : c.includes) f.push_back("-I" + inc);
    // A default only: a -std given by the user has to stay in force, and this later one would
    // override it.
    if (cxx && !has_std) f.push_back("-std=c++17");
    if (c.openmp) f.push_back("-fopenmp");
    if (cuda) f.insert(f.end(), translated_flags().begin(), translated_flags().end());
    return f;
}

// -I<mirror>/dir before each user folder, so that translated headers are found first.
std::vector<std::string> mirror_flags(const std::vector<std::string>& flags, const mirror& m,
                                      const config& c) {
    // Keeps the option's kind and the given order, so the mirrored folders are searched in the
    // same relative order as the originals. System and library folders are left out because add()
    // never writes into them.
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < flags.size(); ++i) {
        const std::string& f = flags[i];
        if (f != "-I" && f != "-iquote" && f != "-isystem" && f != "-idirafter") continue;
        const fs::path dir = absolute_normal(flags[i + 1]);
        if (is_system_dir(dir, c)) continue;
        out.push_back(f);
        out.push_back(m.mirrored(dir).string());
        // Steps over the folder just used, so that it is not read as an option.
        ++i;
    }
    return out;
}

// Follows the host compiler's naming: the -MF file if given, else the output with .d for its
// extension, so build/a.o gives build/a.d. With no output, sub/a.cu gives a.d in the current
// folder.
std::string default_depfile(const parsed& p, const std::string& source) {
    if (!p.depfile.empty()) return p.depfile;
    fs::path o =
        p.output.empty() ? fs::path(source).filename().replace_extension(".o") : fs::path(p.output);
    return o.replace_extension(".d").string();
}

// What the block compiler's parse needs of a compile's flags: the preprocessor's and the
// language standard.
std::vector<std::string> parser_flags(const std::vector<std::string>& flags) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const std::string& f = flags[i];
        bool with_value = false;
        for (const char* opt :
             {"-D", "-U", "-I", "-iquote", "-isystem", "-idirafter", "-include", "-imacros"}) {
            // An exact match means the value is the next word, and both are copied below. The
            // joined form is taken for the two-character options alone: -DN=4 is copied as it
            // stands, while -D N=4 is copied as two words.
            if (f == opt)
                with_value = true;
            else if (starts_with(f, opt) && std::strlen(opt) == 2)
                out.push_back(f);
        }
        if (with_value && i + 1 < flags.size()) {
            out.push_back(f);
            out.push_back(flags[++i]);
        } else if (starts_with(f, "-std=")) {
            out.push_back(f);
        }
    }
    return out;
}

// Kernels of a translated source whose barriers allow it become region loops (the file is
// rewritten in place); `verbose` prints which path each kernel takes.
bool run_block_compiler(const config& c, const std::string& source, const fs::path& translated,
                        const std::vector<std::string>& flags, bool verbose) {
    std::string text;
    // Barriers, warp primitives and cooperative groups' sync all name one of these, a tile's
    // exchanges need tiled_partition, and grid-stride loops name gridDim.
    bool named = false;
    // A cheap text search that spares most sources a full parse. It may hit a comment or an
    // unrelated name, which costs only the parse; a file with none of these words is left as it
    // is.
    if (read_file(translated, &text))
        for (const char* w : {"_sync", "sync(", "__activemask", "gridDim", "tiled_partition"})
            named = named || text.find(w) != std::string::npos;
    if (!named) return true;
    if (!orvcuda::driver::block_compiler_built()) {
        if (verbose)
            std::fprintf(stderr,
                         "%s: remark: the block compiler is not built (no libclang): kernels "
                         "with barriers run on fibers\n",
                         source.c_str());
        return true;
    }
    // The parse must see the same program as the compile that follows, so the standard, the
    // backend macro, the library folders and the forced first include repeat what that compile
    // uses.
    std::vector<std::string> args = {"-x", "c++"};
    const auto pf = parser_flags(flags);
    args.insert(args.end(), pf.begin(), pf.end());
    bool has_std = false;
    for (const std::string& f : pf) has_std = has_std || starts_with(f, "-std=");
    if (!has_std) args.push_back("-std=c++17");
    args.push_back("-DORVCU_BACKEND_CPU=1");
    for (const std::string& inc : c.includes) args.push_back("-I" + inc);
    // Warnings are silenced because the real compile reports them; otherwise each would appear
    // twice.
    args.insert(args.end(), {"-include", "cuda_runtime.h", "-w"});
#if defined(ROZIZADE3_DRIVER_HOST_INCLUDE)
    if (*ROZIZADE3_DRIVER_HOST_INCLUDE)
        args.insert(args.end(), {"-idirafter", ROZIZADE3_DRIVER_HOST_INCLUDE});
#endif
    std::vector<std::string> lib;
    // Absolute and normalized, so that the folders can be compared with file paths in one
    // spelling.
    for (const std::string& inc : c.includes) lib.push_back(absolute_normal(inc).string());
    const auto r = orvcuda::driver::compile_regions(translated.string(), args, lib);
    if (verbose)
        for (const std::string& rm : r.remarks) std::fprintf(stderr, "%s\n", rm.c_str());
    // Empty text means no kernel was changed, and the translated file stays as the mirror wrote
    // it. This is a success, as are the early returns above; false is kept for a failed write.
    if (r.text.empty()) return true;
    if (!write_file(translated, r.text)) {
        std::fprintf(stderr, "rozizade3-cxx: cannot write %s\n", translated.string().c_str());
        return false;
    }
    return true;
}

// Compiles one source with the options in p. A .cu is first translated into the mirror, then
// offered to the block compiler, and only then compiled, since both steps write the file the
// command names. Other sources go to the compiler directly.
int compile_one(const config& c, parsed& p, mirror& m, const std::string& source,
                const std::string& output) {
    const bool cuda = is_cuda_source(source), cee = is_c_source(source);
    std::vector<std::string> cmd = {c.compiler};
    std::string input = source;
    if (cuda) {
        bool ok = true;
        const fs::path t = m.add(source, source, p.dirs, &ok);
        if (!ok) return 1;
        input = t.string();
        const auto mf = mirror_flags(p.flags, m, c);
        // Ahead of the user's flags: the first folder holding a header wins, so the translated
        // copy hides the original.
        cmd.insert(cmd.end(), mf.begin(), mf.end());
        std::vector<std::string> all = mf;
        all.insert(all.end(), p.flags.begin(), p.flags.end());
        // The block compiler gets the mirror's folders first too, so it parses the translated
        // headers. A dry run skips it, though the translation above still takes place and its
        // errors are still reported.
        if (!p.run.dryrun && !run_block_compiler(c, source, t, all, p.verbose)) return 1;
    }
    cmd.insert(cmd.end(), p.flags.begin(), p.flags.end());
    const auto lf = library_flags(c, !cee, cuda, p.has_std || cee);
    cmd.insert(cmd.end(), lf.begin(), lf.end());
    if (!output.empty()) cmd.insert(cmd.end(), {"-o", output});
    if (cuda)
        cmd.insert(cmd.end(), {"-x", "c++", input, "-x", "none"});
    else
        cmd.push_back(input);
    const int rc = p.run.run(cmd);
    // Done only after a successful compile, when the compiler has written the file with the
    // mirror's paths in it.
    if (rc == 0 && cuda && p.has_depfile && !p.run.dryrun)
        rewrite_depfile(default_depfile(p, source), m.root());
    return rc;
}

// Runs the normal command line: parse, then either print one translation, compile each source on
// its own, or compile all to temporary objects and link them. The first failing compile ends the
// run with its status.
int driver(int argc, char** argv) {
    config c = locate();
    parsed p;
    const int early = parse(argc, argv, &p, &c.compiler);
    if (early >= 0) return early;
    if (!p.translate_only.empty()) {
        std::string text;
        if (!read_file(p.translate_only, &text)) {
            std::fprintf(stderr, "rozizade3-cxx: cannot read %s\n", p.translate_only.c_str());
            return 1;
        }
        const auto t = translate(text, p.translate_only);
        for (const std::string& e : t.errors) std::fprintf(stderr, "%s\n", e.c_str());
        if (!t.errors.empty()) return 1;
        // Written by length and not as a C string, so the output is byte for byte what the mirror
        // would hold, apart from its #line.
        std::fwrite(t.changed ? t.text.data() : text.data(), 1,
                    t.changed ? t.text.size() : text.size(), stdout);
        return 0;
    }
    if (p.sources.empty() && p.inputs.empty()) {
        std::fprintf(stderr, "rozizade3-cxx: no input files (--help for usage)\n");
        return 2;
    }
    temp_root tmp;
    tmp.keep = p.keep;
    if (tmp.path().empty()) {
        std::fprintf(stderr, "rozizade3-cxx: cannot make a temporary folder: %s\n",
                     std::strerror(errno));
        return 1;
    }
    // Shared by all sources below. The src folder keeps mirrored paths apart from the temporary
    // objects, which lie directly in the temporary folder.
    mirror m(c, tmp.path() / "src");
    if (p.compile_only) {
        // Each compile would write to the same output, and the last would replace the others.
        if (!p.output.empty() && p.sources.size() > 1) {
            std::fprintf(stderr, "rozizade3-cxx: -o with -c, -S or -E takes one source\n");
            return 2;
        }
        for (const std::string& s : p.sources)
            if (const int rc = compile_one(c, p, m, s, p.output)) return rc;
        return 0;
    }
    // Each source to an object of its own, then one link.
    std::vector<std::string> objects;
    int n = 0;
    for (const std::string& s : p.sources) {
        // Numbered and not named after the source, so a/x.cu and b/x.cu do not overwrite each
        // other's object.
        const std::string obj = (tmp.path() / ("obj" + std::to_string(n++) + ".o")).string();
        // A copy, so that the added -c stays out of p.flags, which the link below still reads.
        parsed one = p;
        one.flags.push_back("-c");
        one.has_depfile = false;
        if (const int rc = compile_one(c, one, m, s, obj)) return rc;
        objects.push_back(obj);
    }
    std::vector<std::string> cmd = {c.compiler};
    // Objects come first and the library last: a linker takes from a static archive only what is
    // needed by then, so a library has to follow the code that uses it.
    cmd.insert(cmd.end(), objects.begin(), objects.end());
    cmd.insert(cmd.end(), p.inputs.begin(), p.inputs.end());
    // Only flags that matter to a link are carried over; preprocessor options, include folders and
    // -std have no effect there.
    for (const std::string& f : p.flags)
        if (starts_with(f, "-O") || starts_with(f, "-f") || starts_with(f, "-g") ||
            starts_with(f, "-m") || starts_with(f, "-Wl,") || f == "-pthread" || f == "-static" ||
            f == "-shared" || f == "-pie" || f == "-no-pie" || starts_with(f, "-fsanitize"))
            cmd.push_back(f);
    if (*ROZIZADE3_DRIVER_SANITIZE) cmd.push_back(ROZIZADE3_DRIVER_SANITIZE);
    cmd.push_back("-L" + c.libdir);
    cmd.push_back("-lrozizade3");
    cmd.push_back(c.openmp ? "-fopenmp" : "-pthread");
    if (!p.output.empty()) cmd.insert(cmd.end(), {"-o", p.output});
    return p.run.run(cmd);
}

// --launch <command...>: the command a build system runs, with its .cu source translated.
int launcher(int argc, char** argv) {
    const config c = locate();
    std::vector<std::string> cmd(argv, argv + argc);
    if (cmd.empty()) {
        std::fprintf(stderr, "rozizade3-cxx: --launch needs a compiler command\n");
        return 2;
    }
    parsed p;
    // One past the end means no .cu was found. Such a command, a link for instance, is run exactly
    // as given.
    std::size_t source = cmd.size();
    for (std::size_t i = 1; i < cmd.size(); ++i) {
        const std::string& a = cmd[i];
        const std::string* next = i + 1 < cmd.size() ? &cmd[i + 1] : nullptr;
        bool used_next = false;
        if (a == "-o" || a == "-MT" || a == "-MQ" || a == "-D" || a == "-include" || a == "-x") {
            // Skips the option's value, so that a name such as the one after -o or -MT is not
            // mistaken for the source.
            ++i;
        } else if (a == "-MF" && next != nullptr) {
            p.depfile = *next;
            ++i;
        } else if (a == "-MD" || a == "-MMD") {
            p.has_depfile = true;
        } else if (take_dir_option(a, next, &p, &used_next)) {
            if (used_next) ++i;
        } else if (is_cuda_source(a)) {
            source = i;
        }
    }
    runner run;
    if (source == cmd.size()) return run.run(cmd);
    temp_root tmp;
    if (tmp.path().empty()) {
        std::fprintf(stderr, "rozizade3-cxx: cannot make a temporary folder: %s\n",
                     std::strerror(errno));
        return 1;
    }
    mirror m(c, tmp.path() / "src");
    bool ok = true;
    const fs::path t = m.add(cmd[source], cmd[source], p.dirs, &ok);
    if (!ok) return 1;
    // Rebuilds the command around the translated file. g++ -Iinc -c a.cu -o a.o becomes g++, -I
    // with the mirrored inc, -Iinc -c, the forced include and its warning flag, the mirrored a.cu
    // between -x c++ and -x none, then -o a.o.
    std::vector<std::string> out(cmd.begin(), cmd.begin() + 1);
    const auto mf = mirror_flags(p.flags, m, c);
    std::vector<std::string> all = mf;
    all.insert(all.end(), cmd.begin() + 1, cmd.end());
    if (!run_block_compiler(c, cmd[source], t, all, false)) return 1;
    out.insert(out.end(), mf.begin(), mf.end());
    out.insert(out.end(), cmd.begin() + 1, cmd.begin() + (long)source);
    out.insert(out.end(), translated_flags().begin(), translated_flags().end());
    out.insert(out.end(), {"-x", "c++", t.string(), "-x", "none"});
    out.insert(out.end(), cmd.begin() + (long)source + 1, cmd.end());
    const int rc = run.run(out);
    if (rc == 0 && p.has_depfile && !p.depfile.empty()) rewrite_depfile(p.depfile, m.root());
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    // --launch counts only as the first argument. Everything after it belongs to the launched
    // command, so none of it may be read as an option of this driver.
    if (argc > 1 && std::strcmp(argv[1], "--launch") == 0) return launcher(argc - 2, argv + 2);
    return driver(argc, argv);
}
