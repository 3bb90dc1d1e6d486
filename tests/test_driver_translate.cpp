// The compiler driver's translation: input snippets and the text they become, and the sources
// it refuses with their messages.
#include "../src/driver/translate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvcuda::driver::translate;

const std::string launch = "::orvcuda::cpurt::detail::launch_at(";
const std::string zero = "::orvcuda::cpurt::detail::literal_zero{}";
const std::string dyn = "::orvcuda::cpurt::detail::dynamic_shared_bytes()";

std::string ref(const std::string& k) { return ")(ORVCU_KERNEL_REF(" + k + "))"; }

std::string translated(const std::string& in) {
    const auto t = translate(in, "t.cu");
    EXPECT_TRUE(t.errors.empty()) << in << "\n" << (t.errors.empty() ? "" : t.errors[0]);
    return t.changed ? t.text : in;
}

struct rewrite_case {
    const char* what;
    std::string in, out;
};

TEST(DriverTranslate, RewritesLaunchesAndSharedArraysAsWritten) {
    const rewrite_case cases[] = {
        {"two arguments", "k<<<g, b>>>(x, y);", launch + "g, b" + ref("k") + "(x, y);"},
        {"shared bytes and stream", "k<<<g, b, s, st>>>();",
         launch + "g, b, s, st" + ref("k") + "();"},
        {"three arguments", "k<<<g, b, n * sizeof(float)>>>(p);",
         launch + "g, b, n * sizeof(float)" + ref("k") + "(p);"},
        {"template kernel", "reduce<T, 256><<<g, b>>>(p);",
         launch + "g, b" + ref("reduce < T , 256 >") + "(p);"},
        {"nested template arguments", "k<std::pair<int, int>><<<1, 1>>>(p);",
         launch + "1, 1" + ref("k < std :: pair < int , int > >") + "(p);"},
        {"qualified", "ns::k<<<1, 1>>>();", launch + "1, 1" + ref("ns :: k") + "();"},
        {"global scope", "::k<<<1, 1>>>();", launch + "1, 1" + ref(":: k") + "();"},
        {"dependent template", "ns::template k<T><<<1, 1>>>();",
         launch + "1, 1" + ref("ns :: template k < T >") + "();"},
        {"parenthesised kernel", "(*fp)<<<1, 1>>>(x);", launch + "1, 1" + ref("( * fp )") + "(x);"},
        {"table of kernels", "ks[i]<<<1, 1>>>(x);", launch + "1, 1" + ref("ks [ i ]") + "(x);"},
        {"member pointers", "ops.fn<<<1, 1>>>(x); p->fn<<<1, 1>>>(x);",
         launch + "1, 1" + ref("ops . fn") + "(x); " + launch + "1, 1" + ref("p -> fn") + "(x);"},
        {"digit separators", "k<<<1'024, 2>>>(x);", launch + "1'024, 2" + ref("k") + "(x);"},
        {"after return", "return k<<<1, 1>>>();", "return " + launch + "1, 1" + ref("k") + "();"},
        {">> inside the configuration", "k<<<dim3(std::max<int>(a, b)), f(c >> 1)>>>(x);",
         launch + "dim3(std::max<int>(a, b)), f(c >> 1)" + ref("k") + "(x);"},
        {"literal zeros become null where a pointer is taken", "k<<<1, 1>>>(0, NULL, 0L, x0);",
         launch + "1, 1" + ref("k") + "(" + zero + ", " + zero + ", " + zero + ", x0);"},
        {"a 0 among template arguments stays", "k<<<1, 1>>>(f<int, 0>(x), 0);",
         launch + "1, 1" + ref("k") + "(f<int, 0>(x), 0);"},
        {"a 0 inside a call stays", "k<<<1, 1>>>(f(a, 0, b), 0);",
         launch + "1, 1" + ref("k") + "(f(a, 0, b), " + zero + ");"},
        {"in a macro definition", "#define L(k) k<<<1, \\\n  2>>>()\n",
         "#define L(k) " + launch + "1, \\\n  2" + ref("k") + "()\n"},
        {"shared array in a function", "__global__ void f() { extern __shared__ float s[]; }",
         "__global__ void f() { float* const s = static_cast<float*>(" + dyn + "); }"},
        {"aligned, volatile, templated",
         "template <class T> __device__ T* g() { extern __shared__ __align__(16) volatile T "
         "a[]; return a; }",
         "template <class T> __device__ T* g() { volatile T* const a = static_cast<volatile T*>(" +
             dyn + "); return a; }"},
        {"alignas", "void f() { extern __shared__ alignas(8) unsigned char b[]; }",
         "void f() { unsigned char* const b = static_cast<unsigned char*>(" + dyn + "); }"},
        {"unroll hints become empty lines",
         "for (;;) {\n#pragma unroll\n  for (i = 0; i < 4; ++i) x();\n  #pragma unroll 4\n}",
         "for (;;) {\n\n  for (i = 0; i < 4; ++i) x();\n  \n}"},
        {"other pragmas stay", "#pragma once\n#pragma GCC unroll 4\n#pragma unrolled\n",
         "#pragma once\n#pragma GCC unroll 4\n#pragma unrolled\n"},
        {"shared array at namespace scope", "namespace n { extern __shared__ int s[]; }",
         "namespace n { [[maybe_unused]] static "
         "::orvcuda::cpurt::detail::dynamic_shared_array<int> "
         "s; }"},
    };
    for (const rewrite_case& c : cases) EXPECT_EQ(translated(c.in), c.out) << c.what;
}

TEST(DriverTranslate, LeavesEverythingElseAlone) {
    const char* cases[] = {
        "// k<<<1, 1>>>();\n",
        "/* k<<<1, 1>>>(); */",
        "const char* s = \"k<<<1, 1>>>();\";",
        "auto r = R\"x(k<<<1, 1>>>();)x\";",
        "char c = '<'; char d = '>';",
        "int n = 1'000'000 << 2;",
        "std::vector<std::vector<std::pair<int,int>>> v;",
        "os << x << y;",
        "friend std::ostream& operator<<<T>(std::ostream&, const S<T>&);",
        "extern \"C\" int f(int);",
        "extern int shared_count;",
        "__shared__ float s[32];",
        "__host__ __device__ int f(int x) {\n  return x;\n}\n",
        "int host(int x) {\n  return x;\n}\n",
    };
    for (const char* in : cases) {
        const auto t = translate(in, "t.cu");
        EXPECT_TRUE(t.errors.empty()) << in;
        EXPECT_FALSE(t.changed) << in << "\nbecame\n" << t.text;
    }
}

TEST(DriverTranslate, EveryLineKeepsItsNumber) {
    const std::string in =
        "const char* r = R\"x(a\n"
        "b)x\"; /* c\n"
        "d */\n"
        "__global__ void k(int* p) {\n"
        "  extern __shared__\n"
        "     int s[];\n"
        "  p[0] = s[0];\n"
        "}\n"
        "int main() {\n"
        "  k<<<dim3(1,\n"
        "          1),\n"
        "      32>>>(nullptr);\n"
        "  return 0;  // line 13\n"
        "}\n";
    const std::string out = translated(in);
    // The lines the translation adds say with #line where the next one is; every other line
    // must be where it was in the input.
    std::vector<std::pair<int, std::string>> at_line;
    int logical = 1;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t nl = out.find('\n', at);
        const std::string l = out.substr(at, nl - at);
        at = nl + 1;
        if (l.rfind("#line ", 0) == 0) {
            logical = std::stoi(l.substr(6));
            continue;
        }
        if (l.find("__CUDA_ARCH__") == std::string::npos && l.find(" clock") == std::string::npos)
            at_line.emplace_back(logical, l);
        ++logical;
    }
    ASSERT_EQ(at_line.size(), 14u) << out;
    for (int n = 1; n <= 14; ++n) EXPECT_EQ(at_line[n - 1].first, n) << at_line[n - 1].second;
    EXPECT_EQ(at_line[6].second, "  p[0] = s[0];");
    EXPECT_EQ(at_line[12].second, "  return 0;  // line 13");
}

TEST(DriverTranslate, DeviceOnlyBodiesSeeTheArchitecture) {
    struct arch_case {
        const char* what;
        std::string in;
        bool device;
    };
    const arch_case cases[] = {
        {"kernel", "__global__ void k() {\n  body();\n}\n", true},
        {"device function", "__device__ int f() {\n  return 1;\n}\n", true},
        {"template device function", "template <class T>\n__device__ T f(T x) {\n  return x;\n}\n",
         true},
        {"a macro for __device__", "#define DEV __device__\nDEV int f() {\n  return 1;\n}\n", true},
        {"a macro with the type", "#define DEV_INT __device__ int\nDEV_INT f() {\n  return 1;\n}\n",
         true},
        {"member of a class", "struct S {\n  __device__ int f() {\n    return 1;\n  }\n};\n", true},
        {"host and device", "__host__ __device__ int f() {\n  return 1;\n}\n", false},
        {"a macro for both", "#define HD __host__ __device__\nHD int f() {\n  return 1;\n}\n",
         false},
        {"host function", "int f() {\n  return 1;\n}\n", false},
        {"device variable initialiser", "__device__ int t[] = {\n  1, 2};\n", false},
    };
    for (const arch_case& c : cases) {
        const std::string out = translated(c.in);
        EXPECT_EQ(out.find("#define __CUDA_ARCH__ ORVCU_CPU_CUDA_ARCH\n") != std::string::npos,
                  c.device)
            << c.what << "\n"
            << out;
        EXPECT_EQ(out.find("#undef __CUDA_ARCH__\n") != std::string::npos, c.device) << c.what;
    }
    // The branches of a conditional each start from the same scopes.
    const std::string branches =
        "#if A\n__device__ int f(int a) {\n#else\n__device__ int f(int a, int b) {\n#endif\n"
        "  return a;\n}\nint host() {\n  return 0;\n}\n";
    const std::string out = translated(branches);
    EXPECT_EQ(out.find("#undef __CUDA_ARCH__"), out.rfind("#undef __CUDA_ARCH__")) << out;
    EXPECT_LT(out.find("#undef __CUDA_ARCH__"), out.find("int host()")) << out;
}

TEST(DriverTranslate, RefusesWhatItCannotTranslateWithFileAndLine) {
    struct refusal {
        std::string in, message;
    };
    const refusal cases[] = {
        {"\nk<<<1, 1>>>;", "t.cu:2: error: a <<< >>> launch must be followed by its argument list"},
        {"k<<<1, 1(x);", "t.cu:1: error: this <<< launch has no matching >>>"},
        {"k<<<>>>(x);", "t.cu:1: error: a <<< >>> launch needs a grid and a block"},
        {"x = 1 + <<<1, 1>>>(x);",
         "t.cu:1: error: cannot tell which kernel this <<< >>> launch starts"},
        {"k<<<1, 1>>>(x;\n}", "t.cu:1: error: the argument list of this launch is not closed"},
        {"void f() {\n\n extern __shared__ float x; }",
         "t.cu:3: error: extern __shared__ must declare one array of unknown size, as in "
         "'extern __shared__ float name[];'"},
        {"void f() { extern __shared__ float a[], b[]; }",
         "t.cu:1: error: extern __shared__ must declare one array of unknown size, as in "
         "'extern __shared__ float name[];'"},
    };
    for (const refusal& c : cases) {
        const auto t = translate(c.in, "t.cu");
        ASSERT_EQ(t.errors.size(), 1u) << c.in;
        EXPECT_EQ(t.errors[0], c.message);
        EXPECT_TRUE(t.text.empty());
    }
}

TEST(DriverTranslate, ListsIncludes) {
    const auto t =
        translate("#include \"a.cuh\"\n#  include <b/c.h>\n// #include \"no.h\"\n", "t.cu");
    ASSERT_EQ(t.includes.size(), 2u);
    EXPECT_EQ(t.includes[0].name, "a.cuh");
    EXPECT_FALSE(t.includes[0].angled);
    EXPECT_EQ(t.includes[1].name, "b/c.h");
    EXPECT_TRUE(t.includes[1].angled);
    EXPECT_EQ(t.includes[1].line, 2);
}

}  // namespace
