// Self-test report with a verdict: the banner line, then every exported self-test in module
// order, each report printed exactly as the self-test prints it and checked against what it
// must print (fixed lines exactly, timing lines by their form) and against a runtime error left
// pending. Ends with "N passed, M failed"; exits 1 when any self-test failed, 2 when nothing
// ran (a bad option, an unknown name, a folder it cannot write). On a GPU machine this is the
// check that an installation works.
#include <rozizade3.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <regex.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef ROZIZADE3_VERSION
#define ROZIZADE3_VERSION "unknown"
#endif

namespace {

struct self_test {
    const char* name;
    void (*run)();
    std::vector<const char*> lines;  // one regular expression per printed line
};

const char* const ms = "[0-9]+\\.[0-9]{3} msec";

// Runs t with standard output going to a file, then prints what it wrote and returns it.
std::string run_captured(const self_test& t) {
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    const int saved = dup(1);
    if (sink == nullptr || saved < 0) {  // cannot capture: run it plainly, judge nothing
        t.run();
        return "";
    }
    dup2(fileno(sink), 1);
    t.run();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    std::rewind(sink);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;) text.append(buf, n);
    std::fclose(sink);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return text;
}

// Whether the whole line matches the POSIX extended regular expression `pattern`.
bool line_matches(const std::string& line, const char* pattern) {
    regex_t re;
    if (regcomp(&re, ("^(" + std::string(pattern) + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    const bool hit = regexec(&re, line.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return hit;
}

// Empty when the text matches the expected lines, else what is wrong.
std::string judge(const self_test& t, const std::string& text) {
    std::vector<std::string> got;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) return "the last line has no newline";
        got.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    for (std::size_t i = 0; i < t.lines.size() || i < got.size(); ++i) {
        if (i >= got.size()) return "line " + std::to_string(i + 1) + " is missing";
        if (i >= t.lines.size()) return "unexpected line " + std::to_string(i + 1) + ": " + got[i];
        if (!line_matches(got[i], t.lines[i]))
            return "line " + std::to_string(i + 1) + " is \"" + got[i] + "\"";
    }
    const cudaError_t e = cudaGetLastError();
    if (e != cudaSuccess)
        return std::string("runtime error left pending: ") + cudaGetErrorString(e);
    return "";
}

long file_size(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? (long)st.st_size : -1;
}

const char* const program = "rozizade3_selftest";
const char* const usage =
    "usage: rozizade3_selftest [--out DIR] [--only NAME[,NAME...]]... [--list] [--help] "
    "[--version]\n";

void print_help() {
    std::printf(
        "%s"
        "Runs the library's self-tests, prints what each one prints, checks it, and ends with\n"
        "\"N passed, M failed\". Exit status: 0 all passed, 1 a self-test failed, 2 nothing ran.\n"
        "\n"
        "  --out DIR    folder of the record file: DIR/test_scripts/test_dbuff_rand_dpr32.bin\n"
        "               (200,000,024 bytes; default: the current directory)\n"
        "  --only NAME  run only the self-tests named (repeatable, or a comma list)\n"
        "  --list       print the self-tests' names, one per line, and exit\n"
        "  --version    print the version and exit\n"
        "  --help       print this text and exit\n",
        usage);
}

int refuse(const std::string& why, bool with_usage) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    if (with_usage) std::fputs(usage, stderr);
    return 2;
}

// Empty when DIR/test_scripts exists (or was made) and takes a new file, else why not. A file
// is made and removed, since permission bits alone do not tell (root, read-only mounts).
std::string check_record_folder(const std::string& dir) {
    const std::string folder = dir + "/test_scripts";
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return "cannot write the record file's folder " + folder + ": " + std::strerror(errno);
    std::string probe = folder + "/.write_probe_XXXXXX";
    const int fd = mkstemp(&probe[0]);
    if (fd < 0)
        return "cannot write the record file's folder " + folder + ": " + std::strerror(errno);
    close(fd);
    unlink(probe.c_str());
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::string out_dir = ".";
    std::vector<std::string> only;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_value = false;
        const std::size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const bool takes_value = arg == "--out" || arg == "--only";
        if (has_value && !takes_value) return refuse("option " + arg + " takes no value", true);
        if (takes_value && !has_value) {
            if (i + 1 >= argc) return refuse("option " + arg + " needs a value", true);
            value = argv[++i];
        }
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        } else if (arg == "--version") {
            std::printf("%s %s (%s backend)\n", program, ROZIZADE3_VERSION,
#if defined(ORVCU_BACKEND_CPU)
                        "cpu"
#else
                        "cuda"
#endif
            );
            return 0;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--out") {
            if (value.empty()) return refuse("option --out needs a folder", true);
            out_dir = value;
        } else if (arg == "--only") {
            for (std::size_t at = 0;;) {
                const std::size_t comma = value.find(',', at);
                only.push_back(value.substr(at, comma == std::string::npos ? comma : comma - at));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        } else {
            return refuse("unknown option '" + std::string(argv[i]) + "'", true);
        }
    }
    const char* complex_lines[] = {"a=1\\.0000 \\+ 1\\.0000i",
                                   "b=1\\.0000 \\+ -1\\.0000i",
                                   "c=a\\+b: c=2\\.0000 \\+ 0\\.0000i",
                                   "c=a-b: c=0\\.0000 \\+ 2\\.0000i",
                                   "c=a\\*b: c=2\\.0000 \\+ 0\\.0000i",
                                   "c=a/b: c=0\\.0000 \\+ 1\\.0000i",
                                   "abs\\(a\\)=1\\.4142"};
    std::vector<const char*> c128 = {"sizeof double=64", "sizeof double=64", "sizeof complex=128",
                                     "sizeof cucomp128=128"};
    std::vector<const char*> c64 = {"sizeof double=64", "sizeof double=64", "sizeof complex64=64"};
    c128.insert(c128.end(), std::begin(complex_lines), std::end(complex_lines));
    c64.insert(c64.end(), std::begin(complex_lines), std::end(complex_lines));
    const std::string fill = std::string("dbuff_rand_dpr32 exec time: ") + ms;
    const std::string filln = std::string("dbuff_rand_dpr32n exec time: ") + ms;
    const std::string copy = std::string("copy \\(5000,5000\\) to host time: ") + ms;
    const self_test tests[] = {
        {"test_cuarray",
         orvcuda::test_cuarray,
         {"q1\\.length=100", "error: res=1", "sum of array: 4950"}},
        {"test_dbuff_rand_dpr32",
         orvcuda::test_dbuff_rand_dpr32,
         {"Tests of dbuff_rand_dpr32\\.\\.\\.", fill.c_str(), copy.c_str(), filln.c_str(),
          copy.c_str()}},
        {"test_orvcumath1", orvcuda::test_orvcumath1, {"pi = 3\\.1415926535897936"}},
        {"test_orvcurarray1",
         orvcuda::test_orvcurarray1,
         {"test_orvcurarray1:", "array\\[0\\], size 5", "array\\[1\\], size 5",
          "array\\[2\\], size 5", "array\\[3\\], size 5", "array\\[4\\], size 5",
          "array\\[0\\], size 0", "array\\[1\\], size 1", "array\\[2\\], size 2",
          "array\\[3\\], size 3", "array\\[4\\], size 4"}},
        {"test_cucomp128_1", orvcuda::cmp::test_cucomp128_1, c128},
        {"test_cucomp64_1", orvcuda::cmp::test_cucomp64_1, c64},
        {"test_dprg32", orvcuda::test_dprg32, {}},
        {"test_dprg64", orvcuda::test_dprg64, {}},
        {"test_cuvec2f_1", orvcuda::test_cuvec2f_1, {}},
        {"test_cudavectf_logic1", orvcuda::test_cudavectf_logic1, {}},
    };
    if (list) {
        for (const self_test& t : tests) std::printf("%s\n", t.name);
        return 0;
    }
    std::vector<bool> chosen(std::size(tests), only.empty());
    for (const std::string& name : only) {
        std::size_t k = 0;
        while (k < std::size(tests) && name != tests[k].name) ++k;
        if (k == std::size(tests))
            return refuse("no self-test named '" + name + "' (--list names them)", false);
        chosen[k] = true;
    }
    for (std::size_t k = 0; k < std::size(tests); ++k) {
        if (!chosen[k] || tests[k].run != orvcuda::test_dbuff_rand_dpr32) continue;
        const std::string why = check_record_folder(out_dir);
        if (!why.empty()) return refuse(why, false);
        // The random-fill test writes to ./test_scripts: the folder becomes the current one.
        if (chdir(out_dir.c_str()) != 0)
            return refuse("cannot enter " + out_dir + ": " + std::strerror(errno), false);
    }

    std::printf("ROZIZADE3: Cuda Library Tests.\n");
    int devices = 0;
    const cudaError_t probe = cudaGetDeviceCount(&devices);
    if (probe != cudaSuccess || devices == 0) {
        std::printf("rozizade3_selftest: no usable device: %s\n",
                    probe != cudaSuccess ? cudaGetErrorString(probe) : "no device found");
        cudaGetLastError();
    }
    cudaGetLastError();  // each self-test is judged by the errors it leaves itself
    int passed = 0, failed = 0;
    std::vector<std::string> failures;
    for (std::size_t k = 0; k < std::size(tests); ++k) {
        if (!chosen[k]) continue;
        const self_test& t = tests[k];
        std::string why = judge(t, run_captured(t));
        const long want = 200000024;
        if (why.empty() && t.run == orvcuda::test_dbuff_rand_dpr32 &&
            file_size("./test_scripts/test_dbuff_rand_dpr32.bin") != want)
            why = "./test_scripts/test_dbuff_rand_dpr32.bin is not 200000024 bytes";
        if (why.empty()) {
            ++passed;
        } else {
            ++failed;
            failures.push_back(std::string(t.name) + ": " + why);
        }
    }
    for (const std::string& f : failures) std::printf("FAILED %s\n", f.c_str());
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
