// The block compiler over clang's AST (libclang): which kernels may run as region loops, and
// their block functions.
//
// A kernel is taken only when every step is proven: its barriers are __syncthreads() statements
// in a sequence of statements, in for/while loops and ifs whose conditions are block-uniform
// (parameters never written, blockIdx, blockDim, gridDim, constants, and locals assigned only
// from those); everything it calls is known not to wait. Anything else stays on the fiber path,
// with the reason as a remark.
#include "blockc.hpp"

#include <clang-c/Index.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvcuda {
namespace driver {

bool block_compiler_built() { return true; }

namespace {

std::string str(CXString s) {
    const char* c = clang_getCString(s);
    std::string r = c != nullptr ? c : "";
    clang_disposeString(s);
    return r;
}

bool starts_with(const std::string& s, const std::string& p) {
    return s.compare(0, p.size(), p) == 0;
}

// A refusal: why, and where.
struct refused {
    std::string why;
    unsigned line;
};

struct node {
    CXCursor c;
    CXCursorKind kind;
    unsigned begin, end;  // offsets in the main file (expansion locations)
    bool macro;           // starts and ends inside macro expansions: the offsets are not its own
    bool macro_edge;      // starts or ends inside one
    int parent;
    std::vector<int> kids;
};

unsigned offset_of(CXSourceLocation l) {
    unsigned off = 0;
    clang_getExpansionLocation(l, nullptr, nullptr, nullptr, &off);
    return off;
}
unsigned line_of(CXCursor c) {
    unsigned line = 0;
    clang_getPresumedLocation(clang_getCursorLocation(c), nullptr, &line, nullptr);
    return line;
}

// The identity of a declaration: where its name is.
std::string decl_key(CXCursor c) {
    CXFile f;
    unsigned off = 0;
    clang_getExpansionLocation(clang_getCursorLocation(c), &f, nullptr, nullptr, &off);
    return str(clang_getFileName(f)) + ":" + std::to_string(off);
}

class kernel_compiler;

// What one parse knows: the text, the library's folders, and which functions may be called.
struct unit {
    CXTranslationUnit tu;
    std::string text;
    std::vector<std::string> library_dirs;
    std::map<std::string, int> callee_ok;  // 1 may be called, 0 waits or is unknown, 2 checking
    std::map<std::string, std::string> callee_why;
};

bool contains_word(const std::string& s, const char* w) {
    const std::size_t n = std::strlen(w);
    for (std::size_t at = s.find(w); at != std::string::npos; at = s.find(w, at + 1)) {
        const bool left = at == 0 || !(std::isalnum((unsigned char)s[at - 1]) || s[at - 1] == '_');
        const bool right =
            at + n >= s.size() || !(std::isalnum((unsigned char)s[at + n]) || s[at + n] == '_');
        if (left && right) return true;
    }
    return false;
}

class kernel_compiler {
  public:
    kernel_compiler(unit& u, CXCursor fn, int serial) : u_(u), fn_(fn), serial_(serial) {}

    // Whether a grid-stride loop runs in lockstep.
    bool has_lockstep() const { return lockstep_ >= 0; }

    // The block function and its registration, or a refusal.
    bool compile(std::string* out, refused* why, int* regions, int* arrays) {
        name_ = str(clang_getCursorSpelling(fn_));
        CXCursor body = clang_getNullCursor();
        clang_visitChildren(
            fn_,
            [](CXCursor c, CXCursor, CXClientData d) {
                if (clang_getCursorKind(c) == CXCursor_CompoundStmt) {
                    *static_cast<CXCursor*>(d) = c;
                    return CXChildVisit_Break;
                }
                return CXChildVisit_Continue;
            },
            &body);
        if (clang_Cursor_isNull(body)) return fail(why, "no body", line_of(fn_));
        root_ = build(body, -1);
        if (!check_kernel(why)) return false;
        if (!has_barrier(root_) && !plan_lockstep(why)) return false;
        if (!find_uniform(why)) return false;
        if (!plan_locals(why)) return false;
        std::string code;
        if (!emit_function(&code, why)) return false;
        *out = code;
        *regions = region_count_;
        *arrays = (int)replicated_.size();
        return true;
    }

  private:
    // -- The tree of the kernel's body --
    int build(CXCursor c, int parent) {
        node n;
        n.c = c;
        n.kind = clang_getCursorKind(c);
        const CXSourceRange r = clang_getCursorExtent(c);
        n.begin = offset_of(clang_getRangeStart(r));
        n.end = offset_of(clang_getRangeEnd(r));
        auto from_macro = [](CXSourceLocation l) {
            CXFile f = nullptr;
            unsigned off = 0;
            clang_getSpellingLocation(l, &f, nullptr, nullptr, &off);
            return !clang_Location_isFromMainFile(l) || off != offset_of(l) || f == nullptr;
        };
        const bool mb = from_macro(clang_getRangeStart(r)), me = from_macro(clang_getRangeEnd(r));
        n.macro = mb && me;
        n.macro_edge = mb || me;
        n.parent = parent;
        const int id = (int)nodes_.size();
        nodes_.push_back(n);
        std::vector<CXCursor> kids;
        clang_visitChildren(
            c,
            [](CXCursor k, CXCursor, CXClientData d) {
                static_cast<std::vector<CXCursor>*>(d)->push_back(k);
                return CXChildVisit_Continue;
            },
            &kids);
        for (const CXCursor& k : kids) {
            const int kid = build(k, id);
            nodes_[id].kids.push_back(kid);
        }
        return id;
    }
    const node& at(int i) const { return nodes_[i]; }
    std::string text(unsigned b, unsigned e) const {
        if (e < b || e > u_.text.size()) return "";
        return u_.text.substr(b, e - b);
    }
    bool fail(refused* why, const std::string& w, unsigned line) {
        why->why = w;
        why->line = line;
        return false;
    }

    static bool is_call_to(const node& n, const char* name) {
        if (n.kind != CXCursor_CallExpr) return false;
        const CXCursor r = clang_getCursorReferenced(n.c);
        return !clang_Cursor_isNull(r) && str(clang_getCursorSpelling(r)) == name;
    }
    bool is_barrier(int i) const { return is_call_to(at(i), "__syncthreads"); }
    bool has_barrier(int i) const {
        if (is_barrier(i)) return true;
        for (int k : at(i).kids)
            if (has_barrier(k)) return true;
        return false;
    }
    bool inside(int i, int ancestor) const {
        for (; i >= 0; i = at(i).parent)
            if (i == ancestor) return true;
        return false;
    }

    std::vector<CXToken> tokens(unsigned b, unsigned e) {
        std::vector<CXToken> out;
        CXFile f = clang_getFile(u_.tu, main_name().c_str());
        const CXSourceRange r = clang_getRange(clang_getLocationForOffset(u_.tu, f, b),
                                               clang_getLocationForOffset(u_.tu, f, e));
        CXToken* t = nullptr;
        unsigned n = 0;
        clang_tokenize(u_.tu, r, &t, &n);
        out.assign(t, t + n);
        clang_disposeTokens(u_.tu, t, n);  // the spellings stay readable through the unit
        return out;
    }
    std::string main_name() const { return str(clang_getTranslationUnitSpelling(u_.tu)); }
    unsigned token_offset(const CXToken& t) const {
        return offset_of(clang_getTokenLocation(u_.tu, t));
    }
    std::string spelling(const CXToken& t) const { return str(clang_getTokenSpelling(u_.tu, t)); }

    // The operator of a binary or unary expression, read from its tokens ("" when unsure).
    std::string binary_op(int i) {
        const node& n = at(i);
        if (n.kids.size() != 2) return "";
        const node& lhs = at(n.kids[0]);
        const node& rhs = at(n.kids[1]);
        if (lhs.macro_edge || rhs.macro_edge) return "";
        const auto t = token_texts(lhs.end, rhs.begin);
        if (t.empty() || t.front().empty() || std::isalnum((unsigned char)t.front()[0]) ||
            t.front()[0] == '_')
            return "";
        return t.front();
    }
    std::string unary_op(int i) {
        const node& n = at(i);
        if (n.kids.size() != 1 || n.macro_edge || at(n.kids[0]).macro_edge) return "";
        const node& k = at(n.kids[0]);
        if (k.begin > n.begin) {
            const auto t = token_texts(n.begin, k.begin);
            return t.empty() ? "" : t.front();
        }
        const auto t = token_texts(k.end, n.end);
        return t.empty() ? "" : t.back();
    }
    std::vector<std::string> token_texts(unsigned b, unsigned e) {
        std::vector<std::string> out;
        if (e <= b) return out;
        for (const CXToken& t : tokens(b, e)) {
            const unsigned o = token_offset(t);
            if (o >= b && o < e) out.push_back(spelling(t));
        }
        return out;
    }

    // -- What the kernel may do at all --
    bool check_kernel(refused* why) {
        const std::string body = text(at(root_).begin, at(root_).end);
        for (const char* w : {"assert", "__func__", "__FUNCTION__", "__PRETTY_FUNCTION__"})
            if (contains_word(body, w))
                return fail(why, std::string("it names its own function (") + w + ")",
                            line_of(at(root_).c));
        std::istringstream lines(body);
        for (std::string l; std::getline(lines, l);) {
            const std::size_t k = l.find_first_not_of(" \t");
            if (k == std::string::npos || l[k] != '#') continue;
            const std::string d = l.substr(k);
            if (!starts_with(d, "#define __CUDA_ARCH__") && !starts_with(d, "#define clock()") &&
                !starts_with(d, "#undef __CUDA_ARCH__") && !starts_with(d, "#undef clock") &&
                !starts_with(d, "#line"))
                return fail(why, "a preprocessor directive inside the kernel",
                            line_of(at(root_).c));
        }
        // Parameters are each thread's own copy on the fiber path, shared here: read-only.
        for (int i = 0; i < (int)nodes_.size(); ++i) {
            const node& n = at(i);
            switch (n.kind) {
                case CXCursor_GotoStmt:
                case CXCursor_IndirectGotoStmt:
                case CXCursor_LabelStmt:
                    return fail(why, "goto or a label", line_of(n.c));
                case CXCursor_LambdaExpr:
                    return fail(why, "a lambda", line_of(n.c));
                case CXCursor_ReturnStmt:
                    if (!n.kids.empty()) return fail(why, "a return with a value", line_of(n.c));
                    if (text(n.begin, n.begin + 6) != "return")
                        return fail(why, "a return inside a macro", line_of(n.c));
                    break;
                case CXCursor_BreakStmt:
                case CXCursor_ContinueStmt: {
                    const int target = jump_target(i, n.kind == CXCursor_BreakStmt);
                    if (target < 0 || has_barrier(target))
                        return fail(why, "a break or continue out of a loop with a barrier",
                                    line_of(n.c));
                    break;
                }
                case CXCursor_CallExpr:
                    if (is_barrier(i)) break;
                    if (!callee_allowed(i, why)) return false;
                    break;
                case CXCursor_DeclRefExpr: {
                    const CXCursor r = clang_getCursorReferenced(n.c);
                    if (clang_getCursorKind(r) == CXCursor_ParmDecl && written(i))
                        return fail(
                            why,
                            "it writes its parameter '" + str(clang_getCursorSpelling(r)) + "'",
                            line_of(n.c));
                    break;
                }
                default:
                    break;
            }
        }
        return true;
    }

    // The loop (or switch, for break) a jump leaves, inside the kernel; -1 when there is none.
    int jump_target(int i, bool is_break) const {
        for (int p = at(i).parent; p >= 0; p = at(p).parent) {
            const CXCursorKind k = at(p).kind;
            if (k == CXCursor_ForStmt || k == CXCursor_WhileStmt || k == CXCursor_DoStmt ||
                k == CXCursor_CXXForRangeStmt || (is_break && k == CXCursor_SwitchStmt))
                return p;
        }
        return -1;
    }

    bool in_library(CXCursor decl, std::string* file) const {
        CXFile f;
        clang_getExpansionLocation(clang_getCursorLocation(decl), &f, nullptr, nullptr, nullptr);
        *file = str(clang_getFileName(f));
        for (const std::string& d : u_.library_dirs)
            if (starts_with(*file, d + "/")) return true;
        return false;
    }

    // Whether a call may stand in a region: it cannot wait at a barrier or a warp primitive,
    // launch, or depend on the fiber scheduler.
    bool callee_allowed(int i, refused* why) {
        const node& n = at(i);
        const CXCursor r = clang_getCursorReferenced(n.c);
        if (clang_Cursor_isNull(r))
            return fail(why, "a call through a pointer or to an unknown function", line_of(n.c));
        std::string reason;
        if (!function_ok(r, &reason)) return fail(why, reason, line_of(n.c));
        return true;
    }

    bool function_ok(CXCursor f, std::string* reason) {
        const std::string key = decl_key(f);
        const std::string name = str(clang_getCursorSpelling(f));
        const auto known = u_.callee_ok.find(key);
        if (known != u_.callee_ok.end()) {
            if (known->second == 2) {
                *reason = "it reaches '" + name + "' recursively";
                return false;
            }
            if (known->second == 0) *reason = u_.callee_why[key];
            return known->second == 1;
        }
        u_.callee_ok[key] = 2;
        std::string why;
        const bool ok = function_ok_uncached(f, name, &why);
        u_.callee_ok[key] = ok ? 1 : 0;
        u_.callee_why[key] = why;
        *reason = why;
        return ok;
    }

    bool function_ok_uncached(CXCursor f, const std::string& name, std::string* why) {
        const CXCursorKind k = clang_getCursorKind(f);
        if (k != CXCursor_FunctionDecl && k != CXCursor_CXXMethod && k != CXCursor_Constructor &&
            k != CXCursor_Destructor && k != CXCursor_ConversionFunction &&
            k != CXCursor_FunctionTemplate) {
            *why = "a call to '" + name + "', which is not a known function";
            return false;
        }
        if (clang_Location_isInSystemHeader(clang_getCursorLocation(f)) ||
            starts_with(name, "__builtin_"))
            return true;
        std::string file;
        if (in_library(f, &file)) {
            const std::string base = file.substr(file.rfind('/') + 1);
            static const std::set<std::string> plain_headers = {
                "math.hpp",     "atomics.hpp",        "intrinsics.hpp", "half.hpp",
                "bf16.hpp",     "narrow_float.hpp",   "clock.hpp",      "device_fault.hpp",
                "builtins.hpp", "vector_functions.h", "vector_types.h", "vector_functions.hpp"};
            if (plain_headers.count(base) != 0) return true;
            if (base == "translated.hpp" &&
                (name == "dynamic_shared_bytes" || k == CXCursor_ConversionFunction))
                return true;
            if (base == "orvcu_platform.hpp" && (name == "dynamic_shared" || name == "mul_rn" ||
                                                 name == "sub_rn" || name == "fma_on_device"))
                return true;
            if (file.find("/orvcu_cpu/") != std::string::npos || base == "orvcu_platform.hpp") {
                *why = "it calls '" + name + "', which may wait or launch";
                return false;
            }
        }
        // Members the compiler writes for a plain type do nothing but copy.
        if ((k == CXCursor_Constructor || k == CXCursor_Destructor || k == CXCursor_CXXMethod) &&
            clang_Cursor_isNull(clang_getCursorDefinition(f))) {
            const CXCursor cls = clang_getCursorSemanticParent(f);
            if (clang_isPODType(clang_getCursorType(cls))) return true;
        }
        const CXCursor def = clang_getCursorDefinition(f);
        if (clang_Cursor_isNull(def)) {
            *why = "it calls '" + name + "', whose body is not in this file";
            return false;
        }
        // A function of the user's: nothing in it may wait, at any depth.
        struct walk {
            kernel_compiler* self;
            std::string* why;
            bool ok;
        } w{this, why, true};
        clang_visitChildren(
            def,
            [](CXCursor c, CXCursor, CXClientData d) {
                walk& w = *static_cast<walk*>(d);
                const CXCursorKind ck = clang_getCursorKind(c);
                if (ck == CXCursor_CallExpr) {
                    const CXCursor r = clang_getCursorReferenced(c);
                    if (clang_Cursor_isNull(r)) {
                        *w.why = "a function it calls makes a call through a pointer";
                        w.ok = false;
                        return CXChildVisit_Break;
                    }
                    if (str(clang_getCursorSpelling(r)) == "__syncthreads") {
                        *w.why = "a function it calls waits at a barrier";
                        w.ok = false;
                        return CXChildVisit_Break;
                    }
                    if (!w.self->function_ok(r, w.why)) {
                        w.ok = false;
                        return CXChildVisit_Break;
                    }
                }
                if (ck == CXCursor_LambdaExpr) {
                    *w.why = "a function it calls holds a lambda";
                    w.ok = false;
                    return CXChildVisit_Break;
                }
                return CXChildVisit_Recurse;
            },
            &w);
        return w.ok;
    }

    // -- Writes: whether an expression's value is changed or its address escapes --
    bool written(int i) {
        int cur = i;
        for (;;) {
            const int p = at(cur).parent;
            if (p < 0) return false;
            const node& pn = at(p);
            const bool first = !pn.kids.empty() && pn.kids[0] == cur;
            switch (pn.kind) {
                case CXCursor_ParenExpr:
                case CXCursor_UnexposedExpr:
                    cur = p;
                    continue;
                case CXCursor_MemberRefExpr: {
                    if (!first) return false;
                    if (clang_getCursorType(at(cur).c).kind == CXType_Pointer) return false;
                    const int gp = pn.parent;
                    if (gp >= 0 && at(gp).kind == CXCursor_CallExpr && !at(gp).kids.empty() &&
                        at(gp).kids[0] == p) {
                        const CXCursor m = clang_getCursorReferenced(pn.c);
                        return clang_Cursor_isNull(m) || !clang_CXXMethod_isConst(m);
                    }
                    cur = p;
                    continue;
                }
                case CXCursor_ArraySubscriptExpr: {
                    if (!first) return false;
                    const CXTypeKind tk = clang_getCursorType(at(cur).c).kind;
                    if (tk == CXType_Pointer) return false;
                    cur = p;
                    continue;
                }
                case CXCursor_BinaryOperator: {
                    const std::string op = binary_op(p);
                    if (op.empty()) return true;
                    return first && op == "=";
                }
                case CXCursor_CompoundAssignOperator:
                    return first;
                case CXCursor_UnaryOperator: {
                    const std::string op = unary_op(p);
                    return op.empty() || op == "++" || op == "--" || op == "&";
                }
                case CXCursor_CallExpr: {
                    const int args = clang_Cursor_getNumArguments(pn.c);
                    const CXCursor callee = clang_getCursorReferenced(pn.c);
                    for (int a = 0; a < args; ++a) {
                        // The same expression: cursors from a visit and from the call differ.
                        const CXCursor arg = clang_Cursor_getArgument(pn.c, (unsigned)a);
                        const CXSourceRange ar = clang_getCursorExtent(arg);
                        if (clang_getCursorKind(arg) != at(cur).kind ||
                            offset_of(clang_getRangeStart(ar)) != at(cur).begin ||
                            offset_of(clang_getRangeEnd(ar)) != at(cur).end)
                            continue;
                        if (clang_Cursor_isNull(callee)) return true;
                        if (clang_getCursorKind(callee) == CXCursor_CXXMethod &&
                            starts_with(str(clang_getCursorSpelling(callee)), "operator"))
                            return !clang_CXXMethod_isConst(callee);
                        const CXType ft = clang_getCursorType(callee);
                        const int np = clang_getNumArgTypes(ft);
                        if (np < 0) return true;
                        if (a >= np) return false;  // through the ellipsis: by value
                        const CXType pt = clang_getArgType(ft, (unsigned)a);
                        if (pt.kind == CXType_LValueReference)
                            return !clang_isConstQualifiedType(clang_getPointeeType(pt));
                        return pt.kind == CXType_RValueReference;
                    }
                    return true;
                }
                case CXCursor_VarDecl: {
                    const CXType t = clang_getCursorType(pn.c);
                    if (t.kind == CXType_LValueReference)
                        return !clang_isConstQualifiedType(clang_getPointeeType(t));
                    return t.kind == CXType_RValueReference;
                }
                case CXCursor_CXXForRangeStmt:
                case CXCursor_LambdaExpr:
                    return true;
                default:
                    return false;
            }
        }
    }

    // Whether the address of what node i names escapes: '&', a reference bound to it, a call
    // that takes it by reference, or a method called on it.
    bool escapes(int i) {
        int cur = i;
        for (;;) {
            const int p = at(cur).parent;
            if (p < 0) return false;
            const node& pn = at(p);
            const bool first = !pn.kids.empty() && pn.kids[0] == cur;
            switch (pn.kind) {
                case CXCursor_ParenExpr:
                case CXCursor_UnexposedExpr:
                    cur = p;
                    continue;
                case CXCursor_MemberRefExpr:
                case CXCursor_ArraySubscriptExpr:
                    if (!first) return false;
                    cur = p;
                    continue;
                case CXCursor_BinaryOperator:
                case CXCursor_CompoundAssignOperator:
                case CXCursor_ConditionalOperator:
                    return pn.kind == CXCursor_ConditionalOperator && !first;  // an lvalue
                case CXCursor_UnaryOperator: {
                    const std::string op = unary_op(p);
                    return op.empty() || op == "&";
                }
                case CXCursor_CallExpr:
                case CXCursor_VarDecl:
                case CXCursor_CXXForRangeStmt:
                case CXCursor_LambdaExpr:
                    return written(i);
                default:
                    return false;
            }
        }
    }

    // -- Uniform values --
    bool is_builtin_block_value(CXCursor v) const {
        const std::string n = str(clang_getCursorSpelling(v));
        const CXCursor parent = clang_getCursorSemanticParent(v);
        return clang_getCursorKind(parent) == CXCursor_TranslationUnit &&
               (n == "blockIdx" || n == "blockDim" || n == "gridDim" || n == "warpSize");
    }
    bool is_local(CXCursor v) const {
        return clang_equalCursors(clang_getCursorSemanticParent(v), fn_) ||
               local_keys_.count(decl_key(v)) != 0;
    }

    // An expression whose value is the same for every thread of the block, without effects.
    bool uniform(int i) {
        const node& n = at(i);
        switch (n.kind) {
            case CXCursor_IntegerLiteral:
            case CXCursor_FloatingLiteral:
            case CXCursor_CharacterLiteral:
            case CXCursor_CXXBoolLiteralExpr:
            case CXCursor_CXXNullPtrLiteralExpr:
            case CXCursor_UnaryExpr:  // sizeof, alignof
                return true;
            case CXCursor_ParenExpr:
            case CXCursor_UnexposedExpr:
            case CXCursor_CStyleCastExpr:
            case CXCursor_CXXStaticCastExpr:
            case CXCursor_CXXFunctionalCastExpr:
            case CXCursor_ConditionalOperator:
                break;
            case CXCursor_TypeRef:
                return true;
            case CXCursor_CallExpr: {
                // A few pure functions of uniform values (min, a count of leading zeros).
                const CXCursor f = clang_getCursorReferenced(n.c);
                if (clang_Cursor_isNull(f)) return false;
                const std::string name = str(clang_getCursorSpelling(f));
                static const std::set<std::string> pure_calls = {"min",
                                                                 "max",
                                                                 "umin",
                                                                 "umax",
                                                                 "llmin",
                                                                 "llmax",
                                                                 "abs",
                                                                 "__clz",
                                                                 "__popc",
                                                                 "__ffs",
                                                                 "__builtin_clz",
                                                                 "__builtin_ctz",
                                                                 "__builtin_popcount",
                                                                 "dynamic_shared_bytes",
                                                                 "dynamic_shared"};
                std::string file;
                const bool known = in_library(f, &file) || starts_with(name, "__builtin_");
                if (pure_calls.count(name) == 0 || !known) return false;
                for (int k : n.kids)
                    if (!is_function_name(k) && !uniform(k)) return false;
                return true;
            }
            case CXCursor_BinaryOperator: {
                const std::string op = binary_op(i);
                static const std::set<std::string> pure = {"+", "-", "*",  "/",  "%",  "<<", ">>",
                                                           "<", ">", "<=", ">=", "==", "!=", "&",
                                                           "|", "^", "&&", "||", ","};
                if (pure.count(op) == 0) return false;
                break;
            }
            case CXCursor_UnaryOperator: {
                const std::string op = unary_op(i);
                if (op != "-" && op != "+" && op != "!" && op != "~") return false;
                break;
            }
            case CXCursor_MemberRefExpr:
                if (n.kids.size() != 1 ||
                    clang_getCursorType(at(n.kids[0]).c).kind == CXType_Pointer)
                    return false;
                break;
            case CXCursor_DeclRefExpr: {
                const CXCursor r = clang_getCursorReferenced(n.c);
                const CXCursorKind rk = clang_getCursorKind(r);
                if (rk == CXCursor_EnumConstantDecl) return true;
                if (rk == CXCursor_ParmDecl)
                    return clang_equalCursors(clang_getCursorSemanticParent(r), fn_);
                if (rk != CXCursor_VarDecl) return false;
                if (is_local(r)) {
                    const std::string key = decl_key(r);
                    if (allow_thread_)  // recomputed later: values that never change
                        return remat_keys_.count(key) != 0 ||
                               (uniform_.count(key) != 0 &&
                                clang_isConstQualifiedType(clang_getCursorType(r)));
                    return uniform_.count(key) != 0;
                }
                if (is_builtin_block_value(r)) return true;
                if (allow_thread_ && str(clang_getCursorSpelling(r)) == "threadIdx" &&
                    clang_getCursorKind(clang_getCursorSemanticParent(r)) ==
                        CXCursor_TranslationUnit)
                    return true;
                return clang_isConstQualifiedType(clang_getCursorType(r)) != 0;
            }
            default:
                return false;
        }
        for (int k : n.kids)
            if (!uniform(k)) return false;
        return true;
    }

    bool is_function_name(int i) const {
        while ((at(i).kind == CXCursor_UnexposedExpr || at(i).kind == CXCursor_ParenExpr) &&
               at(i).kids.size() == 1)
            i = at(i).kids[0];
        if (at(i).kind != CXCursor_DeclRefExpr) return false;
        const CXCursorKind k = clang_getCursorKind(clang_getCursorReferenced(at(i).c));
        return k == CXCursor_FunctionDecl || k == CXCursor_FunctionTemplate;
    }

    // A uniform statement of a loop's header: assignments to uniform locals of uniform values.
    bool uniform_effect(int i) {
        const node& n = at(i);
        auto target_ok = [&](int t) {
            while (at(t).kind == CXCursor_ParenExpr || at(t).kind == CXCursor_UnexposedExpr) {
                if (at(t).kids.size() != 1) return false;
                t = at(t).kids[0];
            }
            if (at(t).kind != CXCursor_DeclRefExpr) return false;
            const CXCursor r = clang_getCursorReferenced(at(t).c);
            return is_local(r) && uniform_.count(decl_key(r)) != 0;
        };
        if (n.kind == CXCursor_BinaryOperator) {
            const std::string op = binary_op(i);
            if (op == ",") return uniform_effect(n.kids[0]) && uniform_effect(n.kids[1]);
            if (op == "=") return target_ok(n.kids[0]) && uniform(n.kids[1]);
        }
        if (n.kind == CXCursor_CompoundAssignOperator)
            return n.kids.size() == 2 && target_ok(n.kids[0]) && uniform(n.kids[1]);
        if (n.kind == CXCursor_UnaryOperator) {
            const std::string op = unary_op(i);
            if (op == "++" || op == "--") return target_ok(n.kids[0]);
        }
        return uniform(i);
    }

    // -- The structure: sequences of statements split at barriers --
    struct loop_parts {
        int init = -1, cond = -1, inc = -1, body = -1;
        unsigned body_begin = 0;
    };
    bool for_parts(int i, loop_parts* lp) {
        const node& n = at(i);
        if (n.kids.empty()) return false;
        lp->body = n.kids.back();
        lp->body_begin = at(lp->body).begin;
        std::vector<unsigned> semis;
        int depth = 0;
        for (const CXToken& t : tokens(n.begin, lp->body_begin)) {
            const std::string s = spelling(t);
            if (s == "(" || s == "[" || s == "{") ++depth;
            if (s == ")" || s == "]" || s == "}") --depth;
            if (s == ";" && depth == 1) semis.push_back(token_offset(t));
        }
        if (semis.size() != 2) return false;
        for (std::size_t k = 0; k + 1 < n.kids.size(); ++k) {
            const int kid = n.kids[k];
            if (at(kid).begin < semis[0])
                lp->init = kid;
            else if (at(kid).begin < semis[1])
                lp->cond = kid;
            else
                lp->inc = kid;
        }
        return true;
    }

    // Marks statements that hold barriers, and finds the for-loop headers that run once per
    // block. Refuses a barrier anywhere else.
    bool check_structure(int i, refused* why) {
        const node& n = at(i);
        if (!has_barrier(i)) return true;
        if (n.macro)
            return fail(why, "a statement with a barrier comes from a macro", line_of(n.c));
        switch (n.kind) {
            case CXCursor_CompoundStmt:
                for (int k : n.kids)
                    if (!is_barrier(k) && !check_structure(k, why)) return false;
                split_.insert(i);
                return true;
            case CXCursor_ForStmt: {
                loop_parts lp;
                if (!for_parts(i, &lp) || at(lp.body).kind != CXCursor_CompoundStmt)
                    return fail(why, "a loop with a barrier and no braces", line_of(n.c));
                if (lp.init >= 0 && at(lp.init).kind == CXCursor_DeclStmt)
                    for (int v : at(lp.init).kids) header_vars_.insert(v);
                header_roots_.insert(i);
                loops_[i] = lp;
                split_.insert(i);
                return check_structure(lp.body, why);
            }
            case CXCursor_WhileStmt:
                if (n.kids.size() != 2 || at(n.kids[1]).kind != CXCursor_CompoundStmt ||
                    at(n.kids[0]).kind == CXCursor_VarDecl)
                    return fail(why, "a while loop with a barrier that is not 'while (c) {...}'",
                                line_of(n.c));
                split_.insert(i);
                return check_structure(n.kids[1], why);
            case CXCursor_IfStmt: {
                if (n.kids.size() < 2 || at(n.kids[0]).kind == CXCursor_VarDecl ||
                    at(n.kids[0]).kind == CXCursor_DeclStmt ||
                    at(n.kids[1]).kind != CXCursor_CompoundStmt)
                    return fail(why, "an if with a barrier that is not 'if (c) {...}'",
                                line_of(n.c));
                if (n.kids.size() > 2 && at(n.kids[2]).kind != CXCursor_CompoundStmt &&
                    !(at(n.kids[2]).kind == CXCursor_IfStmt && has_barrier(n.kids[2])))
                    return fail(why, "an else without braces beside a barrier", line_of(n.c));
                split_.insert(i);
                for (std::size_t k = 1; k < n.kids.size(); ++k)
                    if (!check_structure(n.kids[k], why)) return false;
                return true;
            }
            default:
                return fail(why,
                            "a barrier inside an expression or a statement other than "
                            "for, while, if and a block",
                            line_of(n.c));
        }
    }

    // Conditions of the statements that hold barriers must be the same across the block.
    bool check_conditions(refused* why) {
        for (int i : split_) {
            const node& n = at(i);
            if (n.kind == CXCursor_ForStmt) {
                const loop_parts& lp = loops_[i];
                if (lp.init >= 0 && at(lp.init).kind != CXCursor_DeclStmt &&
                    !uniform_effect(lp.init))
                    return fail(why, "a barrier in a loop whose start depends on the thread",
                                line_of(n.c));
                if (lp.init >= 0 && at(lp.init).kind == CXCursor_DeclStmt)
                    for (int v : at(lp.init).kids)
                        if (uniform_.count(decl_key(at(v).c)) == 0)
                            return fail(why,
                                        "a barrier in a loop whose counter depends on the thread",
                                        line_of(n.c));
                if (lp.cond >= 0 && !uniform(lp.cond))
                    return fail(why, "a barrier in a loop whose condition depends on the thread",
                                line_of(n.c));
                if (lp.inc >= 0 && !uniform_effect(lp.inc))
                    return fail(why, "a barrier in a loop whose step depends on the thread",
                                line_of(n.c));
            } else if (n.kind == CXCursor_WhileStmt || n.kind == CXCursor_IfStmt) {
                if (!uniform(n.kids[0]))
                    return fail(why,
                                std::string("a barrier under ") +
                                    (n.kind == CXCursor_IfStmt ? "an if" : "a while loop") +
                                    " whose condition depends on the thread",
                                line_of(n.c));
            }
        }
        return true;
    }

    // The statements directly in a sequence with barriers: their declarations are kept per
    // thread, or once per block when uniform.
    bool in_split_sequence(int stmt) const {
        const int p = at(stmt).parent;
        return p >= 0 && at(p).kind == CXCursor_CompoundStmt && split_.count(p) != 0;
    }

    bool find_uniform(refused* why) {
        if (!check_structure(root_, why)) return false;
        // Candidates: locals declared in a split sequence or a split loop's header.
        std::vector<int> vars;
        for (int i = 0; i < (int)nodes_.size(); ++i) {
            if (at(i).kind != CXCursor_VarDecl) continue;
            local_keys_.insert(decl_key(at(i).c));
            const int p = at(i).parent;
            const bool header = header_vars_.count(i) != 0;
            const bool seq = p >= 0 && at(p).kind == CXCursor_DeclStmt && in_split_sequence(p);
            if (!header && !seq) continue;
            vars.push_back(i);
            const CXType t = clang_getCursorType(at(i).c);
            if (is_scalar(t) && clang_Cursor_getStorageClass(at(i).c) != CX_SC_Static &&
                clang_getCursorTLSKind(at(i).c) == CXTLS_None)
                uniform_.insert(decl_key(at(i).c));
        }
        // Every reference to each local, and which of them write it.
        std::map<std::string, std::vector<int>> refs;
        for (int i = 0; i < (int)nodes_.size(); ++i)
            if (at(i).kind == CXCursor_DeclRefExpr) {
                const CXCursor r = clang_getCursorReferenced(at(i).c);
                if (clang_getCursorKind(r) == CXCursor_VarDecl && is_local(r))
                    refs[decl_key(r)].push_back(i);
            }
        for (bool changed = true; changed;) {
            changed = false;
            for (int v : vars) {
                const std::string key = decl_key(at(v).c);
                if (uniform_.count(key) == 0) continue;
                bool ok = true;
                const int init = initializer(v);
                if (init >= 0 && !uniform(init)) ok = false;
                for (int r : refs[key]) {
                    if (!ok) break;
                    if (!written(r)) continue;
                    bool in_header = false;
                    for (int h : header_roots_) {
                        const loop_parts& lp = loops_[h];
                        if ((lp.init >= 0 && inside(r, lp.init)) ||
                            (lp.inc >= 0 && inside(r, lp.inc)))
                            in_header = true;
                    }
                    // Or a statement of its own between barriers that only updates uniform
                    // locals from uniform values: it runs once per block.
                    if (!in_header) {
                        const int st = split_level_statement(r);
                        if (st < 0 || at(st).kind == CXCursor_DeclStmt || !uniform_effect(st))
                            ok = false;
                    }
                }
                // A declaration statement is one or the other as a whole.
                const int p = at(v).parent;
                if (ok && p >= 0 && at(p).kind == CXCursor_DeclStmt)
                    for (int other : at(p).kids)
                        if (at(other).kind == CXCursor_VarDecl &&
                            uniform_.count(decl_key(at(other).c)) == 0)
                            ok = false;
                if (!ok) {
                    uniform_.erase(key);
                    changed = true;
                }
            }
        }
        return check_conditions(why);
    }

    static bool is_scalar(CXType t) {
        if (clang_isVolatileQualifiedType(t)) return false;
        const CXTypeKind k = clang_getCanonicalType(t).kind;
        return (k >= CXType_FirstBuiltin && k <= CXType_LastBuiltin) || k == CXType_Pointer ||
               k == CXType_Enum;
    }

    // The statement of a sequence with barriers that holds node i (-1: none).
    int split_level_statement(int i) const {
        for (; i >= 0; i = at(i).parent) {
            const int p = at(i).parent;
            if (p >= 0 && at(p).kind == CXCursor_CompoundStmt && split_.count(p) != 0) return i;
        }
        return -1;
    }
    bool writes_local(int i) {
        if (at(i).kind == CXCursor_DeclRefExpr && written(i)) return true;
        for (int k : at(i).kids)
            if (writes_local(k)) return true;
        return false;
    }

    int initializer(int var) const {
        // The initializer is the last child that is an expression.
        const node& n = at(var);
        for (auto it = n.kids.rbegin(); it != n.kids.rend(); ++it) {
            const CXCursorKind k = at(*it).kind;
            if (clang_isExpression(k)) return *it;
        }
        return -1;
    }

    // -- The locals kept per thread --
    struct remat {
        std::string name, type, init;  // the type with its const
    };
    struct replicated {
        int var;
        std::string name, type;
        bool is_const;
        int id;
        std::string init;       // as written
        bool copyable = false;  // a scalar whose address never escapes
    };

    bool plan_locals(refused* why) {
        for (int i = 0; i < (int)nodes_.size(); ++i) {
            if (at(i).kind != CXCursor_DeclStmt || !in_split_sequence(i)) continue;
            if (at(i).macro) return fail(why, "a declaration from a macro", line_of(at(i).c));
            bool all_uniform = true, any_static = false;
            for (int v : at(i).kids) {
                if (at(v).kind != CXCursor_VarDecl)
                    return fail(why, "a declaration of a type or alias between barriers",
                                line_of(at(i).c));
                if (uniform_.count(decl_key(at(v).c)) == 0) all_uniform = false;
                if (clang_Cursor_getStorageClass(at(v).c) == CX_SC_Static ||
                    clang_getCursorTLSKind(at(v).c) != CXTLS_None) {
                    any_static = true;
                    if (clang_getCursorTLSKind(at(v).c) == CXTLS_None)
                        return fail(why, "a static local that is not __shared__", line_of(at(v).c));
                }
            }
            if (all_uniform || any_static) block_level_.insert(i);
        }
        // Updates of uniform locals between barriers run once per block.
        for (int c : split_)
            if (at(c).kind == CXCursor_CompoundStmt)
                for (int k : at(c).kids)
                    if (clang_isExpression(at(k).kind) && !is_barrier(k) && split_.count(k) == 0 &&
                        writes_local(k) && uniform_effect(k))
                        block_level_.insert(k);
        for (int i = 0; i < (int)nodes_.size(); ++i) {
            if (at(i).kind != CXCursor_DeclStmt || !in_split_sequence(i)) continue;
            if (block_level_.count(i) != 0 || used_only_in_own_region(i)) continue;
            if (rematerialisable(i)) continue;
            std::vector<std::string> inits;
            if (!declarator_inits(i, &inits))
                return fail(why, "a declaration the block compiler cannot read", line_of(at(i).c));
            int nth = 0;
            for (int v : at(i).kids) {
                replicated r;
                r.init = inits[nth++];

                r.var = v;
                r.name = str(clang_getCursorSpelling(at(v).c));
                r.id = (int)replicated_.size();
                CXType t = clang_getCursorType(at(v).c);
                if (t.kind == CXType_LValueReference || t.kind == CXType_RValueReference)
                    return fail(why, "a reference kept across a barrier", line_of(at(v).c));
                if (clang_isVolatileQualifiedType(t))
                    return fail(why, "a volatile local kept across a barrier", line_of(at(v).c));
                if (!clang_isPODType(t))
                    return fail(why,
                                "a local of a type that is not plain data kept across a "
                                "barrier",
                                line_of(at(v).c));
                const CXCursor decl = clang_getTypeDeclaration(clang_getCanonicalType(t));
                if (!clang_Cursor_isNull(decl) && inside_kernel(decl))
                    return fail(why, "a local of a type declared in the kernel", line_of(at(v).c));
                r.is_const = clang_isConstQualifiedType(t) != 0;
                std::string ts = str(clang_getTypeSpelling(clang_getCanonicalType(t)));
                if (r.is_const) {
                    const bool pointer = clang_getCanonicalType(t).kind == CXType_Pointer;
                    if (pointer && ts.size() > 5 && ts.compare(ts.size() - 5, 5, "const") == 0)
                        ts = ts.substr(0, ts.size() - 5);
                    else if (!pointer && starts_with(ts, "const "))
                        ts = ts.substr(6);
                    else
                        return fail(why, "a constant local of a type spelled unusually",
                                    line_of(at(v).c));
                }
                if (ts.find("anonymous") != std::string::npos ||
                    ts.find("lambda") != std::string::npos ||
                    ts.find("unnamed") != std::string::npos || ts.find(" at ") != std::string::npos)
                    return fail(why, "a local of an unnamed type kept across a barrier",
                                line_of(at(v).c));
                if (clang_getCanonicalType(t).kind == CXType_ConstantArray && !r.init.empty())
                    return fail(why, "an initialised array kept across a barrier",
                                line_of(at(v).c));
                const int init = initializer(v);
                if (init >= 0 && at(init).kind == CXCursor_InitListExpr &&
                    clang_getCanonicalType(t).kind == CXType_Record)
                    return fail(why, "a braced initialiser of a kept local", line_of(at(v).c));
                r.type = ts;
                r.copyable = is_scalar(t);
                for (int k = 0; k < (int)nodes_.size() && r.copyable; ++k)
                    if (at(k).kind == CXCursor_DeclRefExpr &&
                        decl_key(clang_getCursorReferenced(at(k).c)) == decl_key(at(v).c) &&
                        escapes(k))
                        r.copyable = false;
                replicated_of_[i].push_back(r.id);
                replicated_.push_back(r);
            }
        }
        return true;
    }

    // A declaration whose locals are used only by the statements of its own region stays as
    // it is: a plain local of each thread's pass over the region.
    int run_of(int compound, int child) const {
        int run = 0;
        for (int k : at(compound).kids) {
            const bool boundary = is_barrier(k) || split_.count(k) != 0 ||
                                  block_level_.count(k) != 0 || k == lockstep_;
            if (boundary) ++run;
            if (k == child) return boundary ? -1 : run;
        }
        return -1;
    }
    bool used_only_in_own_region(int decl) const {
        const int c = at(decl).parent;
        const int run = run_of(c, decl);
        for (int v : at(decl).kids) {
            const std::string key = decl_key(at(v).c);
            for (int i = 0; i < (int)nodes_.size(); ++i) {
                if (at(i).kind != CXCursor_DeclRefExpr) continue;
                const CXCursor r = clang_getCursorReferenced(at(i).c);
                if (clang_getCursorKind(r) != CXCursor_VarDecl || decl_key(r) != key) continue;
                int child = i;
                while (child >= 0 && at(child).parent != c) child = at(child).parent;
                if (child < 0 || run_of(c, child) != run) return false;
            }
        }
        return run >= 0;
    }

    // Constant locals computed from the thread's index and values that never change are
    // computed again where a later region uses them, instead of being kept per thread.
    bool rematerialisable(int decl) {
        std::vector<std::string> inits;
        if (!declarator_inits(decl, &inits)) return false;
        std::vector<remat> found;
        std::vector<std::string> keys;
        int nth = 0;
        bool ok = true;
        for (int v : at(decl).kids) {
            const CXType t = clang_getCursorType(at(v).c);
            const int init = initializer(v);
            const std::string text_init = inits[nth++];
            if (!clang_isConstQualifiedType(t) || !is_scalar(t) || init < 0 || text_init.empty()) {
                ok = false;
                break;
            }
            allow_thread_ = true;
            const bool pure = uniform(init);
            allow_thread_ = false;
            if (!pure) {
                ok = false;
                break;
            }
            std::string ts = str(clang_getTypeSpelling(clang_getCanonicalType(t)));
            found.push_back({str(clang_getCursorSpelling(at(v).c)), ts, text_init});
            // A later declarator of the same statement may use this one (`t = ..., i = f(t)`).
            keys.push_back(decl_key(at(v).c));
            remat_keys_.insert(keys.back());
        }
        if (!ok) {
            for (const std::string& k : keys) remat_keys_.erase(k);
            return false;
        }
        remat_of_[decl] = found;
        return true;
    }

    bool inside_kernel(CXCursor c) const {
        for (CXCursor p = clang_getCursorSemanticParent(c);
             !clang_Cursor_isNull(p) && clang_getCursorKind(p) != CXCursor_TranslationUnit;
             p = clang_getCursorSemanticParent(p))
            if (clang_equalCursors(p, fn_)) return true;
        return false;
    }

    // -- Emission --
    static std::string newlines_of(const std::string& s) {
        return std::string((std::size_t)std::count(s.begin(), s.end(), '\n'), '\n');
    }
    std::string line_directive(unsigned offset) const {
        CXFile f = clang_getFile(u_.tu, main_name().c_str());
        unsigned line = 0;
        CXString name;
        clang_getPresumedLocation(clang_getLocationForOffset(u_.tu, f, offset), &name, &line,
                                  nullptr);
        std::string file = str(name), esc;
        for (char ch : file)
            esc += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
        return "\n#line " + std::to_string(line) + " \"" + esc + "\"\n";
    }

    // The text of the statements [first, last] (siblings), up to `stop`, with declarations of
    // kept locals turned into their per-thread slots and returns into the thread's exit.
    std::string region_text(unsigned b, unsigned e, const std::vector<int>& stmts,
                            const std::string& exit_label, bool* has_return) {
        std::vector<std::pair<std::pair<unsigned, unsigned>, std::string>> edits;
        for (std::size_t s = 0; s < stmts.size(); ++s) {
            const int i = stmts[s];
            collect_returns(i, exit_label, &edits, has_return);
            if (remat_of_.count(i) != 0)  // later regions compute it again: unused here, maybe
                edits.push_back({{at(i).begin, at(i).begin}, "[[maybe_unused]] "});
            const auto rep = replicated_of_.find(i);
            if (rep == replicated_of_.end()) continue;
            // The declaration runs up to the next statement (or the region's end).
            const unsigned de = s + 1 < stmts.size() ? at(stmts[s + 1]).begin : e;
            std::string code;
            for (int id : rep->second) {
                const replicated& r = replicated_[id];
                const std::string slot = "__orvcu_v" + std::to_string(r.id) + "[__orvcu_t]";
                if (!r.init.empty()) code += slot + " = (" + r.init + "); ";
                code += std::string("[[maybe_unused]] ") + (r.is_const ? "const " : "") + "auto& " +
                        r.name + " = " + slot + "; ";
            }
            // The returns inside initialisers were edited first: none may remain inside.
            edits.push_back({{at(i).begin, de}, code + newlines_of(text(at(i).begin, de))});
        }
        std::sort(edits.begin(), edits.end());
        std::string out;
        unsigned pos = b;
        for (const auto& ed : edits) {
            if (ed.first.first < pos) continue;  // inside an edit already made
            out += text(pos, ed.first.first) + ed.second;
            pos = ed.first.second;
        }
        out += text(pos, e);
        return out;
    }

    // Each declarator's initialiser as written, from the statement's tokens: after a '=' at
    // the top level, or inside the parentheses or braces of a direct initialisation.
    bool declarator_inits(int stmt, std::vector<std::string>* inits) {
        const node& d = at(stmt);
        std::vector<std::pair<unsigned, std::string>> toks;
        for (const CXToken& t : tokens(d.begin, d.end)) {
            const unsigned o = token_offset(t);
            if (o >= d.begin && o < d.end) toks.push_back({o, spelling(t)});
        }
        std::vector<int> vars;
        for (int v : d.kids)
            if (at(v).kind == CXCursor_VarDecl) vars.push_back(v);
        int depth = 0, seg = 0;
        unsigned init_from = 0;
        bool in_init = false, direct = false;
        inits->assign(vars.size(), "");
        std::string name = vars.empty() ? "" : str(clang_getCursorSpelling(at(vars[0]).c));
        bool named = false;
        for (std::size_t k = 0; k < toks.size(); ++k) {
            const std::string& s = toks[k].second;
            const bool end = depth == 0 && (s == "," || s == ";");
            if (end) {
                if (seg >= (int)vars.size()) return false;
                if (in_init) {
                    std::string t = text(init_from, toks[k].first);
                    if (direct) {
                        const std::size_t close = t.find_last_not_of(" \t\n");
                        if (close == std::string::npos) return false;
                        t = t.substr(0, close);
                    }
                    (*inits)[seg] = t;
                }
                ++seg;
                in_init = direct = named = false;
                if (seg < (int)vars.size()) name = str(clang_getCursorSpelling(at(vars[seg]).c));
                continue;
            }
            if (depth == 0 && !in_init && s == name) named = true;
            if (depth == 0 && !in_init && named && s == "=") {
                in_init = true;
                init_from = k + 1 < toks.size() ? toks[k + 1].first : d.end;
            } else if (depth == 0 && !in_init && named && (s == "(" || s == "{") && k > 0 &&
                       toks[k - 1].second == name) {
                in_init = direct = true;
                init_from = toks[k].first + 1;
            }
            if (s == "(" || s == "[" || s == "{") ++depth;
            if (s == ")" || s == "]" || s == "}") --depth;
        }
        return seg == (int)vars.size();
    }

    void collect_returns(int i, const std::string& label,
                         std::vector<std::pair<std::pair<unsigned, unsigned>, std::string>>* edits,
                         bool* has_return) {
        if (at(i).kind == CXCursor_ReturnStmt) {
            edits->push_back({{at(i).begin, at(i).begin + 6}, "goto " + label});
            *has_return = true;
        }
        for (int k : at(i).kids) collect_returns(k, label, edits, has_return);
    }

    struct scope_var {
        std::string name;
        int replicated_id;  // -1: a block-level name, or computed again
        const remat* again = nullptr;
    };

    void declare(std::vector<scope_var>* scope, int stmt) {
        if (at(stmt).kind != CXCursor_DeclStmt) return;
        const auto rep = replicated_of_.find(stmt);
        const auto again = remat_of_.find(stmt);
        if (rep != replicated_of_.end()) {
            for (int id : rep->second) scope->push_back({replicated_[id].name, id});
        } else if (again != remat_of_.end()) {
            for (const remat& r : again->second) scope->push_back({r.name, -1, &r});
        } else {
            for (int v : at(stmt).kids)
                scope->push_back({str(clang_getCursorSpelling(at(v).c)), -1});
        }
    }

    bool references(int i, const std::string& name) const {
        if (at(i).kind == CXCursor_DeclRefExpr && str(clang_getCursorSpelling(at(i).c)) == name)
            return true;
        for (int k : at(i).kids)
            if (references(k, name)) return true;
        return false;
    }

    // The bindings of the kept locals of earlier regions that `stmts` use (the innermost of
    // each name), and the stores back at a thread's end of the region.
    void region_bindings(const std::vector<int>& stmts, const std::vector<scope_var>& scope,
                         std::string* bind, std::string* store) {
        std::set<std::string> seen;
        std::vector<std::string> again;  // in declaration order: one may use another
        for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
            if (!seen.insert(it->name).second) continue;
            if (it->again != nullptr)
                again.insert(again.begin(), "[[maybe_unused]] " + it->again->type + " " + it->name +
                                                " = (" + it->again->init + "); ");
            if (it->replicated_id < 0) continue;
            bool used = false;
            for (int s : stmts) used = used || references(s, it->name);
            if (!used) continue;
            const replicated& r = replicated_[it->replicated_id];
            const std::string slot = "__orvcu_v" + std::to_string(r.id) + "[__orvcu_t]";
            if (r.copyable) {
                // A register for the region, stored back at its end (a thread that returns
                // needs it no more): loads and stores of the region cannot alias it.
                *bind += std::string("[[maybe_unused]] ") + (r.is_const ? "const " : "") +
                         "__orvcu_type" + std::to_string(r.id) + " " + r.name + " = " + slot + "; ";
                if (!r.is_const) *store += slot + " = " + r.name + "; ";
            } else {
                *bind += std::string("[[maybe_unused]] ") + (r.is_const ? "const " : "") +
                         "auto& " + r.name + " = " + slot + "; ";
            }
        }
        for (const std::string& a : again) *bind += a;
    }

    // The threads as nested loops over x, y and z: the index is the loops' own, so the compiler
    // sees `threadIdx.x < k` as a bound and vectorises across x. `test` skips the threads that
    // returned. Closed by "}\n}\n".
    std::string thread_loops(bool test) const {
        // The x counter has the signedness of the kernel's own indices: the compiler follows
        // `t + k` as an address only when it cannot wrap in a way the counter does not.
        std::string h =
            "\nfor (int __orvcu_z = 0; __orvcu_z < __orvcu_bz; ++__orvcu_z)\n"
            "for (int __orvcu_y = 0; __orvcu_y < __orvcu_by; ++__orvcu_y) {\n"
            "__orvcu_b.enter_row((unsigned)__orvcu_y, (unsigned)__orvcu_z);\n"
            "const int __orvcu_row = (__orvcu_z * __orvcu_by + __orvcu_y) * __orvcu_bx;\n";
        h += unsigned_x_ ? "for (unsigned __orvcu_x = 0; __orvcu_x < (unsigned)__orvcu_bx; "
                           "++__orvcu_x) {\n"
                           "[[maybe_unused]] const int __orvcu_t = __orvcu_row + (int)__orvcu_x;\n"
                         : "for (int __orvcu_x = 0; __orvcu_x < __orvcu_bx; ++__orvcu_x) {\n"
                           "[[maybe_unused]] const int __orvcu_t = __orvcu_row + __orvcu_x;\n";
        if (test) h += "if (__orvcu_done[__orvcu_t]) continue;\n";
        // The global threadIdx too: functions the region calls read it, and a fault, a trap or
        // an exception names the thread by it. Its y and z change once a row.
        h += "[[maybe_unused]] const uint3 threadIdx = __orvcu_b.enter((unsigned)__orvcu_x, "
             "(unsigned)__orvcu_y, (unsigned)__orvcu_z);\n";
        return h;
    }

    // One region: the plain statements `stmts` (siblings), text [b, e). In the kernel's last
    // region a return only ends the thread's pass: nothing runs after it.
    void emit_region(std::string* out, unsigned b, unsigned e, const std::vector<int>& stmts,
                     const std::vector<scope_var>& scope, bool last = false) {
        if (stmts.empty()) return;
        ++region_count_;
        const std::string label = "__orvcu_exit" + std::to_string(region_count_);
        bool has_return = false;
        std::string bind, store;
        region_bindings(stmts, scope, &bind, &store);
        // Until a thread can have returned, and in a block where none has, no thread is tested.
        const bool tested = kernel_returns_ && returned_possible_;
        for (int copy = 0; copy < (tested ? 2 : 1); ++copy) {
            const bool test = copy == 1;
            const std::string exit = label + (test ? "g" : "f");
            const std::string text_of = region_text(b, e, stmts, exit, &has_return);
            if (tested) *out += test ? "\n} else {" : "\nif (__orvcu_b.live == __orvcu_n) {";
            *out += thread_loops(test) + "{ " + bind;
            // The region's own block: its declarations may shadow the bindings, as in the
            // source.
            *out += "{" + line_directive(b) + text_of + "\n}\n" + store + "}\n";
            if (has_return && last)
                *out += exit + ":;\n";
            else if (has_return)
                *out += "continue;\n" + exit + ": __orvcu_b.returned((unsigned)__orvcu_t);\n";
            *out += "}\n}\n";
        }
        if (tested) *out += "}\n";
        if (has_return && !last) {
            returned_possible_ = true;
            *out += "if (__orvcu_b.live == 0) return;\n";
        }
    }

    bool holds_return(int i) const {
        if (at(i).kind == CXCursor_ReturnStmt) return true;
        for (int k : at(i).kids)
            if (holds_return(k)) return true;
        return false;
    }

    // A statement of a sequence with barriers, or a whole sequence.
    void emit_sequence(std::string* out, int compound, std::vector<scope_var> scope) {
        const node& c = at(compound);
        std::vector<int> run;
        unsigned run_begin = 0;
        auto flush = [&](unsigned end, bool last = false) {
            emit_region(out, run_begin, end, run, scope, last);
            for (int s : run) declare(&scope, s);
            run.clear();
        };
        for (std::size_t k = 0; k < c.kids.size(); ++k) {
            const int s = c.kids[k];
            const unsigned next = k + 1 < c.kids.size() ? at(c.kids[k + 1]).begin : c.end - 1;
            if (is_barrier(s)) {
                flush(at(s).begin);
                continue;
            }
            if (s == lockstep_) {
                flush(at(s).begin);
                emit_lockstep(out, s, scope);
                continue;
            }
            if (split_.count(s) != 0 || block_level_.count(s) != 0) {
                flush(at(s).begin);
                // A return in a loop may have run before the loop's first region, next time.
                if (holds_return(s)) returned_possible_ = true;
                if (block_level_.count(s) != 0) {
                    *out += line_directive(at(s).begin) + text(at(s).begin, next) + "\n";
                    declare(&scope, s);
                } else {
                    emit_split(out, s, scope);
                }
                continue;
            }
            if (run.empty()) run_begin = at(s).begin;
            run.push_back(s);
        }
        flush(c.end - 1, compound == root_);
    }

    // A grid-stride loop of a kernel without barriers, in lockstep: every thread's first
    // iteration, then every thread's second, and so on, each thread's index in a per-thread
    // array between them. Consecutive threads touch consecutive elements, as one thread's
    // whole walk at a time would not; only racy code can tell the order of threads' effects.
    void emit_lockstep(std::string* out, int loop, const std::vector<scope_var>& scope) {
        if (!lockstep_start_.empty()) return emit_affine_lockstep(out, scope);
        const loop_parts& lp = lockstep_parts_;
        ++region_count_;
        const std::string n = std::to_string(region_count_);
        const std::string at_ = "__orvcu_ls[__orvcu_t]", go = "__orvcu_go";
        const std::string cond = text(at(lp.cond).begin, at(lp.cond).end);
        std::string bind, store;
        region_bindings({lp.init, lp.cond, lp.inc, lp.body}, scope, &bind, &store);
        // Each thread's start, as written, and whether it runs at all.
        const bool tested = kernel_returns_ && returned_possible_;
        if (tested)
            *out += "\nfor (unsigned __orvcu_k = 0; __orvcu_k < __orvcu_n; ++__orvcu_k) " + go +
                    "[__orvcu_k] = 0;";
        *out += thread_loops(tested) + "{ " + bind + "{" + line_directive(at(lp.init).begin) +
                text(at(lp.init).begin, at(lp.cond).begin) + "\n" + at_ + " = " + lockstep_var_ +
                "; " + go + "[__orvcu_t] = (" + cond + ") ? 1 : 0;\n}\n" + store + "}\n}\n}\n";
        // The rounds, while a thread goes on.
        bool has_return = false;
        const std::string exit = "__orvcu_exit" + n;
        const std::string body =
            region_text(at(lp.body).begin, at(lp.body).end, {lp.body}, exit, &has_return);
        *out += "for (;;) {\nbool __orvcu_any" + n + " = false;" + thread_loops(false) + "if (!" +
                go + "[__orvcu_t]) continue;\n{ " + bind + "{ __orvcu_lstype " + lockstep_var_ +
                " = " + at_ + ";\n{" + line_directive(at(lp.body).begin) + body + "\n;}\n" +
                line_directive(at(lp.inc).begin) + text(at(lp.inc).begin, at(lp.inc).end) + ";\n" +
                at_ + " = " + lockstep_var_ + "; " + go + "[__orvcu_t] = (" + cond +
                ") ? 1 : 0;\n__orvcu_any" + n + " |= " + go + "[__orvcu_t] != 0;\n}\n" + store +
                "}\n";
        if (has_return)
            *out += "continue;\n" + exit + ": " + go +
                    "[__orvcu_t] = 0; __orvcu_b.returned((unsigned)__orvcu_t);\n";
        *out += "}\n}\nif (!__orvcu_any" + n + ") break;\n}\n";
        (void)loop;
        if (has_return) {
            returned_possible_ = true;
            *out += "if (__orvcu_b.live == 0) return;\n";
        }
    }

    // The same for a walk `start + threadIdx.x` by a uniform step: round k's index is
    // start + k * step + threadIdx.x, and a round where every thread goes on and the row's
    // indices do not overflow runs with no test.
    void emit_affine_lockstep(std::string* out, const std::vector<scope_var>& scope) {
        const loop_parts& lp = lockstep_parts_;
        ++region_count_;
        const std::string n = std::to_string(region_count_);
        const std::string go = "__orvcu_go[__orvcu_t]", going = "__orvcu_going" + n;
        const std::string k = "__orvcu_k" + n, base = "__orvcu_base" + n;
        const std::string cond = text(at(lp.cond).begin, at(lp.cond).end);
        const std::string& v = lockstep_var_;
        auto at_round = [&](const std::string& r) {
            return "::orvcuda::cpurt::detail::stride_after<__orvcu_lstype>((" + lockstep_start_ +
                   "), " + r + ", (" + lockstep_step_ + "))";
        };
        std::string bind, store;
        region_bindings({lp.cond, lp.body}, scope, &bind, &store);
        const bool tested = kernel_returns_ && returned_possible_;
        if (tested)
            *out +=
                "\nfor (unsigned __orvcu_k = 0; __orvcu_k < __orvcu_n; ++__orvcu_k) "
                "__orvcu_go[__orvcu_k] = 0;";
        *out += "\nunsigned " + going + " = 0;";
        // Each thread's start, as written, and whether it runs at all.
        *out += thread_loops(tested) + "{ " + bind + "{" + line_directive(at(lp.init).begin) +
                text(at(lp.init).begin, at(lp.cond).begin) + "\n" + go + " = (" + cond +
                ") ? 1 : 0; " + going + " += " + go + ";\n}\n" + store + "}\n}\n}\n";
        *out += "for (unsigned long long " + k + " = 0; " + going + " != 0; ++" + k + ") {\n" +
                "const __orvcu_lstype " + base + " = " + at_round(k) + ";\n";
        bool has_return = false;
        for (int copy = 0; copy < 2; ++copy) {
            const bool fast = copy == 0;
            const std::string exit = "__orvcu_exit" + n + (fast ? "f" : "g");
            const std::string body =
                region_text(at(lp.body).begin, at(lp.body).end, {lp.body}, exit, &has_return);
            *out += fast ? "if (" + going + " == __orvcu_n && ::orvcuda::cpurt::detail::row_fits(" +
                               base + ", __orvcu_bx)) {"
                         : "} else {";
            *out += thread_loops(false);
            if (!fast) *out += "if (!" + go + ") continue;\n";
            *out += "{ " + bind + "{ __orvcu_lstype " + v + " = " +
                    (fast ? base + " + (__orvcu_lstype)__orvcu_x"
                          : "::orvcuda::cpurt::detail::stride_after<__orvcu_lstype>(" + base +
                                ", 1, __orvcu_x)") +
                    ";\n{" + line_directive(at(lp.body).begin) + body + "\n;}\n}\n" + store + "}\n";
            if (has_return)
                *out += "continue;\n" + exit + ": " + go +
                        " = 0; __orvcu_b.returned((unsigned)__orvcu_t);\n";
            *out += "}\n}\n";
        }
        *out += "}\n";
        // Whether each thread goes on to the next round: its step, then its condition.
        *out += "const __orvcu_lstype " + base + "n = " + at_round(k + " + 1") + ";\n" + going +
                " = 0;" + thread_loops(false) + "if (!" + go + ") continue;\n{ " + bind +
                "{ __orvcu_lstype " + v +
                " = ::orvcuda::cpurt::detail::stride_after<"
                "__orvcu_lstype>(" +
                base + "n, 1, __orvcu_x);\n" + line_directive(at(lp.cond).begin) + go + " = (" +
                cond + ") ? 1 : 0; " + going + " += " + go + ";\n}\n" + store + "}\n}\n}\n}\n";
        if (has_return) {
            returned_possible_ = true;
            *out += "if (__orvcu_b.live == 0) return;\n";
        }
    }

    // A kernel without barriers is taken when one of its statements is a grid-stride loop
    // `for (T i = start; cond; i += step)` whose step names gridDim (or a local that does): its
    // threads then walk the grid in lockstep (emit_lockstep).
    bool plan_lockstep(refused* why) {
        if (find_lockstep(root_)) {
            split_.insert(root_);
            return true;
        }
        return fail(why, "no barrier and no grid-stride loop", line_of(at(root_).c));
    }
    bool find_lockstep(int compound) {
        for (int s : at(compound).kids) {
            if (at(s).kind != CXCursor_ForStmt || split_.count(s) != 0 || has_barrier(s)) continue;
            loop_parts lp;
            if (!for_parts(s, &lp) || lp.init < 0 || lp.cond < 0 || lp.inc < 0) continue;
            if (at(lp.init).kind != CXCursor_DeclStmt || at(lp.init).kids.size() != 1 ||
                at(lp.init).macro_edge || at(lp.cond).macro_edge || at(lp.inc).macro_edge)
                continue;
            const int v = at(lp.init).kids[0];
            if (at(v).kind != CXCursor_VarDecl) continue;
            const CXType t = clang_getCursorType(at(v).c);
            if (!is_scalar(t) || clang_isConstQualifiedType(t) ||
                clang_getCanonicalType(t).kind == CXType_Pointer)
                continue;
            if (at(lp.inc).kind != CXCursor_CompoundAssignOperator || !steps_by_grid(lp.inc))
                continue;
            // The index lives in an array between rounds: its address must not be kept, and
            // nothing may leave or skip to the end of the loop but the loop itself.
            bool ok = true;
            const std::string key = decl_key(at(v).c);
            for (int i = 0; i < (int)nodes_.size() && ok; ++i) {
                const node& m = at(i);
                if (m.kind == CXCursor_DeclRefExpr &&
                    decl_key(clang_getCursorReferenced(m.c)) == key && escapes(i))
                    ok = false;
                if ((m.kind == CXCursor_BreakStmt || m.kind == CXCursor_ContinueStmt) &&
                    inside(i, lp.body) && jump_target(i, m.kind == CXCursor_BreakStmt) == s)
                    ok = false;
            }
            if (!ok) continue;
            // `start + threadIdx.x` (or threadIdx.x alone) with a uniform start, a uniform step,
            // an index of a signed type of int's rank or more that the body never writes: then
            // each round's indices follow from its number, and where every thread goes on, a
            // row's indices are consecutive and the round vectorises.
            const CXTypeKind tk = clang_getCanonicalType(t).kind;
            const int init = initializer(v);
            lockstep_start_.clear();
            bool affine =
                init >= 0 && (tk == CXType_Int || tk == CXType_Long || tk == CXType_LongLong);
            const std::string tid = "threadIdx.x";
            if (affine) {
                int e = init;
                while ((at(e).kind == CXCursor_UnexposedExpr || at(e).kind == CXCursor_ParenExpr) &&
                       at(e).kids.size() == 1)
                    e = at(e).kids[0];
                if (squeezed(e) == tid) {
                    lockstep_start_ = "0";
                } else if (at(e).kind == CXCursor_BinaryOperator && binary_op(e) == "+") {
                    const int l = at(e).kids[0], r = at(e).kids[1];
                    if (squeezed(r) == tid && uniform(l) && !at(l).macro_edge)
                        lockstep_start_ = text(at(l).begin, at(l).end);
                    else if (squeezed(l) == tid && uniform(r) && !at(r).macro_edge)
                        lockstep_start_ = text(at(r).begin, at(r).end);
                }
                affine = !lockstep_start_.empty() && at(lp.inc).kids.size() == 2 &&
                         uniform(at(lp.inc).kids[1]) &&
                         text(at(lp.inc).begin, at(lp.inc).end).find("+=") != std::string::npos;
            }
            for (int i = 0; i < (int)nodes_.size() && affine; ++i)
                if (at(i).kind == CXCursor_DeclRefExpr && inside(i, lp.body) &&
                    decl_key(clang_getCursorReferenced(at(i).c)) == key && written(i))
                    affine = false;
            if (affine)
                lockstep_step_ = text(at(at(lp.inc).kids[1]).begin, at(at(lp.inc).kids[1]).end);
            else
                lockstep_start_.clear();
            lockstep_ = s;
            lockstep_parts_ = lp;
            lockstep_var_ = str(clang_getCursorSpelling(at(v).c));
            lockstep_type_ = str(clang_getTypeSpelling(clang_getCanonicalType(t)));
            return true;
        }
        return false;
    }

    // The text of node i without blanks.
    std::string squeezed(int i) const {
        std::string out;
        for (char ch : text(at(i).begin, at(i).end))
            if (!std::isspace((unsigned char)ch)) out += ch;
        return out;
    }

    // `i += e` where e names gridDim, or a local whose initialiser does.
    bool steps_by_grid(int inc) const {
        const std::string step = text(at(inc).begin, at(inc).end);
        if (contains_word(step, "gridDim")) return true;
        for (int i = 0; i < (int)nodes_.size(); ++i) {
            if (at(i).kind != CXCursor_DeclRefExpr || !inside(i, inc)) continue;
            const CXCursor r = clang_getCursorReferenced(at(i).c);
            if (clang_getCursorKind(r) != CXCursor_VarDecl || !is_local(r)) continue;
            for (int d = 0; d < (int)nodes_.size(); ++d)
                if (at(d).kind == CXCursor_VarDecl && clang_equalCursors(at(d).c, r) &&
                    contains_word(text(at(d).begin, at(d).end), "gridDim"))
                    return true;
        }
        return false;
    }

    void emit_split(std::string* out, int s, const std::vector<scope_var>& scope) {
        const node& n = at(s);
        switch (n.kind) {
            case CXCursor_CompoundStmt:
                *out += "{\n";
                emit_sequence(out, s, scope);
                *out += "}\n";
                return;
            case CXCursor_ForStmt: {
                const loop_parts& lp = loops_.at(s);
                std::vector<scope_var> inner = scope;
                if (lp.init >= 0 && at(lp.init).kind == CXCursor_DeclStmt)
                    for (int v : at(lp.init).kids)
                        inner.push_back({str(clang_getCursorSpelling(at(v).c)), -1});
                *out += line_directive(n.begin) + text(n.begin, lp.body_begin) + "{\n";
                emit_sequence(out, lp.body, inner);
                *out += "}\n";
                return;
            }
            case CXCursor_WhileStmt:
                *out += line_directive(n.begin) + text(n.begin, at(n.kids[1]).begin) + "{\n";
                emit_sequence(out, n.kids[1], scope);
                *out += "}\n";
                return;
            case CXCursor_IfStmt:
                *out += line_directive(n.begin) + text(n.begin, at(n.kids[1]).begin) + "{\n";
                emit_sequence(out, n.kids[1], scope);
                *out += "}\n";
                if (n.kids.size() > 2) {
                    const int e = n.kids[2];
                    *out += "else ";
                    if (split_.count(e) != 0) {
                        emit_split(out, e, scope);
                    } else {
                        *out += "{\n";
                        emit_region(out, at(e).begin, at(e).end, {e}, scope);
                        *out += "}\n";
                    }
                }
                return;
            default:
                return;
        }
    }

    bool emit_function(std::string* out, refused* why) {
        // The kernel's parameter list, as written.
        const unsigned name_at = offset_of(clang_getCursorLocation(fn_));
        if (text(name_at, name_at + (unsigned)name_.size()) != name_)
            return fail(why, "a kernel whose name comes from a macro", line_of(fn_));
        unsigned open = 0, close = 0;
        int depth = 0;
        for (const CXToken& t : tokens(name_at, at(root_).begin)) {
            const std::string s = spelling(t);
            if (s == "(") {
                if (depth++ == 0 && open == 0) open = token_offset(t);
            } else if (s == ")") {
                if (--depth == 0 && close == 0) close = token_offset(t);
            }
        }
        if (open == 0 || close <= open) return fail(why, "an unusual declarator", line_of(fn_));
        for (int i = 0; i < (int)nodes_.size(); ++i)
            if (at(i).kind == CXCursor_ReturnStmt) kernel_returns_ = true;
        // Locals computed from threadIdx: unsigned ones (or none) make the counter unsigned.
        {
            int is_signed = 0, is_unsigned = 0;
            for (int i = 0; i < (int)nodes_.size(); ++i) {
                if (at(i).kind != CXCursor_VarDecl) continue;
                const int init = initializer(i);
                if (init < 0 || !contains_word(text(at(init).begin, at(init).end), "threadIdx"))
                    continue;
                switch (clang_getCanonicalType(clang_getCursorType(at(i).c)).kind) {
                    case CXType_Int:
                    case CXType_Long:
                    case CXType_LongLong:
                        ++is_signed;
                        break;
                    case CXType_UInt:
                    case CXType_ULong:
                    case CXType_ULongLong:
                        ++is_unsigned;
                        break;
                    default:
                        break;
                }
            }
            unsigned_x_ = is_unsigned >= is_signed && lockstep_start_.empty();
        }
        const std::string fname = "__orvcu_blocks" + std::to_string(serial_) + "_" + name_;
        std::string f =
            "\n#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Wshadow\"\n";
        f += "static void " + fname + text(open, close + 1) + " {\n";
        std::string sizes = "0";
        for (const replicated& r : replicated_) {
            f += "using __orvcu_type" + std::to_string(r.id) + " = " + r.type + ";\n";
            sizes += " + sizeof(__orvcu_type" + std::to_string(r.id) + ")";
        }
        std::size_t arrays = replicated_.size();
        if (lockstep_ >= 0) {
            f += "using __orvcu_lstype = " + lockstep_type_ + ";\n";
            sizes += " + sizeof(__orvcu_lstype) + 1";
            arrays += 2;
        }
        f += "::orvcuda::cpurt::detail::region_block __orvcu_b(" + sizes + ", " +
             std::to_string(arrays) + ");\n";
        // Copies the compiler knows no store of the kernel's can change.
        f += "[[maybe_unused]] const unsigned __orvcu_n = __orvcu_b.n;\n"
             "[[maybe_unused]] const uint3* const __orvcu_idx = __orvcu_b.idx;\n"
             "[[maybe_unused]] const unsigned char* const __orvcu_done = __orvcu_b.done;\n"
             "[[maybe_unused]] const bool __orvcu_flat = blockDim.y == 1 && blockDim.z == 1;\n"
             "const int __orvcu_bx = (int)blockDim.x, __orvcu_by = (int)blockDim.y,\n"
             "          __orvcu_bz = (int)blockDim.z;\n";
        for (const replicated& r : replicated_)
            f += "__orvcu_type" + std::to_string(r.id) + "* const __orvcu_v" +
                 std::to_string(r.id) + " = __orvcu_b.take<__orvcu_type" + std::to_string(r.id) +
                 ">();\n";
        if (lockstep_ >= 0)
            f += "[[maybe_unused]] __orvcu_lstype* const __orvcu_ls = "
                 "__orvcu_b.take<__orvcu_lstype>();\n"
                 "unsigned char* const __orvcu_go = __orvcu_b.take<unsigned char>();\n";
        emit_sequence(&f, root_, {});
        f += "}\n#pragma GCC diagnostic pop\n";
        f += "[[maybe_unused]] static const bool __orvcu_registered" + std::to_string(serial_) +
             "_" + name_ + " = ::orvcuda::cpurt::detail::register_region_kernel<&" + fname +
             ">(static_cast<decltype(&" + fname + ")>(&" + name_ + "));";
        *out = f;
        return true;
    }

    unit& u_;
    CXCursor fn_;
    int serial_;
    std::string name_;
    std::vector<node> nodes_;
    int root_ = -1;
    std::set<int> split_, header_vars_, header_roots_, block_level_;
    std::map<int, loop_parts> loops_;
    std::set<std::string> uniform_, local_keys_;
    std::vector<replicated> replicated_;
    std::map<int, std::vector<int>> replicated_of_;  // declaration statement -> its locals
    std::map<int, std::vector<remat>> remat_of_;
    std::set<std::string> remat_keys_;
    bool allow_thread_ = false;
    int region_count_ = 0;
    bool kernel_returns_ = false;
    bool returned_possible_ = false;  // a region emitted so far may have seen a thread return
    bool unsigned_x_ = false;         // the thread loops count x unsigned
    int lockstep_ = -1;               // a grid-stride loop of a kernel without barriers
    loop_parts lockstep_parts_;
    std::string lockstep_var_, lockstep_type_;
    std::string lockstep_start_, lockstep_step_;  // of a walk `start + threadIdx.x`, else empty
};

// Whether the declaration before a function body says __global__ (or ORVCU_KERNEL): the
// qualifiers are macros that expand to nothing, so only the text shows them.
bool declared_global(const std::string& text, unsigned name_at) {
    unsigned b = name_at;
    while (b > 0 && text[b - 1] != ';' && text[b - 1] != '}' && text[b - 1] != '{' &&
           !(text[b - 1] == '\n' && b >= 2 && text[b - 2] != '\\' && text[b] == '#'))
        --b;
    std::string head = text.substr(b, name_at - b);
    // Comments out of the way.
    std::string clean;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head.compare(i, 2, "//") == 0) {
            while (i < head.size() && head[i] != '\n') ++i;
        } else if (head.compare(i, 2, "/*") == 0) {
            const std::size_t e = head.find("*/", i + 2);
            i = e == std::string::npos ? head.size() : e + 1;
        } else {
            clean += head[i];
        }
    }
    return contains_word(clean, "__global__") || contains_word(clean, "ORVCU_KERNEL");
}

bool has_barrier_call(CXCursor c) {
    bool found = false;
    clang_visitChildren(
        c,
        [](CXCursor k, CXCursor, CXClientData d) {
            if (clang_getCursorKind(k) == CXCursor_CallExpr) {
                const CXCursor r = clang_getCursorReferenced(k);
                const std::string n = clang_Cursor_isNull(r) ? "" : str(clang_getCursorSpelling(r));
                if (starts_with(n, "__syncthreads")) {
                    *static_cast<bool*>(d) = true;
                    return CXChildVisit_Break;
                }
            }
            return CXChildVisit_Recurse;
        },
        &found);
    return found;
}

bool names_grid(const std::string& text, CXCursor k) {
    const CXSourceRange r = clang_getCursorExtent(k);
    const unsigned b = offset_of(clang_getRangeStart(r)), e = offset_of(clang_getRangeEnd(r));
    return e > b && e <= text.size() && contains_word(text.substr(b, e - b), "gridDim");
}

}  // namespace

region_pass compile_regions(const std::string& file, const std::vector<std::string>& args,
                            const std::vector<std::string>& library_dirs) {
    region_pass result;
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    CXIndex index = clang_createIndex(0, 0);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    CXTranslationUnit tu = nullptr;
    const CXErrorCode rc =
        clang_parseTranslationUnit2(index, file.c_str(), argv.data(), (int)argv.size(), nullptr, 0,
                                    CXTranslationUnit_KeepGoing, &tu);
    if (rc != CXError_Success || tu == nullptr) {
        result.remarks.push_back(file +
                                 ": remark: the block compiler could not parse this file: "
                                 "its kernels run on fibers");
        clang_disposeIndex(index);
        return result;
    }
    for (unsigned d = 0, n = clang_getNumDiagnostics(tu); d < n; ++d) {
        CXDiagnostic diag = clang_getDiagnostic(tu, d);
        // Clang is stricter than GCC in places of the library's own headers (a cast from a
        // const void* to a function pointer): those do not touch the user's kernels.
        CXFile df = nullptr;
        clang_getExpansionLocation(clang_getDiagnosticLocation(diag), &df, nullptr, nullptr,
                                   nullptr);
        const std::string dfile = df != nullptr ? str(clang_getFileName(df)) : "";
        bool in_library = false;
        for (const std::string& dir : library_dirs)
            in_library = in_library || starts_with(dfile, dir + "/");
        const bool error = clang_getDiagnosticSeverity(diag) >= CXDiagnostic_Error && !in_library;
        const std::string what =
            error ? str(clang_formatDiagnostic(diag, clang_defaultDiagnosticDisplayOptions())) : "";
        clang_disposeDiagnostic(diag);
        if (error) {
            result.remarks.push_back("remark: the block compiler could not parse this file (" +
                                     what + "): its kernels run on fibers");
            clang_disposeTranslationUnit(tu);
            clang_disposeIndex(index);
            return result;
        }
    }
    unit u{tu, text, library_dirs, {}, {}};
    // Kernel definitions of the main file, at namespace scope.
    std::vector<CXCursor> kernels;
    std::function<void(CXCursor)> scan = [&](CXCursor parent) {
        struct ctx {
            std::function<void(CXCursor)>* scan;
            std::vector<CXCursor>* kernels;
        } c{&scan, &kernels};
        clang_visitChildren(
            parent,
            [](CXCursor k, CXCursor, CXClientData d) {
                ctx& c = *static_cast<ctx*>(d);
                if (!clang_Location_isFromMainFile(clang_getCursorLocation(k)))
                    return CXChildVisit_Continue;
                const CXCursorKind kind = clang_getCursorKind(k);
                if (kind == CXCursor_Namespace || kind == CXCursor_LinkageSpec ||
                    kind == CXCursor_UnexposedDecl) {  // extern "C" { ... }
                    (*c.scan)(k);
                } else if ((kind == CXCursor_FunctionDecl || kind == CXCursor_FunctionTemplate) &&
                           clang_isCursorDefinition(k)) {
                    c.kernels->push_back(k);
                }
                return CXChildVisit_Continue;
            },
            &c);
    };
    scan(clang_getTranslationUnitCursor(tu));
    std::vector<std::pair<unsigned, std::string>> inserts;
    int serial = 0;
    for (const CXCursor& k : kernels) {
        const unsigned name_at = offset_of(clang_getCursorLocation(k));
        if (name_at >= text.size() || !declared_global(text, name_at)) continue;
        // A kernel without barriers only for a grid-stride loop, and silently: it runs as a
        // plain loop otherwise.
        const bool barrier_free = !has_barrier_call(k);
        if (barrier_free && (clang_getCursorKind(k) == CXCursor_FunctionTemplate ||
                             clang_Cursor_isVariadic(k) || !names_grid(text, k)))
            continue;
        CXString fname;
        unsigned line = 0;
        clang_getPresumedLocation(clang_getCursorLocation(k), &fname, &line, nullptr);
        const std::string where = str(fname) + ":" + std::to_string(line) + ": remark: kernel '" +
                                  str(clang_getCursorSpelling(k)) + "' ";
        if (clang_getCursorKind(k) == CXCursor_FunctionTemplate) {
            result.remarks.push_back(where + "runs on fibers: a template kernel");
            continue;
        }
        if (clang_Cursor_isVariadic(k)) {
            result.remarks.push_back(where + "runs on fibers: a variadic kernel");
            continue;
        }
        kernel_compiler kc(u, k, serial++);
        std::string code;
        refused why{"", 0};
        int regions = 0, arrays = 0;
        if (!kc.compile(&code, &why, &regions, &arrays)) {
            if (barrier_free) continue;
            result.remarks.push_back(where + "runs on fibers: " + why.why + " (line " +
                                     std::to_string(why.line) + ")");
            continue;
        }
        const unsigned end = offset_of(clang_getRangeEnd(clang_getCursorExtent(k)));
        CXFile mf = clang_getFile(tu, file.c_str());
        unsigned end_line = 0;
        CXString end_file;
        clang_getPresumedLocation(clang_getLocationForOffset(tu, mf, end > 0 ? end - 1 : 0),
                                  &end_file, &end_line, nullptr);
        std::string esc;
        for (char ch : str(end_file))
            esc += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
        inserts.push_back(
            {end, code + "\n#line " + std::to_string(end_line) + " \"" + esc + "\"\n"});
        result.remarks.push_back(where + "runs as region loops (" +
                                 (kc.has_lockstep() ? "its grid-stride loop in lockstep, " : "") +
                                 std::to_string(regions) + " regions, " + std::to_string(arrays) +
                                 " locals kept per thread)");
    }
    clang_disposeTranslationUnit(tu);
    clang_disposeIndex(index);
    if (inserts.empty()) return result;
    std::sort(inserts.begin(), inserts.end());
    std::string out;
    unsigned pos = 0;
    for (const auto& ins : inserts) {
        out += text.substr(pos, ins.first - pos) + ins.second;
        pos = ins.first;
    }
    out += text.substr(pos);
    result.text = out;
    return result;
}

}  // namespace driver
}  // namespace orvcuda
