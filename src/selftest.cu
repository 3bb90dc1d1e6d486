// Self-test report with a verdict: the banner line, then every exported self-test in module
// order, each report printed exactly as the self-test prints it and checked against what it
// must print (fixed lines exactly, timing lines by their form) and against a runtime error left
// pending. Ends with "N passed, M failed"; exits 1 when any self-test failed. On a GPU machine
// this is the check that an installation works.
#include <rozizade3.hpp>

#include <cstdio>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
        if (!std::regex_match(got[i], std::regex(t.lines[i])))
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

}  // namespace

int main() {
    std::printf("ROZIZADE3: Cuda Library Tests.\n");
    mkdir("./test_scripts", 0755);  // the random-fill test writes its file there
    int devices = 0;
    const cudaError_t probe = cudaGetDeviceCount(&devices);
    if (probe != cudaSuccess || devices == 0) {
        std::printf("rozizade3_selftest: no usable device: %s\n",
                    probe != cudaSuccess ? cudaGetErrorString(probe) : "no device found");
        cudaGetLastError();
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
    cudaGetLastError();  // each self-test is judged by the errors it leaves itself
    int passed = 0, failed = 0;
    std::vector<std::string> failures;
    for (const self_test& t : tests) {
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
