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
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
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

// A file's name as the library's folders are given: absolute, normal (the compile may name
// the library's headers through a relative -I).
std::string absolute_name(CXFile f) {
    const std::string name = str(clang_getFileName(f));
    if (name.empty()) return name;
    std::error_code ec;
    const std::filesystem::path a = std::filesystem::absolute(name, ec);
    return ec ? name : a.lexically_normal().string();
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
bool statement_end(const std::string& t, unsigned eo, unsigned* end);

// A change of the source's text: [b, e) becomes `text` (an insertion when b == e).
struct text_edit {
    unsigned b, e;
    std::string text;
};

// What a call calls: its function, or in a template, before the arguments are known, the
// overloads its name finds (null when neither).
CXCursor called(CXCursor call) {
    const CXCursor r = clang_getCursorReferenced(call);
    if (!clang_Cursor_isNull(r) && !clang_isInvalid(clang_getCursorKind(r))) return r;
    CXCursor found = clang_getNullCursor();
    clang_visitChildren(
        call,
        [](CXCursor c, CXCursor, CXClientData d) {
            const CXCursor t = clang_getCursorReferenced(c);
            if (!clang_Cursor_isNull(t) && clang_getCursorKind(t) == CXCursor_OverloadedDeclRef)
                *static_cast<CXCursor*>(d) = t;
            return CXChildVisit_Break;  // the callee comes first
        },
        &found);
    return found;
}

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

    // -- Template kernels --
    // Each instantiation registers its own block function: a static member of a class template
    // declared before the kernel, defined after the block function, and named in the kernel's
    // body, so that instantiating K<T> instantiates its registration.
    bool read_template(refused* why) {
        if (clang_getCursorKind(fn_) != CXCursor_FunctionTemplate) return true;
        const CXSourceRange r = clang_getCursorExtent(fn_);
        const unsigned b = offset_of(clang_getRangeStart(r));
        const unsigned name_at = offset_of(clang_getCursorLocation(fn_));
        int angle = 0, paren = 0;
        unsigned close = 0;
        bool first = true;
        for (const CXToken& t : tokens(b, name_at)) {
            const std::string sp = spelling(t);
            if (first) {
                if (sp != "template")
                    return fail(why, "a template kernel from a macro", line_of(fn_));
                first = false;
                continue;
            }
            if (sp == "(" || sp == "[" || sp == "{") ++paren;
            if (sp == ")" || sp == "]" || sp == "}") --paren;
            if (sp == "...") return fail(why, "a variadic template kernel", line_of(fn_));
            if (paren == 0 && sp == "<") ++angle;
            if (paren == 0 && (sp == ">" || sp == ">>")) angle -= sp == ">" ? 1 : 2;
            if (angle == 0 && paren == 0 && (sp == ">" || sp == ">>")) {
                close = token_offset(t) + (unsigned)sp.size();
                break;
            }
            if (angle < 0) break;
        }
        if (close == 0 || angle != 0)
            return fail(why, "a template kernel whose parameters it cannot read", line_of(fn_));
        template_head_ = text(b, close) + "\n";
        std::vector<std::string> names;
        clang_visitChildren(
            fn_,
            [](CXCursor c, CXCursor, CXClientData d) {
                const CXCursorKind k = clang_getCursorKind(c);
                if (k == CXCursor_TemplateTypeParameter || k == CXCursor_NonTypeTemplateParameter ||
                    k == CXCursor_TemplateTemplateParameter)
                    static_cast<std::vector<std::string>*>(d)->push_back(
                        str(clang_getCursorSpelling(c)));
                return CXChildVisit_Continue;
            },
            &names);
        if (names.empty())
            return fail(why, "a template kernel whose parameters it cannot read", line_of(fn_));
        template_args_ = "<";
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (names[k].empty())
                return fail(why, "a template kernel with an unnamed parameter", line_of(fn_));
            template_args_ += (k ? ", " : "") + names[k];
        }
        template_args_ += ">";
        return true;
    }
    bool is_template() const { return !template_head_.empty(); }
    // What the block function asks of a launch's shape: whole warps in rows of x for branches
    // on the warp's number.
    std::string shape_needs() const {
        return warp_ifs_.empty() ? "" : ", ::orvcuda::cpurt::detail::region_needs_warp_rows";
    }
    std::string registration_name() const {
        return "__orvcu_registration" + std::to_string(serial_) + "_" + name_;
    }
    // Before the kernel: the registration's declaration.
    std::string template_declaration() const {
        return "namespace { " + template_head_ + "struct " + registration_name() +
               " { static const bool on; }; }";
    }
    // At the start of the kernel's body: the use that instantiates it.
    std::string template_use() const {
        return " (void)" + registration_name() + template_args_ + "::on;";
    }
    std::string template_registration(const std::string& fname) const {
        const std::string block = fname + template_args_;
        const std::string reg = "::orvcuda::cpurt::detail::register_region_kernel<&" + block +
                                ">(static_cast<decltype(&" + block + ")>(&" + name_ +
                                template_args_ + ")" + shape_needs() + ")";
        if (plain_types_.empty())
            return "namespace { " + template_head_ + "const bool " + registration_name() +
                   template_args_ + "::on = " + reg + "; }";
        // Locals of a template parameter's type are kept per thread only where the type is
        // plain data; other instantiations run on fibers and need no block function.
        std::string plain;
        for (const std::string& t : plain_types_)
            plain += (plain.empty() ? "" : " && ") + std::string("::std::is_trivial<") + t +
                     ">::value && ::std::is_standard_layout<" + t + ">::value";
        return "namespace { " + template_head_ + "const bool " + registration_name() +
               template_args_ + "::on = [] { if constexpr (" + plain + ") return " + reg +
               "; else return false; }(); }";
    }
    // The name of the kernel's template type parameter that `t` is, const or not ("" when it
    // is another type).
    std::string template_type_parameter(CXType t) const {
        if (!is_template()) return "";
        const std::string canonical = str(clang_getTypeSpelling(clang_getCanonicalType(t)));
        std::string sp = str(clang_getTypeSpelling(t));
        if (starts_with(sp, "const ")) sp = sp.substr(6);
        if (!starts_with(canonical, "type-parameter-") &&
            !starts_with(canonical, "const type-parameter-"))
            return "";
        std::vector<std::string> names;
        clang_visitChildren(
            fn_,
            [](CXCursor c, CXCursor, CXClientData d) {
                if (clang_getCursorKind(c) == CXCursor_TemplateTypeParameter)
                    static_cast<std::vector<std::string>*>(d)->push_back(
                        str(clang_getCursorSpelling(c)));
                return CXChildVisit_Continue;
            },
            &names);
        return std::find(names.begin(), names.end(), sp) != names.end() ? sp : "";
    }
    unsigned body_begin() const { return at(root_).begin; }
    // Whether a grid-stride loop runs in lockstep.
    bool has_lockstep() const { return lockstep_ >= 0; }
    // The statements whose regions run by the range of x their condition holds for: line and
    // condition.
    const std::vector<std::pair<unsigned, std::string>>& ranged() const { return ranged_; }

    static CXCursor body_of(CXCursor fn) {
        CXCursor body = clang_getNullCursor();
        clang_visitChildren(
            fn,
            [](CXCursor c, CXCursor, CXClientData d) {
                if (clang_getCursorKind(c) == CXCursor_CompoundStmt) {
                    *static_cast<CXCursor*>(d) = c;
                    return CXChildVisit_Break;
                }
                return CXChildVisit_Continue;
            },
            &body);
        return body;
    }

    // Rewrites of the kernel's own text that keep its meaning on either path and let more of
    // it be proven: a statement's exchanges become temporaries before it, in order; a counting
    // barrier in the condition of an if, while or do a local before the condition (its result
    // is the block's, so the condition can be uniform); a switch around barriers an if-chain.
    // Each edit keeps the lines of what it replaces.
    void rewrites(std::vector<text_edit>* out) {
        const CXCursor body = body_of(fn_);
        if (clang_Cursor_isNull(body)) return;
        root_ = build(body, -1);
        for (int i = 0; i < (int)nodes_.size(); ++i) {
            if (!reduce_as_exchanges(i, out)) hoist_exchanges(i, out);
            hoist_condition(i, out);
            switch_as_ifs(i, out);
        }
    }

    // The block function and its registration, or a refusal.
    bool compile(std::string* out, refused* why, int* regions, int* arrays) {
        name_ = str(clang_getCursorSpelling(fn_));
        const CXCursor body = body_of(fn_);
        if (clang_Cursor_isNull(body)) return fail(why, "no body", line_of(fn_));
        root_ = build(body, -1);
        if (!read_template(why)) return false;
        if (!check_kernel(why)) return false;
        if (!has_barrier(root_)) plan_lockstep();
        if (!find_uniform(why)) return false;
        if (!check_tiles(why)) return false;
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
    bool is_barrier(int i) const {
        // A group's sync on a temporary comes wrapped in the temporary's cleanup.
        while (at(i).kind == CXCursor_UnexposedExpr && at(i).kids.size() == 1) i = at(i).kids[0];
        return is_call_to(at(i), "__syncthreads") || (is_split_call(i) && block_syncs_.count(i));
    }
    bool has_barrier(int i) const {
        if (is_barrier(i) || is_split_call(i)) return true;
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

    // The operator of a binary expression whose operands come from macros (a #define'd size,
    // a range macro's argument): the last token before the right operand where the file has
    // it (an argument's text where it was written, else where its macro was expanded), if that
    // is a binary operator. When the operator is in a macro's body instead, that token is the
    // '(' or ',' before a macro's argument, or the right operand starts no later than the left.
    std::string binary_op_any(int i) {
        const std::string op = binary_op(i);
        if (!op.empty()) return op;
        const node& n = at(i);
        if (n.kids.size() != 2) return "";
        auto file_offset = [](CXSourceLocation l) {
            unsigned off = 0;
            clang_getFileLocation(l, nullptr, nullptr, nullptr, &off);
            return off;
        };
        const unsigned b = file_offset(clang_getRangeStart(clang_getCursorExtent(at(n.kids[0]).c)));
        const unsigned e = file_offset(clang_getRangeStart(clang_getCursorExtent(at(n.kids[1]).c)));
        if (e <= b) return "";
        std::string last;
        unsigned last_at = b;
        CXTokenKind kind = CXToken_Identifier;
        for (const CXToken& t : tokens(b, e)) {
            const unsigned o = token_offset(t);
            if (o < b || o >= e) continue;
            last = spelling(t);
            last_at = o;
            kind = clang_getTokenKind(t);
        }
        static const std::set<std::string> binary = {"+", "-", "*",  "/",  "%",  "<<", ">>",
                                                     "<", ">", "<=", ">=", "==", "!=", "&",
                                                     "|", "^", "&&", "||", "=",  ".*", "->*"};
        if (last_at <= b || kind != CXToken_Punctuation || binary.count(last) == 0) return "";
        return last;
    }

    // A builtin binary operator whose result is bool while its left operand is not: a
    // comparison or a logical operator, never an assignment (whose result has the left's type).
    bool compares(int i) const {
        const node& n = at(i);
        if (n.kind != CXCursor_BinaryOperator || n.kids.size() != 2) return false;
        const CXTypeKind r = clang_getCanonicalType(clang_getCursorType(n.c)).kind;
        const CXTypeKind l = clang_getCanonicalType(clang_getCursorType(at(n.kids[0]).c)).kind;
        const bool scalar_left = (l >= CXType_FirstBuiltin && l <= CXType_LastBuiltin) ||
                                 l == CXType_Pointer || l == CXType_Enum;
        return r == CXType_Bool && l != CXType_Bool && scalar_left;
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
        // Destructors run with no call in the tree: each one of a local's or a temporary's type
        // must be callable as any call is.
        for (int i = 0; i < (int)nodes_.size(); ++i) {
            const CXCursorKind k = at(i).kind;
            if (k != CXCursor_VarDecl && !clang_isExpression(k)) continue;
            std::string reason;
            if (!destructors_ok(clang_getCursorType(at(i).c), &reason, 0))
                return fail(why, reason, line_of(at(i).c));
        }
        unsigned spin_line = 0;
        if (spins(at(root_).c, &spin_line))
            return fail(why, "a loop that waits for memory another thread writes", spin_line);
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
                    if (target >= 0 && has_barrier(target) && whole_block_jump(i, target)) break;
                    if (target < 0 || has_barrier(target))
                        return fail(why, "a break or continue out of a loop with a barrier",
                                    line_of(n.c));
                    break;
                }
                case CXCursor_CallExpr:
                    if (is_barrier(i) || is_split_call(i)) break;
                    if (!callee_allowed(i, why)) return false;
                    break;
                case CXCursor_DeclRefExpr: {
                    const CXCursor r = clang_getCursorReferenced(n.c);
                    if (clang_getCursorKind(r) == CXCursor_ParmDecl &&
                        (written(i) || array_decays(i)))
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

    // Whether the destructors an object of type t runs (its own, its members' and bases') can
    // all stand in a region.
    bool destructors_ok(CXType t, std::string* why, int depth) {
        t = clang_getCanonicalType(t);
        while (t.kind == CXType_ConstantArray || t.kind == CXType_IncompleteArray)
            t = clang_getCanonicalType(clang_getArrayElementType(t));
        if (t.kind != CXType_Record) return true;
        const std::string key = str(clang_getTypeSpelling(t));
        const auto known = destructors_ok_.find(key);
        if (known != destructors_ok_.end()) {
            if (!known->second) *why = "a destructor of '" + key + "' may wait";
            return known->second;
        }
        destructors_ok_[key] = true;  // a type that holds itself only through pointers
        bool ok = depth < 16;
        for (const CXCursor& m : children(clang_getTypeDeclaration(t))) {
            if (!ok) break;
            const CXCursorKind mk = clang_getCursorKind(m);
            std::string reason;
            if (mk == CXCursor_Destructor)
                ok = function_ok(m, &reason);
            else if (mk == CXCursor_FieldDecl || mk == CXCursor_CXXBaseSpecifier)
                ok = destructors_ok(clang_getCursorType(m), &reason, depth + 1);
        }
        destructors_ok_[key] = ok;
        if (!ok) *why = "a destructor of '" + key + "' may wait";
        return ok;
    }

    // -- Threads that wait for each other without a barrier --
    // A call that polls memory another thread may write: an atomic, a fence, __nanosleep. On
    // the fiber path a thread that polls lets the other threads of its block run; a region runs
    // each thread's pass to its end, so a thread that waits there for a later one never ends.
    // `waits`: only a call whose result nothing tests (a fence, __nanosleep). A function of the
    // program's polls where its body does, at any depth.
    bool polls(CXCursor call, bool waits) const {
        const CXCursor f = clang_getCursorReferenced(call);
        if (clang_Cursor_isNull(f)) return false;
        std::string file;
        if (in_library(f, &file)) {
            const std::string base = file.substr(file.rfind('/') + 1);
            const bool p = base == "atomics.hpp" || str(clang_getCursorSpelling(f)) == "__nanosleep";
            return p && (!waits || clang_getCursorResultType(f).kind == CXType_Void);
        }
        const CXCursor def = clang_getCursorDefinition(f);
        if (clang_Cursor_isNull(def)) return false;
        const std::string key = decl_key(def) + (waits ? "/w" : "");
        const auto known = polls_of_.find(key);
        if (known != polls_of_.end()) return known->second;
        polls_of_[key] = false;  // a recursive call adds nothing
        const bool p = holds_poll(def, waits);
        polls_of_[key] = p;
        return p;
    }
    static std::vector<CXCursor> children(CXCursor c) {
        std::vector<CXCursor> kids;
        clang_visitChildren(
            c,
            [](CXCursor k, CXCursor, CXClientData d) {
                static_cast<std::vector<CXCursor>*>(d)->push_back(k);
                return CXChildVisit_Continue;
            },
            &kids);
        return kids;
    }
    // Whether c holds a polling call; `waits`: only one whose result nothing tests (a fence,
    // __nanosleep), which a loop makes a wait whatever it tests.
    bool holds_poll(CXCursor c, bool waits) const {
        if (clang_getCursorKind(c) == CXCursor_CallExpr && polls(c, waits)) return true;
        for (const CXCursor& k : children(c))
            if (holds_poll(k, waits)) return true;
        return false;
    }
    bool holds_kind(CXCursor c, CXCursorKind a, CXCursorKind b) const {
        const CXCursorKind k = clang_getCursorKind(c);
        if (k == a || k == b) return true;
        for (const CXCursor& kid : children(c))
            if (holds_kind(kid, a, b)) return true;
        return false;
    }
    static void referenced_vars(CXCursor c, std::set<std::string>* keys) {
        if (clang_getCursorKind(c) == CXCursor_DeclRefExpr) {
            const CXCursor r = clang_getCursorReferenced(c);
            if (clang_getCursorKind(r) == CXCursor_VarDecl) keys->insert(decl_key(r));
        }
        for (const CXCursor& k : children(c)) referenced_vars(k, keys);
    }
    // A loop whose end can hang on such a poll: one in its header, a fence or sleep in its body,
    // a break or return under a test of one, or a local its header tests set from one.
    bool spins(CXCursor c, unsigned* line) const {
        const CXCursorKind k = clang_getCursorKind(c);
        const std::vector<CXCursor> kids = children(c);
        if ((k == CXCursor_ForStmt || k == CXCursor_WhileStmt || k == CXCursor_DoStmt) &&
            !kids.empty()) {
            std::vector<CXCursor> header = kids;
            CXCursor body;
            if (k == CXCursor_DoStmt) {
                body = kids.front();
                header.erase(header.begin());
            } else {
                body = kids.back();
                header.pop_back();
            }
            std::set<std::string> tested;
            *line = line_of(c);
            for (const CXCursor& h : header) {
                if (holds_poll(h, false)) return true;
                referenced_vars(h, &tested);
            }
            if (holds_poll(body, true)) return true;
            std::function<bool(CXCursor)> leaves = [&](CXCursor s) {
                const CXCursorKind sk = clang_getCursorKind(s);
                const std::vector<CXCursor> sub = children(s);
                if (sk == CXCursor_IfStmt && !sub.empty() && holds_poll(sub[0], false))
                    for (std::size_t j = 1; j < sub.size(); ++j)
                        if (holds_kind(sub[j], CXCursor_BreakStmt, CXCursor_ReturnStmt))
                            return true;
                if ((sk == CXCursor_BinaryOperator || sk == CXCursor_CompoundAssignOperator) &&
                    sub.size() == 2 && clang_getCursorKind(sub[0]) == CXCursor_DeclRefExpr &&
                    tested.count(decl_key(clang_getCursorReferenced(sub[0]))) != 0 &&
                    holds_poll(sub[1], false))
                    return true;
                for (const CXCursor& x : sub)
                    if (leaves(x)) return true;
                return false;
            };
            if (leaves(body)) return true;
        }
        for (const CXCursor& kid : kids)
            if (spins(kid, line)) return true;
        return false;
    }

    // `if (c) break;` (or continue, braced or not, no else) directly in the body of the loop
    // with barriers that it leaves: when c proves uniform it runs once for the block, as
    // written, and leaves the block's loop for all threads together. Kept for find_uniform.
    bool whole_block_jump(int jump, int loop) {
        const CXCursorKind lk = at(loop).kind;
        if ((lk != CXCursor_ForStmt && lk != CXCursor_WhileStmt) || at(loop).kids.empty())
            return false;
        int stmt = at(jump).parent;
        if (stmt >= 0 && at(stmt).kind == CXCursor_CompoundStmt && at(stmt).kids.size() == 1)
            stmt = at(stmt).parent;
        if (stmt < 0 || at(stmt).kind != CXCursor_IfStmt || at(stmt).kids.size() != 2 ||
            at(stmt).macro_edge || !clang_isExpression(at(at(stmt).kids[0]).kind))
            return false;
        const int then = at(stmt).kids[1];
        if (then != jump && !(at(then).kind == CXCursor_CompoundStmt && at(then).kids.size() == 1 &&
                              at(then).kids[0] == jump))
            return false;
        const int body = at(loop).kids.back();
        if (at(stmt).parent != body || at(body).kind != CXCursor_CompoundStmt) return false;
        block_jumps_.push_back(stmt);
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
        *file = absolute_name(f);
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
        // A virtual call may reach an override whose body this one does not show.
        if (k == CXCursor_CXXMethod && clang_CXXMethod_isVirtual(f)) {
            *why = "it calls '" + name + "', which is virtual";
            return false;
        }
        std::string file;
        if (in_library(f, &file)) {
            const std::string base = file.substr(file.rfind('/') + 1);
            static const std::set<std::string> plain_headers = {
                "math.hpp",     "atomics.hpp",        "intrinsics.hpp", "half.hpp",
                "bf16.hpp",     "narrow_float.hpp",   "clock.hpp",      "device_fault.hpp",
                "builtins.hpp", "vector_functions.h", "vector_types.h", "vector_functions.hpp"};
            if (plain_headers.count(base) != 0) return true;
            if (base == "cooperative_groups.h" && block_group_member(f)) return true;
            // The operators of a reduction (plus, less, ...): made and called, they only compute.
            if (base == "reduce.h" && name != "reduce" && k != CXCursor_FunctionTemplate)
                return true;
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
        unsigned spin_line = 0;
        if (w.ok && spins(def, &spin_line)) {
            *why = "it calls '" + name + "', which waits for memory another thread writes";
            return false;
        }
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
                case CXCursor_CStyleCastExpr:
                case CXCursor_CXXStaticCastExpr:
                case CXCursor_CXXConstCastExpr:
                case CXCursor_CXXReinterpretCastExpr:
                case CXCursor_CXXFunctionalCastExpr:
                case CXCursor_CXXDynamicCastExpr:
                    // A cast to a reference is the same object; to a value it cannot be written.
                    cur = p;
                    continue;
                case CXCursor_InitListExpr: {
                    // An aggregate with a reference member can write through it later.
                    const CXType t = clang_getCanonicalType(clang_getCursorType(pn.c));
                    return t.kind == CXType_Record && !clang_isPODType(t);
                }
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
                    // Through a pointer the object is not written; through an array that
                    // decayed to one (a member array: `p.v[i] = x`) it is.
                    const CXTypeKind tk = clang_getCursorType(at(cur).c).kind;
                    if (tk == CXType_Pointer && !decayed_array(cur)) return false;
                    cur = p;
                    continue;
                }
                case CXCursor_BinaryOperator: {
                    const std::string op = binary_op_any(p);
                    if (op.empty()) return !compares(p);
                    if (op == ".*" && first) {  // a member of the object itself
                        cur = p;
                        continue;
                    }
                    return first && op == "=";
                }
                case CXCursor_CompoundAssignOperator:
                    return first;
                case CXCursor_UnaryOperator: {
                    const std::string op = unary_op(p);
                    return op.empty() || op == "++" || op == "--" || op == "&";
                }
                case CXCursor_CallExpr: {
                    if (is_split_call(p)) return false;  // its operands go by value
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
                case CXCursor_CStyleCastExpr:
                case CXCursor_CXXStaticCastExpr:
                case CXCursor_CXXConstCastExpr:
                case CXCursor_CXXReinterpretCastExpr:
                case CXCursor_CXXFunctionalCastExpr:
                case CXCursor_CXXDynamicCastExpr:
                    cur = p;
                    continue;
                case CXCursor_InitListExpr:
                    return written(i);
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

    // Whether node i is the pointer an array decays to.
    bool decayed_array(int i) const {
        if (at(i).kind != CXCursor_UnexposedExpr || at(i).kids.size() != 1) return false;
        const CXTypeKind k = clang_getCanonicalType(clang_getCursorType(at(at(i).kids[0]).c)).kind;
        return k == CXType_ConstantArray || k == CXType_IncompleteArray ||
               k == CXType_VariableArray || k == CXType_DependentSizedArray;
    }

    // Whether an array that node i names (itself or a member of it) turns into a pointer for
    // anything but indexing: the pointer can outlive the array's region or write the array.
    bool array_decays(int i) const {
        auto is_array = [](CXType t) {
            const CXTypeKind k = clang_getCanonicalType(t).kind;
            return k == CXType_ConstantArray || k == CXType_IncompleteArray ||
                   k == CXType_VariableArray || k == CXType_DependentSizedArray;
        };
        int cur = i;
        for (;;) {
            const int p = at(cur).parent;
            if (p < 0) return false;
            const node& pn = at(p);
            const bool first = !pn.kids.empty() && pn.kids[0] == cur;
            if (is_array(clang_getCursorType(at(cur).c)) &&
                clang_getCanonicalType(clang_getCursorType(pn.c)).kind == CXType_Pointer) {
                const int gp = pn.parent;
                if (gp < 0 || at(gp).kind != CXCursor_ArraySubscriptExpr || at(gp).kids.empty() ||
                    at(gp).kids[0] != p)
                    return true;
                cur = gp;
                continue;
            }
            switch (pn.kind) {
                case CXCursor_ParenExpr:
                case CXCursor_UnexposedExpr:
                    cur = p;
                    continue;
                case CXCursor_MemberRefExpr:
                case CXCursor_ArraySubscriptExpr:
                    if (!first || clang_getCursorType(at(cur).c).kind == CXType_Pointer)
                        return false;
                    cur = p;
                    continue;
                default:
                    return is_array(clang_getCursorType(at(cur).c)) &&
                           pn.kind != CXCursor_UnaryExpr;  // sizeof, alignof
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
        if (allow_warp_ && warp_number(i)) return true;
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
                if (tile_size_query(i) || block_results_.count(i) != 0) return true;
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
                // And math of the C library and the device's intrinsics, pure for the same
                // arguments (a block's threads share a worker, and so its rounding mode).
                static const std::set<std::string> pure_math = {
                    "__log2f", "log2f", "log2",  "__powf", "powf",   "pow",   "exp2f",  "exp2",
                    "__expf",  "expf",  "exp",   "sqrtf",  "sqrt",   "logf",  "__logf", "log",
                    "floorf",  "floor", "ceilf", "ceil",   "fabsf",  "fabs",  "fminf",  "fmin",
                    "fmaxf",   "fmax",  "rintf", "rint",   "roundf", "round", "truncf", "trunc"};
                std::string file;
                const bool math = pure_math.count(name) != 0 &&
                                  (in_library(f, &file) ||
                                   clang_Location_isInSystemHeader(clang_getCursorLocation(f)));
                const bool known = in_library(f, &file) || starts_with(name, "__builtin_");
                if (!math && (pure_calls.count(name) == 0 || !known)) return false;
                for (int k : n.kids)
                    if (!is_function_name(k) && !uniform(k)) return false;
                return true;
            }
            case CXCursor_BinaryOperator: {
                const std::string op = binary_op_any(i);
                static const std::set<std::string> pure = {"+", "-", "*",  "/",  "%",  "<<", ">>",
                                                           "<", ">", "<=", ">=", "==", "!=", "&",
                                                           "|", "^", "&&", "||", ","};
                if (pure.count(op) == 0 && !(op.empty() && compares(i))) {
                    // An operator inside a macro's body, which the tokens do not show: on numbers
                    // it computes, or assigns, and written() counts an unknown operator as an
                    // assignment of its left operand, which is then not uniform.
                    if (!op.empty() || n.kids.size() != 2) return false;
                    for (int k : n.kids) {
                        const CXTypeKind tk =
                            clang_getCanonicalType(clang_getCursorType(at(k).c)).kind;
                        if (!(tk >= CXType_FirstBuiltin && tk <= CXType_LastBuiltin) &&
                            tk != CXType_Enum)
                            return false;
                    }
                }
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
                if (rk == CXCursor_EnumConstantDecl || rk == CXCursor_NonTypeTemplateParameter)
                    return true;
                if (rk == CXCursor_ParmDecl)
                    return clang_equalCursors(clang_getCursorSemanticParent(r), fn_);
                if (rk != CXCursor_VarDecl) return false;
                if (is_local(r)) {
                    const std::string key = decl_key(r);
                    if (allow_warp_ && warp_locals_.count(key) != 0) return true;
                    if (allow_thread_)  // recomputed later: values that never change
                        return remat_keys_.count(key) != 0 ||
                               (uniform_.count(key) != 0 && never_changes(r));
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
            const std::string op = binary_op_any(i);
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

    // -- Values the same across each warp --
    // threadIdx.x itself, or a local that is exactly it in a type that holds every x.
    bool thread_x(int i) {
        i = strip(*this, i);
        while (
            (at(i).kind == CXCursor_CStyleCastExpr || at(i).kind == CXCursor_CXXStaticCastExpr) &&
            !at(i).kids.empty() && wide_integer(clang_getCursorType(at(i).c)))
            i = strip(*this, at(i).kids.back());
        const node& n = at(i);
        if (n.macro_edge) return false;
        if (n.kind == CXCursor_MemberRefExpr) {
            if (squeezed(i) != "threadIdx.x" || n.kids.size() != 1) return false;
            const int obj = strip(*this, n.kids[0]);
            if (at(obj).kind != CXCursor_DeclRefExpr) return false;
            const CXCursor r = clang_getCursorReferenced(at(obj).c);
            return clang_getCursorKind(clang_getCursorSemanticParent(r)) ==
                   CXCursor_TranslationUnit;
        }
        if (n.kind != CXCursor_DeclRefExpr) return false;
        const CXCursor r = clang_getCursorReferenced(n.c);
        if (clang_getCursorKind(r) != CXCursor_VarDecl || !is_local(r) ||
            !wide_integer(clang_getCursorType(r)) || !never_changes(r))
            return false;
        const std::string key = decl_key(r);
        for (int v = 0; v < (int)nodes_.size(); ++v) {
            if (at(v).kind != CXCursor_VarDecl || decl_key(at(v).c) != key) continue;
            const int init = initializer(v);
            return init >= 0 && !at(init).macro_edge && squeezed(init) == "threadIdx.x";
        }
        return false;
    }
    static bool wide_integer(CXType t) {
        switch (clang_getCanonicalType(t).kind) {
            case CXType_Int:
            case CXType_UInt:
            case CXType_Long:
            case CXType_ULong:
            case CXType_LongLong:
            case CXType_ULongLong:
                return true;
            default:
                return false;
        }
    }
    // The thread's warp: `x / 32`, `x >> 5` or `x / warpSize` of the thread's x. In a block whose
    // warps are rows of x (checked at launch) every lane of a warp has the same.
    bool warp_number(int i) {
        i = strip(*this, i);
        const node& n = at(i);
        if (n.kind != CXCursor_BinaryOperator || n.kids.size() != 2 || n.macro_edge) return false;
        const std::string op = binary_op(i), by = squeezed(n.kids[1]);
        const int d = strip(*this, n.kids[1]);
        const bool warp_size = by == "warpSize" && at(d).kind == CXCursor_DeclRefExpr &&
                               is_builtin_block_value(clang_getCursorReferenced(at(d).c));
        const bool literal = at(d).kind == CXCursor_IntegerLiteral;
        const bool warp =
            (op == "/" && (warp_size || (literal && (by == "32" || by == "32u" || by == "32U")))) ||
            (op == ">>" && literal && (by == "5" || by == "5u" || by == "5U"));
        return warp && thread_x(n.kids[0]);
    }
    // Locals that never change from an initialiser made of warp numbers and uniform values.
    void find_warp_locals() {
        if (warp_locals_found_) return;
        warp_locals_found_ = true;
        allow_warp_ = true;
        for (bool changed = true; changed;) {
            changed = false;
            for (int v = 0; v < (int)nodes_.size(); ++v) {
                if (at(v).kind != CXCursor_VarDecl) continue;
                const std::string key = decl_key(at(v).c);
                if (warp_locals_.count(key) != 0 || uniform_.count(key) != 0) continue;
                const CXType t = clang_getCursorType(at(v).c);
                const int init = initializer(v);
                if (init < 0 || !is_scalar(t) ||
                    clang_Cursor_getStorageClass(at(v).c) == CX_SC_Static ||
                    !never_changes(at(v).c) || !uniform(init))
                    continue;
                warp_locals_.insert(key);
                changed = true;
            }
        }
        allow_warp_ = false;
    }
    // An if with warp primitives whose condition is the same across each warp: its branches run
    // for the threads that take them, whole warps. 0: its condition is not such; -1: refused.
    int warp_if(int i, refused* why) {
        const node& n = at(i);
        if (n.kind != CXCursor_IfStmt) return 0;
        find_warp_locals();
        allow_warp_ = true;
        const bool same = uniform(n.kids[0]);
        allow_warp_ = false;
        if (!same) return 0;
        unsigned cb = 0, ce = 0;
        if (n.macro_edge || !if_condition_text(i, &cb, &ce)) {
            fail(why, "an if whose condition the block compiler cannot read", line_of(n.c));
            return -1;
        }
        // Inside, only what runs for some warps and not others: no block barrier, no return (the
        // block would end with threads of the other branch alive), and uniform locals of the
        // block stay as they are.
        std::string reason;
        unsigned line = 0;
        std::function<void(int)> check = [&](int k) {
            if (!reason.empty()) return;
            const node& kn = at(k);
            const auto sc = split_calls_.find(k);
            if (is_barrier(k) || (sc != split_calls_.end() && sc->second.kind->block_kind != 0))
                reason =
                    "a block barrier under an if whose condition is the same only across "
                    "each warp";
            else if (kn.kind == CXCursor_ReturnStmt)
                reason = "a return under an if whose condition is the same only across each warp";
            else if (kn.kind == CXCursor_DeclRefExpr && written(k)) {
                const CXCursor r = clang_getCursorReferenced(kn.c);
                const unsigned at_ = offset_of(clang_getCursorLocation(r));
                if (clang_getCursorKind(r) == CXCursor_VarDecl &&
                    uniform_.count(decl_key(r)) != 0 &&
                    (!clang_Location_isFromMainFile(clang_getCursorLocation(r)) || at_ < n.begin ||
                     at_ >= n.end))
                    reason =
                        "a uniform local written under an if whose condition is the same "
                        "only across each warp";
            }
            if (!reason.empty()) line = line_of(kn.c);
            for (int c : kn.kids) check(c);
        };
        for (std::size_t k = 1; k < n.kids.size(); ++k) check(n.kids[k]);
        if (!reason.empty()) {
            fail(why, reason, line);
            return -1;
        }
        const int serial = (int)warp_ifs_.size();
        warp_ifs_[i] = serial;
        return 1;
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

    // -- Split statements: warp primitives and counting barriers --
    // What a call of the library splits its statement into: operands per thread, one exchange,
    // a result per thread.
    struct split_kind {
        const char* name;
        const char* op;  // a warp_op, or "" for a counting barrier
        int block_kind;  // __syncthreads_count/and/or: 1/2/3
        int args_min, args_max;
    };
    static const split_kind* split_kind_of(const std::string& name) {
        static const split_kind kinds[] = {
            {"__shfl_sync", "shfl", 0, 3, 4},
            {"__shfl_up_sync", "shfl_up", 0, 3, 4},
            {"__shfl_down_sync", "shfl_down", 0, 3, 4},
            {"__shfl_xor_sync", "shfl_xor", 0, 3, 4},
            {"__ballot_sync", "ballot", 0, 2, 2},
            {"__any_sync", "any", 0, 2, 2},
            {"__all_sync", "all", 0, 2, 2},
            {"__reduce_add_sync", "reduce_add", 0, 2, 2},
            {"__reduce_min_sync", "reduce_min", 0, 2, 2},
            {"__reduce_max_sync", "reduce_max", 0, 2, 2},
            {"__reduce_and_sync", "reduce_and", 0, 2, 2},
            {"__reduce_or_sync", "reduce_or", 0, 2, 2},
            {"__reduce_xor_sync", "reduce_xor", 0, 2, 2},
            {"__syncwarp", "sync", 0, 0, 1},
            {"__activemask", "converge", 0, 0, 0},
            {"__syncthreads_count", "", 1, 1, 1},
            {"__syncthreads_and", "", 2, 1, 1},
            {"__syncthreads_or", "", 3, 1, 1},
        };
        for (const split_kind& k : kinds)
            if (name == k.name) return &k;
        return nullptr;
    }
    // A call of the library's warp primitives or counting barriers (by name and header).
    bool is_split_call(int i) const {
        if (!split_scanned_) {
            split_scanned_ = true;
            for (int k = 0; k < (int)nodes_.size(); ++k) {
                if (at(k).kind != CXCursor_CallExpr) continue;
                const CXCursor r = called(at(k).c);
                if (clang_Cursor_isNull(r)) continue;
                std::string file;
                if (block_sync(k, r)) {
                    split_nodes_.insert(k);
                    block_syncs_.insert(k);
                    continue;
                }
                if (tile_primitive(k) != nullptr) {
                    split_nodes_.insert(k);
                    continue;
                }
                if (split_kind_of(str(clang_getCursorSpelling(r))) == nullptr) continue;
                bool library = true;
                if (clang_getCursorKind(r) == CXCursor_OverloadedDeclRef) {
                    // In a template, before its arguments are known: every candidate ours.
                    const unsigned count = clang_getNumOverloadedDecls(r);
                    library = count != 0;
                    for (unsigned o = 0; o < count; ++o)
                        library = library && in_library(clang_getOverloadedDecl(r, o), &file);
                } else {
                    library = in_library(r, &file);
                }
                if (library) split_nodes_.insert(k);
            }
        }
        return split_nodes_.count(i) != 0;
    }

    // Cooperative groups' block barrier: sync() of a thread_block, cg::sync of one, and
    // thread_block::barrier_wait().
    static bool is_thread_block(CXType t) {
        t = clang_getCanonicalType(t);
        if (t.kind == CXType_LValueReference || t.kind == CXType_RValueReference)
            t = clang_getCanonicalType(clang_getPointeeType(t));
        const CXCursor d = clang_getTypeDeclaration(t);
        return !clang_Cursor_isNull(d) && str(clang_getCursorSpelling(d)) == "thread_block" &&
               str(clang_getCursorSpelling(clang_getCursorSemanticParent(d))) ==
                   "cooperative_groups";
    }
    bool block_sync(int call, CXCursor f) const {
        std::string file;
        if (!in_library(f, &file) || file.size() < 20 ||
            file.compare(file.size() - 20, 20, "cooperative_groups.h") != 0)
            return false;
        const std::string name = str(clang_getCursorSpelling(f));
        const CXCursor parent = clang_getCursorSemanticParent(f);
        if (clang_getCursorKind(f) == CXCursor_CXXMethod)
            return (name == "sync" || name == "barrier_wait") &&
                   str(clang_getCursorSpelling(parent)) == "thread_block";
        if (name != "sync" || clang_Cursor_getNumArguments(at(call).c) != 1) return false;
        return is_thread_block(clang_getCursorType(clang_Cursor_getArgument(at(call).c, 0)));
    }
    // What a kernel may call of a block's group besides its barrier: nothing of it waits.
    // A static tile's making and its queries are pure functions of the thread's place too.
    static bool block_group_member(CXCursor f) {
        static const std::set<std::string> members = {"thread_rank", "size",         "num_threads",
                                                      "group_index", "thread_index", "dim_threads",
                                                      "group_dim",   "thread_block"};
        static const std::set<std::string> tile_members = {"thread_rank", "size", "num_threads",
                                                           "thread_block_tile"};
        const std::string name = str(clang_getCursorSpelling(f));
        if (name == "this_thread_block") return true;
        if (name == "tiled_partition") return tile_size(clang_getCursorResultType(f)) != 0;
        const std::string parent = str(clang_getCursorSpelling(clang_getCursorSemanticParent(f)));
        return (members.count(name) != 0 && parent == "thread_block") ||
               (tile_members.count(name) != 0 && parent == "thread_block_tile");
    }
    // The size of a static tile type, thread_block_tile<N> (0: not one, or N is not known).
    static unsigned tile_size(CXType t) {
        t = clang_getCanonicalType(t);
        if (t.kind == CXType_LValueReference || t.kind == CXType_RValueReference)
            t = clang_getCanonicalType(clang_getPointeeType(t));
        const CXCursor d = clang_getTypeDeclaration(t);
        if (clang_Cursor_isNull(d) || str(clang_getCursorSpelling(d)) != "thread_block_tile" ||
            str(clang_getCursorSpelling(clang_getCursorSemanticParent(d))) != "cooperative_groups")
            return 0;
        const std::string sp = str(clang_getTypeSpelling(t));
        const std::size_t open = sp.find('<');
        if (open == std::string::npos) return 0;
        unsigned n = 0;
        std::size_t k = open + 1;
        for (; k < sp.size() && std::isdigit((unsigned char)sp[k]) && n <= 32; ++k)
            n = n * 10 + (unsigned)(sp[k] - '0');
        if (k == open + 1 || n == 0 || n > 32 || (n & (n - 1)) != 0) return 0;
        while (k < sp.size() && (sp[k] == 'U' || sp[k] == 'u')) ++k;
        return k < sp.size() && sp[k] == '>' ? n : 0;
    }
    // A call of a static tile's exchange: the warp primitive it is, over the tile's lanes with
    // the tile's width. Its object must be a local tile (see tile_declaration).
    const char* tile_primitive(int call) const {
        const node& n = at(call);
        if (n.kind != CXCursor_CallExpr || n.kids.empty()) return nullptr;
        const CXCursor f = called(n.c);
        if (clang_Cursor_isNull(f)) return nullptr;
        std::string file;
        if (!in_library(f, &file) || file.size() < 20 ||
            file.compare(file.size() - 20, 20, "cooperative_groups.h") != 0 ||
            str(clang_getCursorSpelling(clang_getCursorSemanticParent(f))) != "thread_block_tile")
            return nullptr;
        static const std::map<std::string, const char*> primitives = {
            {"shfl", "__shfl_sync"},
            {"shfl_up", "__shfl_up_sync"},
            {"shfl_down", "__shfl_down_sync"},
            {"shfl_xor", "__shfl_xor_sync"},
            {"sync", "__syncwarp"},
            {"ballot", "__ballot_sync"},
            {"any", "__any_sync"},
            {"all", "__all_sync"}};
        const auto p = primitives.find(str(clang_getCursorSpelling(f)));
        if (p == primitives.end()) return nullptr;
        const int callee = strip(*this, n.kids[0]);
        if (at(callee).kind != CXCursor_MemberRefExpr || at(callee).kids.size() != 1)
            return nullptr;
        return p->second;
    }
    // The local tile a tile call is made on (-1: another object).
    int tile_object(int call) const {
        const int callee = strip(*this, at(call).kids[0]);
        const int obj = strip(*this, at(callee).kids[0]);
        if (at(obj).kind != CXCursor_DeclRefExpr) return -1;
        const auto d = tile_decls_.find(decl_key(clang_getCursorReferenced(at(obj).c)));
        return d == tile_decls_.end() ? -1 : d->second;
    }
    // `thread_block_tile<N> w = tiled_partition<N>(block);` (or `auto w = ...`) in a sequence:
    // a tile's state is a function of the thread's place alone, and the block function reads
    // none of it (its exchanges become the warp primitives, its rank is computed again), so it
    // is declared once for the block.
    bool tile_declaration(int stmt) {
        const node& n = at(stmt);
        if (n.kind != CXCursor_DeclStmt || n.kids.size() != 1 ||
            at(n.kids[0]).kind != CXCursor_VarDecl)
            return false;
        const int v = n.kids[0];
        const CXType t = clang_getCursorType(at(v).c);
        if (t.kind == CXType_LValueReference || t.kind == CXType_RValueReference ||
            tile_size(t) == 0 || clang_Cursor_getStorageClass(at(v).c) == CX_SC_Static)
            return false;
        tile_decls_[decl_key(at(v).c)] = v;
        return true;
    }
    bool tile_statement(int stmt) const {
        return at(stmt).kind == CXCursor_DeclStmt && at(stmt).kids.size() == 1 &&
               tile_decls_.count(decl_key(at(at(stmt).kids[0]).c)) != 0;
    }
    // `w.size()` or `w.num_threads()` of a local tile: its size, a constant.
    bool tile_size_query(int call) const {
        const node& n = at(call);
        if (n.kind != CXCursor_CallExpr || n.kids.size() != 1) return false;
        const int m = strip(*this, n.kids[0]);
        if (at(m).kind != CXCursor_MemberRefExpr || at(m).kids.size() != 1) return false;
        const std::string name = str(clang_getCursorSpelling(clang_getCursorReferenced(at(m).c)));
        const int obj = strip(*this, at(m).kids[0]);
        return (name == "size" || name == "num_threads") && at(obj).kind == CXCursor_DeclRefExpr &&
               tile_decls_.count(decl_key(clang_getCursorReferenced(at(obj).c))) != 0;
    }
    // Every use of a local tile is an exchange of its own or a query that reads no state.
    bool check_tiles(refused* why) {
        for (int i = 0; i < (int)nodes_.size(); ++i) {
            if (at(i).kind != CXCursor_DeclRefExpr) continue;
            const auto d = tile_decls_.find(decl_key(clang_getCursorReferenced(at(i).c)));
            if (d == tile_decls_.end()) continue;
            int up = at(i).parent;
            while (up >= 0 &&
                   (at(up).kind == CXCursor_UnexposedExpr || at(up).kind == CXCursor_ParenExpr))
                up = at(up).parent;
            int call = up >= 0 ? at(up).parent : -1;
            while (call >= 0 &&
                   (at(call).kind == CXCursor_UnexposedExpr || at(call).kind == CXCursor_ParenExpr))
                call = at(call).parent;
            bool ok = up >= 0 && at(up).kind == CXCursor_MemberRefExpr && call >= 0 &&
                      at(call).kind == CXCursor_CallExpr && strip(*this, at(call).kids[0]) == up;
            if (ok && !is_split_call(call)) {
                const std::string m =
                    str(clang_getCursorSpelling(clang_getCursorReferenced(at(up).c)));
                ok = m == "thread_rank" || m == "size" || m == "num_threads";
            }
            if (!ok)
                return fail(why, "a tile used otherwise than by its exchanges and its rank",
                            line_of(at(i).c));
        }
        return true;
    }
    // `auto g = this_thread_block();` and the like in a sequence: the same for every thread, so
    // declared once for the block.
    bool block_group_declaration(int stmt) const {
        const node& n = at(stmt);
        if (n.kind != CXCursor_DeclStmt || n.kids.size() != 1 ||
            at(n.kids[0]).kind != CXCursor_VarDecl)
            return false;
        const int v = n.kids[0];
        if (!is_thread_block(clang_getCursorType(at(v).c)) ||
            clang_getCursorType(at(v).c).kind == CXType_LValueReference)
            return false;
        bool from_call = false;
        std::function<void(int)> find = [&](int k) {
            if (at(k).kind == CXCursor_CallExpr &&
                str(clang_getCursorSpelling(clang_getCursorReferenced(at(k).c))) ==
                    "this_thread_block")
                from_call = true;
            for (int c : at(k).kids) find(c);
        };
        find(v);
        return from_call;
    }

    struct split_call {
        int call = -1;
        const split_kind* kind = nullptr;
        std::string op, type;           // the warp_op; the call's type
        std::vector<std::string> args;  // as written
        bool live_mask = false;         // the mask is __activemask()
        int serial = 0;
        // Operands the same for the whole block, given once to the exchange.
        bool once_mask = false, once_arg = false, once_width = false;
        bool narrow = false;   // a shuffle of a 4-byte type: in 32-bit lanes
        bool fused = false;    // the region after reads the values itself (no exchange after)
        bool arrival = false;  // each lane checks its mask on arriving, unless the block's whole
        unsigned tile = 0;     // a static tile's exchange: its size, the width
        std::string result_shift;  // a tile's ballot: shifted to the tile's first lane
    };

    // Whether an expression only reads: no assignment, increment or call but a few pure ones.
    bool effect_free(int i, int skip) {
        if (i == skip || effect_free_skips_.count(i) != 0) return true;
        const node& n = at(i);
        switch (n.kind) {
            case CXCursor_IntegerLiteral:
            case CXCursor_FloatingLiteral:
            case CXCursor_CharacterLiteral:
            case CXCursor_CXXBoolLiteralExpr:
            case CXCursor_CXXNullPtrLiteralExpr:
            case CXCursor_UnaryExpr:
            case CXCursor_TypeRef:
            case CXCursor_DeclRefExpr:
                return true;
            case CXCursor_ParenExpr:
            case CXCursor_UnexposedExpr:
            case CXCursor_CStyleCastExpr:
            case CXCursor_CXXStaticCastExpr:
            case CXCursor_CXXFunctionalCastExpr:
            case CXCursor_ConditionalOperator:
            case CXCursor_MemberRefExpr:
            case CXCursor_ArraySubscriptExpr:
                break;
            case CXCursor_BinaryOperator: {
                static const std::set<std::string> pure = {
                    "+",  "-",  "*",  "/",  "%", "<<", ">>", "<",  ">",
                    "<=", ">=", "==", "!=", "&", "|",  "^",  "&&", "||"};
                if (pure.count(binary_op(i)) == 0) return false;
                break;
            }
            case CXCursor_UnaryOperator: {
                const std::string op = unary_op(i);
                if (op != "-" && op != "+" && op != "!" && op != "~" && op != "*") return false;
                break;
            }
            case CXCursor_CallExpr: {
                if (is_function_name(i)) return true;
                const CXCursor f = clang_getCursorReferenced(n.c);
                if (clang_Cursor_isNull(f)) return false;
                static const std::set<std::string> pure_calls = {"min",
                                                                 "max",
                                                                 "umin",
                                                                 "umax",
                                                                 "abs",
                                                                 "__clz",
                                                                 "__popc",
                                                                 "__ffs",
                                                                 "__builtin_clz",
                                                                 "__builtin_ctz",
                                                                 "__builtin_popcount"};
                std::string file;
                if (pure_calls.count(str(clang_getCursorSpelling(f))) == 0 || !in_library(f, &file))
                    return false;
                break;
            }
            default:
                return false;
        }
        for (int k : n.kids)
            if (!effect_free(k, skip)) return false;
        return true;
    }

    // The exchanges and counting barriers inside node i, in the order of the text; false when
    // it holds a plain barrier, a call that returns nothing, or one such call inside another.
    bool value_exchanges(int i, std::vector<int>* calls) {
        bool ok = true;
        std::function<void(int)> find = [&](int k) {
            if (is_barrier(k)) ok = false;
            if (is_split_call(k)) {
                const char* tile = tile_primitive(k);
                const split_kind* kind = split_kind_of(
                    tile != nullptr ? tile : str(clang_getCursorSpelling(called(at(k).c))));
                if (kind == nullptr || std::string(kind->op) == "sync" ||
                    std::string(kind->op) == "converge" || at(k).macro_edge)
                    ok = false;
                for (int c : *calls)
                    if (inside(k, c)) ok = false;
                calls->push_back(k);
            }
            for (int c : at(k).kids) find(c);
        };
        find(i);
        std::sort(calls->begin(), calls->end(),
                  [&](int a, int b) { return at(a).begin < at(b).begin; });
        return ok;
    }
    // Whether `root` evaluates each of `calls` whatever their values, and nothing else in it
    // but the target of one assignment at its root has an effect: then evaluating the calls
    // first, in order, is one of the orders the expression allows, and the only one either path
    // then takes.
    bool hoistable(int root, const std::vector<int>& calls) {
        int top = -1;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const int t = always_runs(calls[k], root);
            if (t == -2 || (k > 0 && t != top)) return false;
            top = t;
            for (int a : arg_nodes(calls[k]))
                if (!effect_free(a, -1)) return false;
            const std::string call = text(at(calls[k]).begin, at(calls[k]).end);
            if (call.empty() || call.find('\n') != std::string::npos ||
                call.find('#') != std::string::npos)
                return false;
        }
        effect_free_skips_.insert(calls.begin(), calls.end());
        const int rest = top >= 0 ? at(top).kids[1] : root;
        const bool ok = effect_free(rest, -1) && (top < 0 || effect_free(at(top).kids[0], -1));
        effect_free_skips_.clear();
        return ok;
    }
    static std::string hoisted_name(unsigned at) { return "__orvcu_h" + std::to_string(at); }
    // The temporaries' declarations, and the calls' texts replaced by their names.
    void hoist(const std::vector<int>& calls, const char* type, std::string* decls,
               std::vector<text_edit>* out) {
        for (int c : calls) {
            *decls += std::string("const ") + type + " " + hoisted_name(at(c).begin) + " = " +
                      text(at(c).begin, at(c).end) + "; ";
            if (out != nullptr) out->push_back({at(c).begin, at(c).end, hoisted_name(at(c).begin)});
        }
    }
    // Expression `e`'s text with the calls replaced by their temporaries.
    std::string with_hoisted(int e, const std::vector<int>& calls) const {
        std::string t;
        unsigned pos = at(e).begin;
        for (int c : calls) {
            t += text(pos, at(c).begin) + hoisted_name(at(c).begin);
            pos = at(c).end;
        }
        return t + text(pos, at(e).end);
    }

    // The expression of a statement that may get temporaries before it: `T a = e;` or an
    // expression statement, in a block or as a body that gets braces (-1: none).
    int statement_root(int i) const {
        const node& n = at(i);
        const int p = n.parent;
        if (p < 0 || n.macro_edge) return -1;
        const CXCursorKind pk = at(p).kind;
        const bool body =
            pk == CXCursor_CompoundStmt ||
            ((pk == CXCursor_ForStmt || pk == CXCursor_WhileStmt) && at(p).kids.back() == i) ||
            (pk == CXCursor_DoStmt && at(p).kids[0] == i) ||
            (pk == CXCursor_IfStmt && at(p).kids[0] != i);
        if (!body) return -1;
        if (n.kind == CXCursor_DeclStmt && n.kids.size() == 1 &&
            at(n.kids[0]).kind == CXCursor_VarDecl)
            return initializer(n.kids[0]);
        return clang_isExpression(n.kind) ? i : -1;
    }

    // `cg::reduce(tile, v, cg::plus<T>())` with one of the library's operators: the butterfly
    // the library runs, written out before the statement (one tile exchange a step), so that
    // each exchange is a statement of its own.
    bool reduce_as_exchanges(int i, std::vector<text_edit>* out) {
        const int root = statement_root(i);
        if (root < 0) return false;
        std::vector<int> calls;
        std::function<void(int)> find = [&](int k) {
            if (at(k).kind == CXCursor_CallExpr) {
                const CXCursor f = called(at(k).c);
                std::string file;
                if (!clang_Cursor_isNull(f) && str(clang_getCursorSpelling(f)) == "reduce" &&
                    in_library(f, &file) && file.size() > 27 &&
                    file.compare(file.size() - 27, 27, "cooperative_groups/reduce.h") == 0)
                    calls.push_back(k);
            }
            for (int c : at(k).kids) find(c);
        };
        find(root);
        if (calls.empty()) return false;
        // Nothing else in the statement waits, no reduction holds another, and each runs.
        std::vector<int> others;
        if (!value_exchanges(root, &others) || !others.empty()) return false;
        static const std::set<std::string> ops = {"plus",    "less",   "greater",
                                                  "bit_and", "bit_or", "bit_xor"};
        std::string code;
        std::vector<text_edit> edits;
        int top = -1;
        for (std::size_t c = 0; c < calls.size(); ++c) {
            const int call = calls[c];
            for (int o : calls)
                if (o != call && inside(call, o)) return false;
            const std::vector<int> args = arg_nodes(call);
            std::vector<std::string> texts;
            if (at(call).macro_edge || args.size() != 3 || !call_args(call, &texts) ||
                texts.size() != 3)
                return false;
            for (const std::string& t : texts)
                if (t.find('\n') != std::string::npos || t.find("//") != std::string::npos ||
                    t.find('#') != std::string::npos)
                    return false;
            const int tile = strip(*this, args[0]);
            const unsigned n = tile_size(clang_getCursorType(at(tile).c));
            if (n == 0 || at(tile).kind != CXCursor_DeclRefExpr || !effect_free(args[1], -1))
                return false;
            // The operator: a temporary of one of the library's, which hold no state.
            const CXCursor od = clang_getTypeDeclaration(
                clang_getCanonicalType(clang_getCursorType(at(args[2]).c)));
            std::string file;
            if (clang_Cursor_isNull(od) || ops.count(str(clang_getCursorSpelling(od))) == 0 ||
                !in_library(od, &file) || !effect_free_construction(args[2]))
                return false;
            const int t = always_runs(call, root);
            if (t == -2 || (c > 0 && t != top)) return false;
            top = t;
            const std::string v = "__orvcu_r" + std::to_string(at(call).begin);
            code += "auto " + v + " = (" + texts[1] + "); ";
            for (unsigned k = n / 2; k > 0; k /= 2) {
                const std::string h = v + "_" + std::to_string(k);
                code += "const auto " + h + " = " + texts[0] + ".shfl_xor(" + v + ", " +
                        std::to_string(k) + "u); " + v + " = " + texts[2] + "(" + v + ", " + h +
                        "); ";
            }
            edits.push_back({at(call).begin, at(call).end, v});
        }
        effect_free_skips_.insert(calls.begin(), calls.end());
        const int rest = top >= 0 ? at(top).kids[1] : root;
        const bool ok = effect_free(rest, -1) && (top < 0 || effect_free(at(top).kids[0], -1));
        effect_free_skips_.clear();
        if (!ok) return false;
        out->push_back({at(i).begin, at(i).begin, code});
        out->insert(out->end(), edits.begin(), edits.end());
        return true;
    }
    // `cg::plus<int>()` and the like: a temporary made with no arguments.
    bool effect_free_construction(int i) const {
        int k = strip(*this, i);
        while ((at(k).kind == CXCursor_CallExpr || at(k).kind == CXCursor_UnexposedExpr) &&
               at(k).kids.size() == 1)
            k = at(k).kids[0];
        const CXCursorKind kk = at(k).kind;
        return (kk == CXCursor_CallExpr || kk == CXCursor_UnexposedExpr ||
                kk == CXCursor_CXXFunctionalCastExpr || kk == CXCursor_TypeRef ||
                kk == CXCursor_NamespaceRef || kk == CXCursor_TemplateRef) &&
               clang_Cursor_getNumArguments(at(strip(*this, i)).c) <= 0;
    }

    // `a = __shfl_down_sync(m, x, 1) + __shfl_down_sync(m, y, 2);` (or `T a = ...;`) in a
    // block or as a body that gets braces: each exchange a temporary before it.
    void hoist_exchanges(int i, std::vector<text_edit>* out) {
        const node& n = at(i);
        const int p = n.parent;
        if (p < 0 || n.macro_edge) return;
        const CXCursorKind pk = at(p).kind;
        const bool body =
            pk == CXCursor_CompoundStmt ||
            ((pk == CXCursor_ForStmt || pk == CXCursor_WhileStmt) && at(p).kids.back() == i) ||
            (pk == CXCursor_DoStmt && at(p).kids[0] == i) ||
            (pk == CXCursor_IfStmt && at(p).kids[0] != i);
        if (!body) return;
        int root = -1;
        if (n.kind == CXCursor_DeclStmt && n.kids.size() == 1 &&
            at(n.kids[0]).kind == CXCursor_VarDecl)
            root = initializer(n.kids[0]);
        else if (clang_isExpression(n.kind))
            root = i;
        if (root < 0) return;
        std::vector<int> calls;
        if (!value_exchanges(root, &calls) || calls.size() < 2 || !hoistable(root, calls)) return;
        std::string decls;
        hoist(calls, "auto", &decls, out);
        out->push_back({n.begin, n.begin, decls});
    }

    // `if (__syncthreads_count(p) > k)`, `while (__syncthreads_or(f)) {...}` and
    // `do {...} while (__syncthreads_or(f));`: the counting barrier a local before the
    // condition, the loops as `for (;;) { ... if (!c) break; ... }`.
    void hoist_condition(int i, std::vector<text_edit>* out) {
        const node& n = at(i);
        if (n.macro_edge || n.kids.size() < 2) return;
        int cond = -1, body = -1;
        if (n.kind == CXCursor_IfStmt || n.kind == CXCursor_WhileStmt) {
            cond = n.kids[0];
            body = n.kids[1];
        } else if (n.kind == CXCursor_DoStmt) {
            body = n.kids[0];
            cond = n.kids[1];
        } else {
            return;
        }
        if (!clang_isExpression(at(cond).kind) || at(cond).macro_edge) return;
        std::vector<int> calls;
        if (!value_exchanges(cond, &calls) || calls.empty()) return;
        for (int c : calls)
            if (tile_primitive(c) != nullptr ||
                split_kind_of(str(clang_getCursorSpelling(called(at(c).c))))->block_kind == 0)
                return;
        if (!hoistable(cond, calls)) return;
        std::string decls;
        std::vector<text_edit> edits;
        const std::string c = with_hoisted(cond, calls);
        if (c.find("//") != std::string::npos) return;
        // Each replaced text keeps its lines.
        auto keep_lines = [&](unsigned b, unsigned e, std::string t) {
            const std::size_t was = newlines_of(text(b, e)).size(), now = newlines_of(t).size();
            // A directive in what is replaced would change what the preprocessor sees.
            if (now > was || text(b, e).find('#') != std::string::npos) return false;
            edits.push_back({b, e, t + std::string(was - now, '\n')});
            return true;
        };
        unsigned end = 0;
        if (!statement_end(u_.text, n.end, &end)) return;
        if (n.kind == CXCursor_IfStmt) {
            hoist(calls, "int", &decls, &edits);
            // Directly in a loop's braced body the temporaries (their names are unique) need no
            // block of their own: `if (__syncthreads_and(p)) break;` stays in the loop it leaves.
            const int p = n.parent, loop = p >= 0 ? at(p).parent : -1;
            const bool loop_body =
                loop >= 0 && at(p).kind == CXCursor_CompoundStmt &&
                (((at(loop).kind == CXCursor_ForStmt || at(loop).kind == CXCursor_WhileStmt) &&
                  at(loop).kids.back() == p) ||
                 (at(loop).kind == CXCursor_DoStmt && at(loop).kids[0] == p));
            if (loop_body) {
                edits.push_back({n.begin, n.begin, decls});
            } else {
                edits.push_back({n.begin, n.begin, "{ " + decls});
                edits.push_back({end, end, " }"});
            }
        } else if (n.kind == CXCursor_WhileStmt) {
            if (at(body).kind != CXCursor_CompoundStmt || at(body).macro_edge) return;
            hoist(calls, "int", &decls, nullptr);  // the condition moves whole, its calls too
            if (!keep_lines(n.begin, at(body).begin + 1,
                            "for (;;) { " + decls + "if (!(" + c + ")) break;"))
                return;
        } else {
            if (at(body).kind != CXCursor_CompoundStmt || at(body).macro_edge) return;
            for (int k = 0; k < (int)nodes_.size(); ++k)
                if (at(k).kind == CXCursor_ContinueStmt && inside(k, body) &&
                    jump_target(k, false) == i)
                    return;  // it would skip the condition
            if (text(n.begin, n.begin + 2) != "do") return;
            hoist(calls, "int", &decls, nullptr);
            // The condition moves into the body's scope: no local of the body may hide a name
            // it reads.
            for (int k : at(body).kids)
                if (at(k).kind == CXCursor_DeclStmt)
                    for (int v : at(k).kids)
                        if (contains_word(decls + c, str(clang_getCursorSpelling(at(v).c)).c_str()))
                            return;
            edits.push_back({n.begin, n.begin + 2, "for (;;)"});
            if (!keep_lines(at(body).end - 1, end, decls + "if (!(" + c + ")) break; }")) return;
        }
        out->insert(out->end(), edits.begin(), edits.end());
    }

    // A switch around barriers on an integer or enumeration, whose labels all stand directly
    // in its body and whose breaks each end one label's statements: the value once, the index
    // of the label it enters (the default's, or past the last), and each label's statements
    // under `if (entered <= index && no break between)`, so that falling through stays.
    void switch_as_ifs(int i, std::vector<text_edit>* out) {
        const node& n = at(i);
        if (n.kind != CXCursor_SwitchStmt || n.kids.size() != 2 || n.macro_edge || !has_barrier(i))
            return;
        const int cond = n.kids[0], body = n.kids[1];
        if (!clang_isExpression(at(cond).kind) || at(body).kind != CXCursor_CompoundStmt ||
            at(cond).macro_edge || at(body).macro_edge || text(n.begin, n.begin + 6) != "switch")
            return;
        const CXTypeKind ct = clang_getCanonicalType(clang_getCursorType(at(cond).c)).kind;
        const bool integer = (ct >= CXType_Bool && ct <= CXType_Int128 && ct != CXType_Float &&
                              ct != CXType_Double) ||
                             ct == CXType_Enum;
        if (!integer) return;
        struct segment {
            std::vector<std::string> values;
            bool is_default = false, ends_in_break = false;
            unsigned label_b = 0, label_e = 0;
            std::vector<int> stmts;
        };
        std::vector<segment> segs;
        std::vector<int> ending_breaks;
        std::vector<text_edit> fallthroughs;
        for (int k : at(body).kids) {
            int stmt = k;
            if (at(k).kind == CXCursor_CaseStmt || at(k).kind == CXCursor_DefaultStmt) {
                segment sg;
                sg.label_b = at(k).begin;
                while (at(stmt).kind == CXCursor_CaseStmt ||
                       at(stmt).kind == CXCursor_DefaultStmt) {
                    const node& l = at(stmt);
                    if (l.macro_edge) return;
                    unsigned from = l.begin;
                    if (l.kind == CXCursor_CaseStmt) {
                        if (l.kids.size() != 2 || at(l.kids[0]).macro_edge) return;
                        const std::string v = text(at(l.kids[0]).begin, at(l.kids[0]).end);
                        if (v.empty() || v.find('\n') != std::string::npos ||
                            v.find("//") != std::string::npos || v.find('#') != std::string::npos)
                            return;
                        sg.values.push_back(v);
                        from = at(l.kids[0]).end;
                    } else {
                        if (l.kids.size() != 1) return;
                        sg.is_default = true;
                    }
                    unsigned colon = 0;
                    for (const CXToken& t : tokens(from, at(l.kids.back()).begin))
                        if (colon == 0 && spelling(t) == ":" && token_offset(t) >= from)
                            colon = token_offset(t);
                    if (colon == 0) return;
                    sg.label_e = colon + 1;
                    stmt = l.kids.back();
                }
                segs.push_back(sg);
            } else if (segs.empty()) {
                return;  // statements no label reaches
            }
            segment& sg = segs.back();
            if (at(stmt).kind == CXCursor_DeclStmt || sg.ends_in_break) return;
            // `[[fallthrough]];` precedes a label no more: an empty statement.
            if (at(stmt).kind == CXCursor_UnexposedStmt && at(stmt).kids.size() == 1 &&
                at(at(stmt).kids[0]).kind == CXCursor_NullStmt) {
                const unsigned e = at(at(stmt).kids[0]).end;
                const std::size_t open = u_.text.rfind("[[", at(stmt).begin + 1);
                if (open == std::string::npos || open < sg.label_e ||
                    text((unsigned)open, e).find("fallthrough") == std::string::npos ||
                    newlines_of(text((unsigned)open, e)).size() != 0)
                    return;
                fallthroughs.push_back({(unsigned)open, e, ";"});
            }
            if (at(stmt).kind == CXCursor_BreakStmt) {
                sg.ends_in_break = true;
                ending_breaks.push_back(stmt);
            }
            sg.stmts.push_back(stmt);
        }
        if (segs.empty()) return;
        // No other break leaves it, and no label of it stands deeper.
        for (int k = 0; k < (int)nodes_.size(); ++k) {
            if (!inside(k, body) || k == body) continue;
            const CXCursorKind kk = at(k).kind;
            if (kk == CXCursor_BreakStmt && jump_target(k, true) == i &&
                std::find(ending_breaks.begin(), ending_breaks.end(), k) == ending_breaks.end())
                return;
            if (kk == CXCursor_CaseStmt || kk == CXCursor_DefaultStmt) {
                int p = at(k).parent;
                while (p >= 0 &&
                       (at(p).kind == CXCursor_CaseStmt || at(p).kind == CXCursor_DefaultStmt))
                    p = at(p).parent;
                int sw = p;
                while (sw >= 0 && at(sw).kind != CXCursor_SwitchStmt) sw = at(sw).parent;
                if (sw == i && p != body) return;
            }
        }
        const std::string ctext = text(at(cond).begin, at(cond).end);
        if (ctext.find("//") != std::string::npos) return;
        const std::string id = std::to_string(n.begin);
        const std::string v = "__orvcu_sw" + id, entered = "__orvcu_case" + id;
        std::string index = std::to_string(segs.size());
        for (std::size_t k = 0; k < segs.size(); ++k)
            if (segs[k].is_default) index = std::to_string(k);
        for (std::size_t k = segs.size(); k-- > 0;)
            for (auto it = segs[k].values.rbegin(); it != segs[k].values.rend(); ++it)
                index = v + " == (" + *it + ") ? " + std::to_string(k) + " : (" + index + ")";
        std::vector<text_edit> edits;
        auto keep_lines = [&](unsigned b, unsigned e, const std::string& t) {
            const std::size_t was = newlines_of(text(b, e)).size(), now = newlines_of(t).size();
            // A directive in what is replaced would change what the preprocessor sees.
            if (now > was || text(b, e).find('#') != std::string::npos) return false;
            edits.push_back({b, e, t + std::string(was - now, '\n')});
            return true;
        };
        if (!keep_lines(n.begin, at(body).begin + 1,
                        "{ const auto " + v + " = (" + ctext + "); const int " + entered + " = " +
                            index + ";"))
            return;
        int after_break = 0;
        for (std::size_t k = 0; k < segs.size(); ++k) {
            if (!keep_lines(segs[k].label_b, segs[k].label_e,
                            std::string(k == 0 ? "" : "} ") + "if (" + entered +
                                " >= " + std::to_string(after_break) + " && " + entered +
                                " <= " + std::to_string(k) + ") {"))
                return;
            if (segs[k].ends_in_break) after_break = (int)k + 1;
        }
        for (int b : ending_breaks) {
            if (text(at(b).begin, at(b).begin + 5) != "break") return;
            edits.push_back({at(b).begin, at(b).begin + 5, "{}"});
        }
        edits.push_back({at(body).end - 1, at(body).end, "} }"});
        edits.insert(edits.end(), fallthroughs.begin(), fallthroughs.end());
        out->insert(out->end(), edits.begin(), edits.end());
    }

    // Whether the expression `root` always evaluates `call`, through operators that cannot
    // skip it: -2 when not, else the assignment of its value at the root (-1: none).
    int always_runs(int call, int root) {
        int top = -1;
        for (int k = call; k != root;) {
            const int p = at(k).parent;
            if (p < 0) return -2;
            const node& pn = at(p);
            const bool first = !pn.kids.empty() && pn.kids[0] == k;
            bool ok = false;
            switch (pn.kind) {
                case CXCursor_ParenExpr:
                case CXCursor_UnexposedExpr:
                case CXCursor_CStyleCastExpr:
                case CXCursor_CXXStaticCastExpr:
                case CXCursor_CXXFunctionalCastExpr:
                    ok = true;
                    break;
                case CXCursor_BinaryOperator: {
                    const std::string op = binary_op(p);
                    ok = op != "&&" && op != "||" && op != "," && !op.empty() &&
                         (op != "=" || (p == root && !first));
                    if (op == "=") top = p;
                    break;
                }
                case CXCursor_CompoundAssignOperator:
                    ok = p == root && !first;
                    top = p;
                    break;
                case CXCursor_UnaryOperator: {
                    const std::string op = unary_op(p);
                    ok = op == "-" || op == "+" || op == "!" || op == "~";
                    break;
                }
                default:
                    break;
            }
            if (!ok) return -2;
            k = p;
        }
        return top;
    }

    // The arguments of a call as written, split at its top-level commas.
    bool call_args(int call, std::vector<std::string>* args) {
        const node& n = at(call);
        if (n.macro_edge) return false;
        int depth = 0;
        unsigned from = 0;
        bool open = false;
        for (const CXToken& t : tokens(n.begin, n.end)) {
            const unsigned o = token_offset(t);
            if (o < n.begin || o >= n.end) continue;
            const std::string sp = spelling(t);
            if (sp == "(" || sp == "[" || sp == "{") {
                if (++depth == 1 && sp == "(" && !open) {
                    open = true;
                    from = o + 1;
                }
            } else if (sp == ")" || sp == "]" || sp == "}") {
                if (--depth == 0 && open) {
                    const std::string a = text(from, o);
                    if (a.find_first_not_of(" \t\n") != std::string::npos) args->push_back(a);
                    return o + 1 == n.end;
                }
            } else if (sp == "," && depth == 1 && open) {
                args->push_back(text(from, o));
                from = o + 1;
            }
        }
        return false;
    }

    // The argument nodes of a call (its children after the callee).
    std::vector<int> arg_nodes(int call) const {
        std::vector<int> out;
        const node& n = at(call);
        for (std::size_t k = 1; k < n.kids.size(); ++k)
            if (at(n.kids[k]).begin >= n.begin && at(n.kids[k]).end <= n.end)
                out.push_back(n.kids[k]);
        return out;
    }

    static int strip(const kernel_compiler& kc, int i) {
        while ((kc.at(i).kind == CXCursor_ParenExpr || kc.at(i).kind == CXCursor_UnexposedExpr) &&
               kc.at(i).kids.size() == 1)
            i = kc.at(i).kids[0];
        return i;
    }

    // A statement of a sequence that holds a warp primitive or a counting barrier: taken when
    // it is `T x = e;` or an expression statement, the call is its only one, its operands and
    // the rest of the statement only read (but for one assignment of the result), and nothing
    // decides whether the call runs.
    bool split_statement(int i, refused* why) {
        const node& n = at(i);
        const unsigned line = line_of(n.c);
        std::vector<int> calls;
        std::function<void(int)> find = [&](int k) {
            if (is_barrier(k) || is_split_call(k)) calls.push_back(k);
            for (int c : at(k).kids) find(c);
        };
        find(i);
        int root = -1;
        if (n.kind == CXCursor_DeclStmt && n.kids.size() == 1 &&
            at(n.kids[0]).kind == CXCursor_VarDecl)
            root = initializer(n.kids[0]);
        else if (clang_isExpression(n.kind))
            root = i;
        bool any_plain = false;
        for (int c : calls) any_plain = any_plain || is_barrier(c);
        if (root < 0 || calls.empty() || any_plain)
            return fail(why,
                        "a barrier inside an expression or a statement other than "
                        "for, while, if, do and a block",
                        line);
        split_call sc;
        sc.call = calls[0];
        const CXCursor f = called(at(sc.call).c);
        const char* tile_name = tile_primitive(sc.call);
        sc.kind = split_kind_of(tile_name != nullptr ? tile_name : str(clang_getCursorSpelling(f)));
        const std::string name = sc.kind->name;
        const std::vector<int> args = arg_nodes(sc.call);
        if (tile_name != nullptr) {
            if (calls.size() != 1)
                return fail(why, "a statement with more than one warp primitive or barrier", line);
            if (!tile_operands(&sc, args, why, line)) return false;
        } else if (!call_args(sc.call, &sc.args) || sc.args.size() != args.size() ||
                   (int)args.size() < sc.kind->args_min || (int)args.size() > sc.kind->args_max) {
            return fail(why, "a call of " + name + " the block compiler cannot read", line);
        }
        // An __activemask() mask: each warp's live lanes, in block-uniform code.
        if (!args.empty() && sc.kind->block_kind == 0 && sc.tile == 0 &&
            is_split_call(strip(*this, args[0])) &&
            str(clang_getCursorSpelling(called(at(strip(*this, args[0])).c))) == "__activemask") {
            sc.live_mask = true;
            calls.erase(std::remove(calls.begin(), calls.end(), strip(*this, args[0])),
                        calls.end());
        }
        if (calls.size() != 1)
            return fail(why, "a statement with more than one warp primitive or barrier", line);
        if ((name == "__syncwarp" || name == "__activemask") && args.empty() && sc.tile == 0)
            sc.live_mask = true;
        for (std::size_t a = sc.live_mask ? 1 : 0; a < args.size(); ++a)
            if (!effect_free(args[a], -1))
                return fail(why, "an operand of " + name + " with an effect", line);
        const int top = always_runs(sc.call, root);
        if (top == -2)
            return fail(why, "a call of " + name + " inside an expression it cannot split", line);
        // The rest of the statement reads only; an assignment of the result writes its target.
        const int rest = top >= 0 ? at(top).kids[1] : root;
        if (!effect_free(rest, sc.call) || (top >= 0 && !effect_free(at(top).kids[0], -1)))
            return fail(why, "a statement with " + name + " and an effect beside it", line);
        if (std::string(sc.kind->op) != "sync") {
            const CXType t = clang_getCanonicalType(clang_getCursorType(at(sc.call).c));
            if ((t.kind == CXType_Unexposed || t.kind == CXType_Invalid ||
                 t.kind == CXType_Dependent) &&
                starts_with(sc.kind->op, "shfl")) {
                // A shuffle of a template parameter's type: that type, in 64-bit lanes.
                const std::string vt =
                    str(clang_getTypeSpelling(clang_getCursorType(at(args[1]).c)));
                bool plain = !vt.empty();
                for (char ch : vt) plain = plain && (std::isalnum((unsigned char)ch) || ch == '_');
                if (!plain || std::isdigit((unsigned char)vt[0]))
                    return fail(why, "a call of " + name + " of an unusual type", line);
                sc.type = vt;
            } else if (t.kind < CXType_FirstBuiltin || t.kind > CXType_LastBuiltin) {
                return fail(why, "a call of " + name + " of an unusual type", line);
            }
        }
        if (std::string(sc.kind->op) != "sync" && sc.type.empty()) {
            const CXType t = clang_getCanonicalType(clang_getCursorType(at(sc.call).c));
            sc.type = str(clang_getTypeSpelling(t));
            sc.narrow = starts_with(sc.kind->op, "shfl") && clang_Type_getSizeOf(t) == 4;
            // A result whose type waits for the template's arguments has no spelling here.
            if (t.kind == CXType_Dependent || sc.type.find('<') != std::string::npos ||
                sc.type.find("type-parameter") != std::string::npos)
                return fail(why, "a call of " + name + " of an unusual type", line);
        }
        sc.op = sc.kind->op;
        if (starts_with(sc.op, "reduce_m") && sc.type.find("unsigned") != std::string::npos)
            sc.op = sc.op == "reduce_min" ? "reduce_umin" : "reduce_umax";
        sc.serial = (int)split_calls_.size();
        split_calls_[i] = sc;
        // `T x = __syncthreads_count(p);`: every live thread's x is the block's count.
        if (sc.kind->block_kind != 0 && n.kind == CXCursor_DeclStmt &&
            strip(*this, root) == sc.call && is_scalar(clang_getCursorType(at(n.kids[0]).c)) &&
            clang_Cursor_getStorageClass(at(n.kids[0]).c) != CX_SC_Static)
            block_results_.insert(sc.call);
        return true;
    }

    // A tile's exchange as the warp primitive it makes: the tile's lanes as the mask (each
    // lane's own below a warp: its tile's lanes), the user's operands, the tile's size as the
    // width. The lane's rank in the block is the region loop's own.
    bool tile_operands(split_call* sc, const std::vector<int>& args, refused* why, unsigned line) {
        std::vector<std::string> user;
        const int obj = tile_object(sc->call);
        const std::string name = sc->kind->name;
        if (obj < 0)
            return fail(why, "an exchange of a tile that is not a local of the kernel", line);
        if (!call_args(sc->call, &user) || user.size() != args.size())
            return fail(why, "a tile's exchange the block compiler cannot read", line);
        const unsigned n = tile_size(clang_getCursorType(at(obj).c));
        const std::string ns = std::to_string(n) + "u";
        const std::string offset = "(((unsigned)__orvcu_t % 32u) & ~(" + ns + " - 1u))";
        const std::string mask =
            n == 32 ? "0xffffffffu" : "(((1u << " + ns + ") - 1u) << " + offset + ")";
        const bool shfl = starts_with(sc->kind->op, "shfl");
        if (shfl) {
            const CXTypeKind k = clang_getCanonicalType(clang_getCursorType(at(sc->call).c)).kind;
            if (k != CXType_Int && k != CXType_UInt && k != CXType_Long && k != CXType_ULong &&
                k != CXType_LongLong && k != CXType_ULongLong && k != CXType_Float &&
                k != CXType_Double)
                return fail(why, "a tile's shuffle of a type the warp primitives do not take",
                            line);
        }
        const std::size_t want = shfl ? 2 : std::string(sc->kind->op) == "sync" ? 0 : 1;
        if (user.size() != want)
            return fail(why, "a tile's exchange the block compiler cannot read", line);
        sc->tile = n;
        sc->args.push_back(mask);
        for (const std::string& u : user) sc->args.push_back(u);
        if (shfl) sc->args.push_back(std::to_string(n));
        if (std::string(sc->kind->op) == "ballot" && n < 32) sc->result_shift = offset;
        return true;
    }
    // A tile's operands: its mask and width are known; the shuffle's argument is its second.
    void settle_tile_operands(split_call& sc) {
        const std::vector<int> a = arg_nodes(sc.call);
        const bool shfl = starts_with(sc.op, "shfl");
        sc.once_mask = sc.tile == 32;
        sc.once_arg = shfl && uniform(a[1]);
        sc.once_width = true;
    }

    // Whether a region around a split statement must store the global threadIdx: anything that
    // calls a function, reads memory through a pointer or divides (a fault names the thread by
    // it) does. Regions of a shuffle's operands and of its result alone need not.
    bool region_needs_index(const std::vector<int>& stmts, int tail) {
        if (split_calls_.empty()) return true;
        std::function<bool(int, int)> touches = [&](int i, int skip) {
            if (i == skip) return false;
            const node& n = at(i);
            if (n.macro_edge || names_global_index(i)) return true;
            switch (n.kind) {
                case CXCursor_CallExpr:
                case CXCursor_ArraySubscriptExpr:
                case CXCursor_MemberRefExpr:
                case CXCursor_UnaryOperator:
                case CXCursor_ReturnStmt:
                case CXCursor_CXXNewExpr:
                case CXCursor_CXXDeleteExpr:
                case CXCursor_CXXThrowExpr:
                case CXCursor_AsmStmt:
                    return true;
                case CXCursor_BinaryOperator:
                case CXCursor_CompoundAssignOperator: {
                    const std::string op = binary_op(i);
                    if (op.empty() || op[0] == '/' || op[0] == '%') return true;
                    break;
                }
                default:
                    break;
            }
            for (int k : n.kids)
                if (touches(k, skip)) return true;
            return false;
        };
        for (int s : stmts) {
            const auto sc = split_calls_.find(s);
            if (touches(s, sc == split_calls_.end() ? -1 : sc->second.call)) return true;
        }
        if (tail >= 0) {
            const split_call& sc = split_calls_.at(tail);
            for (int a : arg_nodes(sc.call))
                if (touches(a, -1)) return true;
        }
        return false;
    }

    // `::threadIdx` (or threadIdx through a macro, which may qualify it): the global, not the
    // region's own index, so it reads what the region stored.
    bool names_global_index(int i) const {
        const node& n = at(i);
        if (n.kind != CXCursor_DeclRefExpr || str(clang_getCursorSpelling(n.c)) != "threadIdx")
            return false;
        return n.macro || n.macro_edge || squeezed(i) != "threadIdx";
    }

    // A value no statement of a region can run code for: builtin, pointer, enum, a plain
    // record (no constructor or destructor of its own), or an array of those.
    static bool plain_value(CXType t) {
        t = clang_getCanonicalType(t);
        switch (t.kind) {
            case CXType_ConstantArray:
            case CXType_IncompleteArray:
                return plain_value(clang_getArrayElementType(t));
            case CXType_LValueReference:
            case CXType_RValueReference:
            case CXType_Pointer:
            case CXType_Enum:
            case CXType_Void:
                return true;
            case CXType_Record:
                return clang_isPODType(t) != 0;
            default:
                return t.kind >= CXType_FirstBuiltin && t.kind <= CXType_LastBuiltin;
        }
    }

    // Whether nothing a region runs can read the global threadIdx but the fault handler: no
    // call of any kind (a class's operators and constructors are calls too), no new, delete,
    // throw or asm, no macro at an edge, no value of a type that could run a destructor or a
    // template's operator, no division (which could trap). Such a region leaves the index
    // alone, and a fault in it is named by running its block again on the fiber path.
    bool region_quiet(const std::vector<int>& stmts, int tail) {
        std::function<bool(int, int)> quiet = [&](int i, int skip) {
            if (i == skip) return true;
            const node& n = at(i);
            if (n.macro_edge) return false;
            switch (n.kind) {
                case CXCursor_CallExpr:
                case CXCursor_CXXNewExpr:
                case CXCursor_CXXDeleteExpr:
                case CXCursor_CXXThrowExpr:
                case CXCursor_AsmStmt:
                case CXCursor_MSAsmStmt:
                case CXCursor_LambdaExpr:
                    return false;
                case CXCursor_BinaryOperator:
                case CXCursor_CompoundAssignOperator: {
                    const std::string op = binary_op(i);
                    if (op.empty() || op[0] == '/' || op[0] == '%') return false;
                    break;
                }
                default:
                    break;
            }
            if ((clang_isExpression(n.kind) || n.kind == CXCursor_VarDecl) &&
                !plain_value(clang_getCursorType(n.c)))
                return false;
            if (names_global_index(i)) return false;
            for (int k : n.kids)
                if (!quiet(k, skip)) return false;
            return true;
        };
        for (int s : stmts) {
            const auto sc = split_calls_.find(s);
            if (!quiet(s, sc == split_calls_.end() ? -1 : sc->second.call)) return false;
        }
        if (tail >= 0)
            for (int a : arg_nodes(split_calls_.at(tail).call))
                if (!quiet(a, -1)) return false;
        return true;
    }

    // Which operands are block-uniform: computed once, after the region before (uniform locals
    // change only between regions).
    void settle_operands(int stmt) {
        split_call& sc = split_calls_.at(stmt);
        if (sc.kind->block_kind != 0) return;
        if (sc.tile != 0) return settle_tile_operands(sc);
        const std::vector<int> a = arg_nodes(sc.call);
        const bool shfl = starts_with(sc.op, "shfl");
        sc.once_mask = !sc.live_mask && !a.empty() && uniform(a[0]);
        sc.once_arg = shfl && uniform(a[2]);
        sc.once_width = shfl && (a.size() < 4 || uniform(a[3]));
    }

    // Whether each lane must check its mask as it arrives (true but for a full mask over whole
    // warps where no thread has returned or can in the region before): a stop then comes after
    // the threads it comes after on the fiber path.
    std::string arrival_condition(int stmt, const std::vector<int>& run) {
        split_call& sc = split_calls_.at(stmt);
        if (sc.kind->block_kind != 0 || sc.live_mask) return "";
        bool returns = false;
        std::function<void(int)> find = [&](int k) {
            returns = returns || at(k).kind == CXCursor_ReturnStmt;
            for (int c : at(k).kids) find(c);
        };
        for (int r : run) find(r);
        std::string fast = "false";
        if (!returns && sc.once_mask && (sc.once_width || !starts_with(sc.op, "shfl")))
            fast = all_live() + " && (__orvcu_n & 31u) == 0 && " + mask_operand(sc) +
                   " == 0xffffffffu" +
                   (starts_with(sc.op, "shfl") ? " && " + width_operand(sc) + " == 32" : "");
        sc.arrival = true;
        return "[[maybe_unused]] const bool __orvcu_whole" + std::to_string(sc.serial) + " = " +
               fast + ";\n";
    }

    // Inside the thread's pass over the region before the statement: its operands.
    std::string split_operands(int stmt) const {
        if (stmt < 0) return "";
        const split_call& sc = split_calls_.at(stmt);
        const std::string t = "[__orvcu_t]";
        const std::vector<std::string>& a = sc.args;
        std::string out;
        if (sc.kind->block_kind != 0)
            return "__orvcu_w.value" + t + " = (int)(" + a[0] + ") != 0;\n";
        const std::string d = "::orvcuda::cpurt::detail::";
        if (!sc.live_mask && !sc.once_mask && !a.empty())
            out += "__orvcu_w.mask" + t + " = " + mask_operand(sc) + ";\n";
        const std::string& op = sc.op;
        if (op == "shfl" || op == "shfl_up" || op == "shfl_down" || op == "shfl_xor") {
            out += std::string("__orvcu_w.value") + (sc.narrow ? "32" : "") + t +
                   " = ::orvcuda::cpurt::detail::lane_bits<" + sc.type + ">(" + a[1] + ");\n";
            if (!sc.once_arg) out += "__orvcu_w.arg" + t + " = " + arg_operand(sc) + ";\n";
            if (!sc.once_width) out += "__orvcu_w.width" + t + " = " + width_operand(sc) + ";\n";
        } else if (op == "ballot" || op == "any" || op == "all") {
            out += "__orvcu_w.value" + t + " = (int)(" + a[1] + ") != 0;\n";
        } else if (starts_with(op, "reduce_")) {
            out += "__orvcu_w.value" + t + " = (std::uint32_t)(" + sc.type + ")(" + a[1] + ");\n";
        }
        if (sc.arrival)
            out += "if (!__orvcu_whole" + std::to_string(sc.serial) + ") " + d +
                   "region_arrive(__orvcu_b, __orvcu_w, " + d + "warp_op::" + sc.op + ", " +
                   lane_flags(sc) + ", " + (sc.once_mask ? mask_operand(sc) : std::string("0u")) +
                   ", " + (sc.once_width ? width_operand(sc) : std::string("32")) +
                   ", __orvcu_t);\n";
        return out;
    }

    // Between the regions: the exchange, once per block.
    std::string split_exchange(int stmt) const {
        const split_call& sc = split_calls_.at(stmt);
        if (sc.kind->block_kind != 0)
            return "const int __orvcu_r" + std::to_string(sc.serial) +
                   " = ::orvcuda::cpurt::detail::region_block_reduce(__orvcu_b, __orvcu_w, " +
                   std::to_string(sc.kind->block_kind) + ");\n";
        const std::string d = "::orvcuda::cpurt::detail::";
        const std::string exchange =
            d + "region_exchange(__orvcu_b, __orvcu_w, " + d + "warp_op::" + sc.op + ", " +
            lane_flags(sc) + ", " + (sc.once_mask ? mask_operand(sc) : std::string("0u")) + ", " +
            (sc.once_arg ? arg_operand(sc) : std::string("0")) + ", " +
            (sc.once_width ? width_operand(sc) : std::string("32")) + ");\n";
        if (!inline_shuffle(sc)) return exchange;
        // Whole warps under the full mask need none of the lane rules' per-lane work: the lanes'
        // results are read straight from their sources' values, in a loop that vectorises.
        const std::string n = std::to_string(sc.serial), w = sc.narrow ? "32" : "";
        std::string out = "const bool __orvcu_inline" + n + " = " + all_live() +
                          " && (__orvcu_n & 31u) == 0 && " + mask_operand(sc) +
                          " == 0xffffffffu && " + width_operand(sc) +
                          " == 32;\n[[maybe_unused]] unsigned __orvcu_arg" + n + " = (unsigned)" +
                          arg_operand(sc) + ";\n";
        if (sc.fused)
            // The region after reads them itself; otherwise each lane's result becomes its
            // value, which a move by 0 gives back.
            return out + "if (!__orvcu_inline" + n + ") {\n" + exchange +
                   "for (unsigned __orvcu_l = 0; __orvcu_l < __orvcu_n; ++__orvcu_l) "
                   "__orvcu_w.value" +
                   w + "[__orvcu_l] = __orvcu_w.result" + w + "[__orvcu_l];\n__orvcu_arg" + n +
                   " = 0;\n}\n";
        return out + "if (__orvcu_inline" + n +
               ")\nfor (unsigned __orvcu_l = 0; __orvcu_l < __orvcu_n; __orvcu_l += 32) " + d +
               "whole_warp_" + sc.op + "(__orvcu_w.value" + w + " + __orvcu_l, __orvcu_w.result" +
               w + " + __orvcu_l, __orvcu_arg" + n + ");\nelse " + exchange;
    }
    // Whether every lane of every warp that runs is live: all threads, or under an if on the
    // warp's number, whole warps.
    std::string all_live() const {
        return warp_ifs_.empty() ? "__orvcu_b.live == __orvcu_n"
                                 : "(__orvcu_b.live == __orvcu_n || __orvcu_whole_warps)";
    }
    static bool fusable(const split_call& sc) { return inline_shuffle(sc) && sc.op != "shfl"; }
    static bool inline_shuffle(const split_call& sc) {
        return starts_with(sc.op, "shfl") && !sc.live_mask && sc.once_mask && sc.once_arg &&
               sc.once_width;
    }
    static std::string lane_flags(const split_call& sc) {
        const std::string d = "::orvcuda::cpurt::detail::";
        std::string lanes;
        auto add = [&](const char* flag) { lanes += (lanes.empty() ? "" : " | ") + d + flag; };
        if (sc.live_mask) add("region_live_mask");
        if (!sc.live_mask && !sc.once_mask && !sc.args.empty()) add("region_lane_mask");
        if (starts_with(sc.op, "shfl") && !sc.once_arg) add("region_lane_arg");
        if (starts_with(sc.op, "shfl") && !sc.once_width) add("region_lane_width");
        if (sc.narrow) add("region_narrow");
        return lanes.empty() ? "0u" : lanes;
    }
    static std::string mask_operand(const split_call& sc) {
        return "(unsigned)(" + sc.args[0] + ")";
    }
    static std::string arg_operand(const split_call& sc) {
        return sc.op == "shfl_up" || sc.op == "shfl_down" ? "(int)(unsigned)(" + sc.args[2] + ")"
                                                          : "(int)(" + sc.args[2] + ")";
    }
    static std::string width_operand(const split_call& sc) {
        return sc.args.size() > 3 ? "(int)(" + sc.args[3] + ")" : std::string("32");
    }

    // What stands for the call in the region after.
    std::string split_result(const split_call& sc) const {
        if (sc.kind->block_kind != 0) return "(__orvcu_r" + std::to_string(sc.serial) + ")";
        if (sc.op == "sync") return "((void)0)";
        const std::string r =
            std::string("__orvcu_w.result") + (sc.narrow ? "32" : "") + "[__orvcu_t]";
        if (warp_rounds_)
            return "(::orvcuda::cpurt::detail::lane_value<" + sc.type +
                   ">(__orvcu_moved[__orvcu_l]))";
        if (sc.fused)
            return "(::orvcuda::cpurt::detail::lane_value<" + sc.type + ">(" +
                   "::orvcuda::cpurt::detail::whole_" + sc.op + "(__orvcu_w.value" +
                   (sc.narrow ? "32" : "") + ", (unsigned)__orvcu_t, __orvcu_arg" +
                   std::to_string(sc.serial) + ")))";
        if (starts_with(sc.op, "shfl"))
            return "(::orvcuda::cpurt::detail::lane_value<" + sc.type + ">(" + r + "))";
        if (!sc.result_shift.empty())
            return "((" + sc.type + ")(" + r + " >> " + sc.result_shift + "))";
        return "((" + sc.type + ")" + r + ")";
    }
    std::string with_split_result(int stmt, const std::string& init) const {
        const auto sc = split_calls_.find(stmt);
        if (sc == split_calls_.end()) return init;
        const std::string call = text(at(sc->second.call).begin, at(sc->second.call).end);
        const std::size_t at_ = init.find(call);
        if (call.empty() || at_ == std::string::npos) return init;
        return init.substr(0, at_) + split_result(sc->second) + init.substr(at_ + call.size());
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
                for (int k : n.kids) {
                    if (!is_barrier(k) && !check_structure(k, why)) return false;
                    if (block_group_declaration(k) || tile_declaration(k)) block_level_.insert(k);
                }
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
            case CXCursor_DoStmt:
                if (n.kids.size() != 2 || at(n.kids[0]).kind != CXCursor_CompoundStmt)
                    return fail(why, "a do loop with a barrier that is not 'do {...} while (c);'",
                                line_of(n.c));
                split_.insert(i);
                return check_structure(n.kids[0], why);
            default:
                return split_statement(i, why);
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
            } else if (n.kind == CXCursor_DoStmt) {
                if (has_barrier(n.kids[1]))
                    return fail(why,
                                "a barrier in a do loop's condition that may skip it or does "
                                "more beside it",
                                line_of(n.c));
                if (!uniform(n.kids[1]))
                    return fail(why, "a barrier in a do loop whose condition depends on the thread",
                                line_of(n.c));
            } else if (n.kind == CXCursor_WhileStmt || n.kind == CXCursor_IfStmt) {
                // What remains of a counting barrier in a condition could not be taken out.
                if (has_barrier(n.kids[0]))
                    return fail(why,
                                "a barrier in a condition that may skip it or does more "
                                "beside it",
                                line_of(n.c));
                if (!uniform(n.kids[0])) {
                    const int w = warp_if(i, why);
                    if (w < 0) return false;
                    if (w > 0) continue;
                    return fail(why,
                                std::string("a barrier under ") +
                                    (n.kind == CXCursor_IfStmt ? "an if" : "a while loop") +
                                    " whose condition depends on the thread",
                                line_of(n.c));
                }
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
        std::set<std::string> loop_only;
        for (int v : vars) {
            const std::string key = decl_key(at(v).c);
            if (uniform_.count(key) != 0 && loop_private(key, refs[key])) loop_only.insert(key);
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
                    if (!ok || loop_only.count(key) != 0) break;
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
        if (!check_conditions(why)) return false;
        for (int st : block_jumps_) {
            if (!uniform(at(st).kids[0]))
                return fail(why,
                            "a break or continue out of a loop with a barrier, under a condition "
                            "that depends on the thread",
                            line_of(at(st).c));
            block_level_.insert(st);
        }
        return true;
    }

    // A local that only barrier-free for loops use, each starting by assigning it (`int r;
    // ... for (r = 0; r < n; r++)`, the counters declared at the top of a kernel): its value
    // never outlives one loop of one thread, and a region runs a thread's loop to its end before
    // the next thread's starts, so one copy for the block serves every thread.
    bool loop_private(const std::string& key, const std::vector<int>& refs) {
        if (refs.empty()) return false;
        for (int r : refs) {
            if (escapes(r)) return false;
            bool held = false;
            for (int p = at(r).parent; p >= 0 && !held; p = at(p).parent) {
                if (at(p).kind != CXCursor_ForStmt || has_barrier(p)) continue;
                loop_parts lp;
                if (for_parts(p, &lp) && lp.init >= 0 && assigns_first(lp.init, key)) held = true;
            }
            if (!held) return false;
        }
        return true;
    }
    // `v = e` with e not naming v.
    bool assigns_first(int i, const std::string& key) {
        while ((at(i).kind == CXCursor_ParenExpr || at(i).kind == CXCursor_UnexposedExpr) &&
               at(i).kids.size() == 1)
            i = at(i).kids[0];
        if (at(i).kind != CXCursor_BinaryOperator || binary_op_any(i) != "=") return false;
        int lhs = at(i).kids[0];
        while ((at(lhs).kind == CXCursor_ParenExpr || at(lhs).kind == CXCursor_UnexposedExpr) &&
               at(lhs).kids.size() == 1)
            lhs = at(lhs).kids[0];
        if (at(lhs).kind != CXCursor_DeclRefExpr ||
            decl_key(clang_getCursorReferenced(at(lhs).c)) != key)
            return false;
        return !names(at(i).kids[1], key);
    }
    bool names(int i, const std::string& key) const {
        if (at(i).kind == CXCursor_DeclRefExpr &&
            decl_key(clang_getCursorReferenced(at(i).c)) == key)
            return true;
        for (int k : at(i).kids)
            if (names(k, key)) return true;
        return false;
    }

    // A local that keeps the value it was declared with: const, or (as `int tx = threadIdx.x;`
    // is commonly written) never assigned, incremented or bound to a reference that could.
    bool never_changes(CXCursor var) {
        if (clang_isConstQualifiedType(clang_getCursorType(var))) return true;
        if (!is_scalar(clang_getCursorType(var)) ||
            clang_Cursor_getStorageClass(var) == CX_SC_Static)
            return false;
        const std::string key = decl_key(var);
        const auto known = never_changes_.find(key);
        if (known != never_changes_.end()) return known->second;
        bool ok = true;
        for (int i = 0; i < (int)nodes_.size() && ok; ++i)
            if (at(i).kind == CXCursor_DeclRefExpr &&
                decl_key(clang_getCursorReferenced(at(i).c)) == key)
                ok = !written(i) && !escapes(i);
        never_changes_[key] = ok;
        return ok;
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
                const std::string tparam = template_type_parameter(t);
                if (tparam.empty() && !clang_isPODType(t))
                    return fail(why,
                                "a local of a type that is not plain data kept across a "
                                "barrier",
                                line_of(at(v).c));
                const CXCursor decl = clang_getTypeDeclaration(clang_getCanonicalType(t));
                if (!clang_Cursor_isNull(decl) && inside_kernel(decl))
                    return fail(why, "a local of a type declared in the kernel", line_of(at(v).c));
                r.is_const = clang_isConstQualifiedType(t) != 0;
                std::string ts = str(clang_getTypeSpelling(clang_getCanonicalType(t)));
                if (!tparam.empty()) {
                    ts = tparam;
                    plain_types_.insert(tparam);
                } else if (r.is_const) {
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
            if (boundary || split_calls_.count(k) != 0) ++run;
            if (k == child) return boundary ? -1 : run;
        }
        return -1;
    }
    bool used_only_in_own_region(int decl) {
        const int c = at(decl).parent;
        const int run = run_of(c, decl);
        for (int v : at(decl).kids) {
            const std::string key = decl_key(at(v).c);
            for (int i = 0; i < (int)nodes_.size(); ++i) {
                if (at(i).kind != CXCursor_DeclRefExpr) continue;
                const CXCursor r = clang_getCursorReferenced(at(i).c);
                if (clang_getCursorKind(r) != CXCursor_VarDecl || decl_key(r) != key) continue;
                // Its address, kept in a pointer or in memory, would outlive the region's pass.
                if (escapes(i) || array_decays(i)) return false;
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
            if (!never_changes(at(v).c) || !is_scalar(t) || init < 0 || text_init.empty() ||
                names_shadowed(init, at(decl).end, at(at(decl).parent).end)) {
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

    // Whether a name that expression i uses is declared again between offsets `from` and `to`
    // (the rest of the sequence that recomputes it): its text, computed again in a later
    // region, could then mean the other declaration.
    bool names_shadowed(int i, unsigned from, unsigned to) const {
        if (at(i).kind == CXCursor_DeclRefExpr) {
            const CXCursor r = clang_getCursorReferenced(at(i).c);
            const std::string name = str(clang_getCursorSpelling(at(i).c));
            const std::string key = clang_Cursor_isNull(r) ? std::string() : decl_key(r);
            for (int d = 0; d < (int)nodes_.size(); ++d)
                if (at(d).kind == CXCursor_VarDecl && at(d).begin >= from && at(d).begin < to &&
                    str(clang_getCursorSpelling(at(d).c)) == name && decl_key(at(d).c) != key)
                    return true;
        }
        for (int k : at(i).kids)
            if (names_shadowed(k, from, to)) return true;
        return false;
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
                            const std::string& exit_label, bool* has_return,
                            const std::vector<text_edit>& extra = {}) {
        std::vector<text_edit> edits = extra;
        std::string stores_at_end;
        for (std::size_t s = 0; s < stmts.size(); ++s) {
            const int i = stmts[s];
            collect_returns(i, exit_label, &edits, has_return);
            const auto sc = split_calls_.find(i);
            if (sc != split_calls_.end())
                edits.push_back(
                    {at(sc->second.call).begin, at(sc->second.call).end, split_result(sc->second)});
            if (remat_of_.count(i) != 0)  // later regions compute it again: unused here, maybe
                edits.push_back({at(i).begin, at(i).begin, "[[maybe_unused]] "});
            const auto rep = replicated_of_.find(i);
            if (rep == replicated_of_.end()) continue;
            // The declaration runs up to the next statement (or the region's end).
            const unsigned de = s + 1 < stmts.size() ? at(stmts[s + 1]).begin : e;
            std::string code;
            for (int id : rep->second) {
                const replicated& r = replicated_[id];
                const std::string slot = "__orvcu_v" + std::to_string(r.id) + "[__orvcu_t]";
                if (r.copyable) {
                    // A register, stored to its slot at once or at the region's end: GCC 12 at
                    // -O3 has moved a loop's stores to the slot after its loads through a
                    // reference to it. Without an initialiser it starts as the slot's bytes.
                    code += std::string("[[maybe_unused]] ") + (r.is_const ? "const " : "") +
                            "__orvcu_type" + std::to_string(r.id) + " " + r.name + " = " +
                            (r.init.empty() ? slot : "(" + with_split_result(i, r.init) + ")") +
                            "; ";
                    if (r.is_const)
                        code += slot + " = " + r.name + "; ";
                    else
                        stores_at_end += slot + " = " + r.name + "; ";
                    continue;
                }
                if (!r.init.empty()) code += slot + " = (" + with_split_result(i, r.init) + "); ";
                code += std::string("[[maybe_unused]] ") + (r.is_const ? "const " : "") + "auto& " +
                        r.name + " = " + slot + "; ";
                // The same reordering for a local that lives in its slot: the store first.
                if (!r.init.empty()) code += "__asm__ __volatile__(\"\" ::: \"memory\"); ";
            }
            // The returns inside initialisers were edited first: none may remain inside.
            edits.push_back({at(i).begin, de, code + newlines_of(text(at(i).begin, de))});
        }
        std::sort(edits.begin(), edits.end(), [](const text_edit& x, const text_edit& y) {
            return std::tie(x.b, x.e, x.text) < std::tie(y.b, y.e, y.text);
        });
        std::string out;
        unsigned pos = b;
        for (const auto& ed : edits) {
            if (ed.b < pos) continue;  // inside an edit already made
            out += text(pos, ed.b) + ed.text;
            pos = ed.e;
        }
        out += text(pos, e);
        // A thread that returns needs its locals no more: its jump may skip these.
        if (!stores_at_end.empty()) out += " " + stores_at_end;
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

    void collect_returns(int i, const std::string& label, std::vector<text_edit>* edits,
                         bool* has_return) {
        if (at(i).kind == CXCursor_ReturnStmt) {
            edits->push_back({at(i).begin, at(i).begin + 6, "goto " + label});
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

    // Whether statement i may write a local called `name` (a copy's address never escapes, so
    // only assignments, increments and the like can).
    bool writes_name(int i, const std::string& name) {
        if (i < 0) return true;
        if (at(i).kind == CXCursor_DeclRefExpr && str(clang_getCursorSpelling(at(i).c)) == name &&
            written(i))
            return true;
        for (int k : at(i).kids)
            if (writes_name(k, name)) return true;
        return false;
    }

    bool references(int i, const std::string& name) const {
        if (at(i).kind == CXCursor_DeclRefExpr && str(clang_getCursorSpelling(at(i).c)) == name)
            return true;
        for (int k : at(i).kids)
            if (references(k, name)) return true;
        return false;
    }

    // The bindings of the kept locals of earlier regions that `stmts` (and the operands of the
    // split call `tail`) use, the innermost of each name, and the stores back at a thread's end
    // of the region.
    void region_bindings(const std::vector<int>& stmts, const std::vector<scope_var>& scope,
                         int tail, std::string* bind, std::string* store) {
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
            if (tail >= 0) used = used || references(split_calls_.at(tail).call, it->name);
            if (!used) continue;
            const replicated& r = replicated_[it->replicated_id];
            const std::string slot = "__orvcu_v" + std::to_string(r.id) + "[__orvcu_t]";
            if (r.copyable) {
                // A register for the region, stored back at its end (a thread that returns
                // needs it no more): loads and stores of the region cannot alias it.
                *bind += std::string("[[maybe_unused]] ") + (r.is_const ? "const " : "") +
                         "__orvcu_type" + std::to_string(r.id) + " " + r.name + " = " + slot + "; ";
                bool writes = false;
                for (int st : stmts) writes = writes || writes_name(st, r.name);
                if (!r.is_const && writes) *store += slot + " = " + r.name + "; ";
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
    std::string thread_loops(bool test, bool store_index, const std::string& pin = "") const {
        // The x counter has the signedness of the kernel's own indices: the compiler follows
        // `t + k` as an address only when it cannot wrap in a way the counter does not.
        std::string h =
            "\nfor (int __orvcu_z = 0; __orvcu_z < __orvcu_bz; ++__orvcu_z)\n"
            "for (int __orvcu_y = 0; __orvcu_y < __orvcu_by; ++__orvcu_y) {\n"
            "__orvcu_b.enter_row((unsigned)__orvcu_y, (unsigned)__orvcu_z);\n"
            "const int __orvcu_row = (__orvcu_z * __orvcu_by + __orvcu_y) * __orvcu_bx;\n";
        if (!pin.empty())
            h += unsigned_x_ ? "for (unsigned __orvcu_x = (unsigned)" + pin +
                                   ".first; __orvcu_x < (unsigned)__orvcu_bx; __orvcu_x += "
                                   "(unsigned)" +
                                   pin +
                                   ".step) {\n"
                                   "[[maybe_unused]] const int __orvcu_t = __orvcu_row + "
                                   "(int)__orvcu_x;\n"
                             : "for (int __orvcu_x = " + pin +
                                   ".first; __orvcu_x < __orvcu_bx; __orvcu_x += " + pin +
                                   ".step) {\n"
                                   "[[maybe_unused]] const int __orvcu_t = __orvcu_row + "
                                   "__orvcu_x;\n";
        else
            h += unsigned_x_
                     ? "for (unsigned __orvcu_x = 0; __orvcu_x < (unsigned)__orvcu_bx; "
                       "++__orvcu_x) {\n"
                       "[[maybe_unused]] const int __orvcu_t = __orvcu_row + (int)__orvcu_x;\n"
                     : "for (int __orvcu_x = 0; __orvcu_x < __orvcu_bx; ++__orvcu_x) {\n"
                       "[[maybe_unused]] const int __orvcu_t = __orvcu_row + __orvcu_x;\n";
        if (test)
            // Under an if on the warp's number the rest of a warp that does not run is passed by.
            h += warp_ifs_.empty() || !pin.empty()
                     ? "if (__orvcu_done[__orvcu_t]) continue;\n"
                     : "if (__orvcu_done[__orvcu_t]) {\nif (__orvcu_whole_warps) "
                       "__orvcu_x += 31 - (__orvcu_t & 31);\ncontinue;\n}\n";
        // The global threadIdx too: functions the region calls read it, and a fault, a trap or
        // an exception names the thread by it. Its y and z change once a row.
        h += std::string("[[maybe_unused]] const uint3 threadIdx = ") +
             (store_index ? "__orvcu_b.enter(" : "uint3{") +
             "(unsigned)__orvcu_x, (unsigned)__orvcu_y, (unsigned)__orvcu_z" +
             (store_index ? ");\n" : "};\n");
        return h;
    }

    // Whether `i` is threadIdx.x itself, or a local computed again as exactly that in a type
    // that holds every x (so that `t == c` holds only where x == c).
    bool is_thread_x(int i, const std::vector<scope_var>& scope) const {
        i = strip(*this, i);
        if (at(i).macro_edge) return false;
        if (at(i).kind == CXCursor_MemberRefExpr) return squeezed(i) == "threadIdx.x";
        if (at(i).kind != CXCursor_DeclRefExpr) return false;
        const std::string name = str(clang_getCursorSpelling(at(i).c));
        for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
            if (it->name != name) continue;
            if (it->again == nullptr) return false;
            std::string init, type = it->again->type;
            for (char ch : it->again->init)
                if (!std::isspace((unsigned char)ch)) init += ch;
            if (starts_with(type, "const ")) type = type.substr(6);
            static const char* const wide[] = {
                "int",           "unsigned",  "unsigned int",      "long",
                "unsigned long", "long long", "unsigned long long"};
            bool ok = false;
            for (const char* w : wide) ok = ok || type == w;
            return ok && init == "threadIdx.x";
        }
        return false;
    }
    bool uniform_no_divide(int i) {
        if (!uniform(i)) return false;
        std::function<bool(int)> divides = [&](int k) {
            if (at(k).kind == CXCursor_BinaryOperator ||
                at(k).kind == CXCursor_CompoundAssignOperator) {
                const std::string op = binary_op(k);
                if (op.empty() || op[0] == '/' || op[0] == '%') return true;
            }
            for (int c : at(k).kids)
                if (divides(c)) return true;
            return false;
        };
        return !divides(i);
    }

    // A region that is one `if (x == c)` or `if (x % k == c)` without else (x the thread's
    // threadIdx.x, c and k uniform): the threads it runs for, before the loops, and the name
    // that holds them; "" when it is not one. The other threads would do nothing in it.
    std::string pinned_threads(const std::vector<int>& stmts, int tail,
                               const std::vector<scope_var>& scope, std::string* out) {
        if (stmts.size() != 1 || tail >= 0) return "";
        const node& s = at(stmts[0]);
        if (s.kind != CXCursor_IfStmt || s.kids.size() != 2 || s.macro_edge) return "";
        const int cond = strip(*this, s.kids[0]);
        if (at(cond).kind != CXCursor_BinaryOperator || binary_op(cond) != "==") return "";
        for (int side = 0; side < 2; ++side) {
            const int lhs = strip(*this, at(cond).kids[side]),
                      rhs = strip(*this, at(cond).kids[1 - side]);
            if (!uniform_no_divide(rhs)) continue;
            std::string k;
            if (at(lhs).kind == CXCursor_BinaryOperator && binary_op(lhs) == "%") {
                if (!is_thread_x(at(lhs).kids[0], scope) ||
                    !uniform_no_divide(strip(*this, at(lhs).kids[1])))
                    continue;
                k = text(at(at(lhs).kids[1]).begin, at(at(lhs).kids[1]).end);
            } else if (!is_thread_x(lhs, scope)) {
                continue;
            }
            const std::string name = "__orvcu_pin" + std::to_string(region_count_ + 1);
            *out += line_directive(s.begin) + "const ::orvcuda::cpurt::detail::region_pin " + name +
                    " = ::orvcuda::cpurt::detail::pinned_threads((" +
                    text(at(rhs).begin, at(rhs).end) + "), " + (k.empty() ? "0" : "(" + k + ")") +
                    ", " + (k.empty() ? "false" : "true") + ", __orvcu_bx);\n";
            return name;
        }
        return "";
    }

    // Whether `i` is free of effects and faults and made of the thread's coordinates (threadIdx
    // or locals computed again from it, declared before `region_begin`) and uniform values:
    // it then has the same value wherever the region evaluates it for a thread. `coords`
    // gathers the coordinates it reads (1: x, 2: y, 4: z).
    bool thread_pure(int i, const std::vector<scope_var>& scope, unsigned region_begin,
                     int* coords) {
        i = strip(*this, i);
        const node& n = at(i);
        if (uniform_no_divide(i)) return true;
        switch (n.kind) {
            case CXCursor_MemberRefExpr: {
                const std::string m = squeezed(i);
                const int c = coordinate_of(m);
                if (c == 0) return false;
                *coords |= c;
                return true;
            }
            case CXCursor_DeclRefExpr: {
                const CXCursor d = clang_getCursorReferenced(n.c);
                if (clang_Cursor_isNull(d)) return false;
                // A local of the region's own, declared before the statement split.
                const auto own = region_pure_.find(decl_key(d));
                if (own != region_pure_.end())
                    return thread_pure(initializer(own->second), scope, region_begin, coords);
                if (offset_of(clang_getRangeStart(clang_getCursorExtent(d))) >= region_begin)
                    return false;
                const std::string name = str(clang_getCursorSpelling(n.c));
                for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
                    if (it->name != name) continue;
                    if (it->again == nullptr) return false;
                    // Its initialiser tells which coordinates it reads.
                    const int var = var_node(d);
                    int read = 0;
                    if (var >= 0 && initializer(var) >= 0 &&
                        thread_pure(initializer(var), scope, region_begin, &read)) {
                        *coords |= read;
                        return true;
                    }
                    // Computed again from anything else: it may read any coordinate.
                    std::string init;
                    for (char ch : it->again->init)
                        if (!std::isspace((unsigned char)ch)) init += ch;
                    const int c = coordinate_of(init);
                    *coords |= c != 0 ? c : 7;
                    return true;
                }
                return false;
            }
            case CXCursor_BinaryOperator: {
                const std::string op = binary_op_any(i);
                static const std::set<std::string> pure = {"+",  "-",  "*",  "<",  ">",  "<=",
                                                           ">=", "==", "!=", "&&", "||", "&",
                                                           "|",  "^",  "<<", ">>"};
                if (op.empty()) {
                    // An operator inside a macro's body: only one whose operands and result
                    // say it compares or combines truth values.
                    const CXTypeKind r = clang_getCanonicalType(clang_getCursorType(n.c)).kind;
                    const CXTypeKind l =
                        clang_getCanonicalType(clang_getCursorType(at(n.kids[0]).c)).kind;
                    const CXTypeKind rr =
                        clang_getCanonicalType(clang_getCursorType(at(n.kids[1]).c)).kind;
                    if (!compares(i) &&
                        !(r == CXType_Bool && l == CXType_Bool && rr == CXType_Bool))
                        return false;
                } else if (pure.count(op) == 0) {
                    return false;
                }
                break;
            }
            case CXCursor_UnaryOperator: {
                const std::string op = unary_op(i);
                if (op != "-" && op != "+" && op != "!" && op != "~") return false;
                break;
            }
            case CXCursor_ConditionalOperator:
            case CXCursor_CStyleCastExpr:
            case CXCursor_CXXStaticCastExpr:
            case CXCursor_CXXFunctionalCastExpr:
                break;
            default:
                return false;
        }
        for (int k : n.kids)
            if (at(k).kind != CXCursor_TypeRef && !thread_pure(k, scope, region_begin, coords))
                return false;
        return true;
    }
    static int coordinate_of(const std::string& squeezed_text) {
        if (squeezed_text == "threadIdx.x") return 1;
        if (squeezed_text == "threadIdx.y") return 2;
        if (squeezed_text == "threadIdx.z") return 4;
        return 0;
    }

    // Whether `cond` is a conjunction (`&&` as written in the file) of effect-free terms, each
    // reading x alone, or y and z alone, or neither: then every row's x for which it holds are
    // none or the same set. `x_reads` tells whether any term reads x.
    bool separable(int cond, const std::vector<scope_var>& scope, unsigned region_begin,
                   bool* x_reads) {
        cond = strip(*this, cond);
        if (at(cond).kind == CXCursor_BinaryOperator && !at(cond).macro &&
            binary_op_any(cond) == "&&")
            return separable(at(cond).kids[0], scope, region_begin, x_reads) &&
                   separable(at(cond).kids[1], scope, region_begin, x_reads);
        int coords = 0;
        if (!thread_pure(cond, scope, region_begin, &coords)) return false;
        if ((coords & 1) != 0 && (coords & 6) != 0) return false;
        *x_reads = *x_reads || (coords & 1) != 0;
        return true;
    }

    // The written condition of an if statement: the text between the parentheses after `if`.
    bool if_condition_text(int s, unsigned* b, unsigned* e) {
        int depth = 0;
        bool seen_if = false;
        for (const CXToken& t : tokens(at(s).begin, at(s).end)) {
            const std::string sp = spelling(t);
            if (!seen_if) {
                if (sp != "if") return false;
                seen_if = true;
                continue;
            }
            if (sp == "(") {
                if (depth++ == 0) *b = token_offset(t) + 1;
            } else if (sp == ")") {
                if (--depth == 0) {
                    *e = token_offset(t);
                    return true;
                }
            } else if (depth == 0) {
                return false;  // `if constexpr`
            }
        }
        return false;
    }

    // The node of the declaration of variable `d`, or -1.
    int var_node(CXCursor d) const {
        const std::string key = decl_key(d);
        for (int i = 0; i < (int)nodes_.size(); ++i)
            if (at(i).kind == CXCursor_VarDecl && decl_key(at(i).c) == key) return i;
        return -1;
    }

    // A declaration of the region (before the statement it splits) whose locals never change and
    // are computed, free of effects, from the thread's coordinates and uniform values: the
    // condition that finds a run may read them. Their declarations go to region_pure_.
    bool note_pure_declaration(int s, unsigned region_begin, const std::vector<scope_var>& scope) {
        const node& d = at(s);
        if (d.kind != CXCursor_DeclStmt || d.macro || d.macro_edge) return false;
        std::vector<std::string> added;  // a later declarator may use an earlier one
        bool ok = !d.kids.empty();
        for (int v : d.kids) {
            int coords = 0;
            ok = ok && at(v).kind == CXCursor_VarDecl && initializer(v) >= 0 &&
                 is_scalar(clang_getCursorType(at(v).c)) && never_changes(at(v).c) &&
                 thread_pure(initializer(v), scope, region_begin, &coords);
            if (!ok) break;
            added.push_back(decl_key(at(v).c));
            region_pure_[added.back()] = v;
        }
        if (!ok)
            for (const std::string& k : added) region_pure_.erase(k);
        return ok;
    }

    // The conditional `c ? a : b` that is the whole value of statement s (`v = c ? a : b;`,
    // `v op= c ? a : b;`, `T v = c ? a : b;`), with the text of c as [*cb, *ce); -1 if none.
    int selected_value(int s, unsigned* cb, unsigned* ce) {
        const node& n = at(s);
        if (n.macro || n.macro_edge) return -1;
        int value = -1;
        if (n.kind == CXCursor_DeclStmt) {
            if (n.kids.size() == 1 && at(n.kids[0]).kind == CXCursor_VarDecl)
                value = initializer(n.kids[0]);
        } else if (n.kids.size() == 2 &&
                   ((n.kind == CXCursor_BinaryOperator && binary_op(s) == "=") ||
                    n.kind == CXCursor_CompoundAssignOperator)) {
            value = n.kids[1];
        }
        if (value < 0) return -1;
        value = strip(*this, value);
        const node& v = at(value);
        if (v.kind != CXCursor_ConditionalOperator || v.macro || v.macro_edge || v.kids.size() != 3)
            return -1;
        // The condition ends at this conditional's `?`: the first outside brackets (a
        // condition holds no other).
        const unsigned then_at = at(v.kids[1]).begin;
        int depth = 0;
        for (const CXToken& t : tokens(v.begin, then_at)) {
            const unsigned o = token_offset(t);
            if (o < v.begin || o >= then_at) continue;
            const std::string sp = spelling(t);
            if (sp == "(" || sp == "[" || sp == "{") {
                ++depth;
            } else if (sp == ")" || sp == "]" || sp == "}") {
                --depth;
            } else if (sp == "?" && depth == 0) {
                if (o <= at(v.kids[0]).begin) return -1;
                *cb = v.begin;
                *ce = o;
                return value;
            }
        }
        return -1;
    }

    // `int i = U + X;` among the region's declarations, with U uniform and X the thread's x, in
    // unsigned arithmetic: the compiler cannot follow `in[i]` as an address, as the sum may wrap
    // before it becomes an int. Where U + blockDim.x fits in int (checked once a block: the
    // conjunction goes to `fits`), `(int)(U) + (int)(X)` has the same value and cannot wrap.
    void affine_indices(const std::vector<int>& stmts, const std::vector<scope_var>& scope,
                        std::vector<text_edit>* edits, std::string* fits) {
        if (unsigned_x_) return;  // an unsigned counter gives the compiler no int to follow
        auto thread_x = [&](int x) {
            if (is_thread_x(x, scope)) return true;
            if (at(x).kind != CXCursor_DeclRefExpr) return false;
            const auto own = region_pure_.find(decl_key(clang_getCursorReferenced(at(x).c)));
            if (own == region_pure_.end()) return false;
            const CXTypeKind k =
                clang_getCanonicalType(clang_getCursorType(at(own->second).c)).kind;
            const int init = strip(*this, initializer(own->second));
            return (k == CXType_Int || k == CXType_UInt) && !at(init).macro_edge &&
                   at(init).kind == CXCursor_MemberRefExpr && squeezed(init) == "threadIdx.x";
        };
        for (int s : stmts) {
            if (at(s).kind != CXCursor_DeclStmt || at(s).macro || at(s).macro_edge) continue;
            for (int v : at(s).kids) {
                if (at(v).kind != CXCursor_VarDecl || initializer(v) < 0 ||
                    clang_getCanonicalType(clang_getCursorType(at(v).c)).kind != CXType_Int)
                    continue;
                const int sum = strip(*this, initializer(v));
                const node& p = at(sum);
                if (p.kind != CXCursor_BinaryOperator || p.macro || p.macro_edge ||
                    binary_op(sum) != "+")
                    continue;
                const CXTypeKind k = clang_getCanonicalType(clang_getCursorType(p.c)).kind;
                if (k != CXType_UInt && k != CXType_ULong && k != CXType_ULongLong) continue;
                for (int side = 0; side < 2; ++side) {
                    const int u = strip(*this, p.kids[side]), x = strip(*this, p.kids[1 - side]);
                    const node& un = at(p.kids[side]);
                    const node& xn = at(p.kids[1 - side]);
                    if (un.macro_edge || xn.macro_edge || !uniform_no_divide(u) || !thread_x(x))
                        continue;
                    const std::string ut = text(un.begin, un.end);
                    edits->push_back({un.begin, un.begin, "(int)("});
                    edits->push_back({un.end, un.end, ")"});
                    edits->push_back({xn.begin, xn.begin, "(int)("});
                    edits->push_back({xn.end, xn.end, ")"});
                    // As unsigned long long a negative U fails too.
                    *fits += " && (unsigned long long)(" + ut +
                             ") <= 2147483647ull - (unsigned long long)__orvcu_bx";
                    break;
                }
            }
        }
    }

    // region_text writes the initialisers of kept locals from their text: `edits` that fall in
    // one apply to that text. The initialisers so edited, by kept local; false when an edit
    // falls elsewhere in such a declaration.
    bool kept_inits_under(const std::vector<int>& stmts, const std::vector<text_edit>& edits,
                          std::vector<std::pair<int, std::string>>* inits) {
        for (int s : stmts) {
            const auto rep = replicated_of_.find(s);
            if (rep == replicated_of_.end()) continue;
            for (const text_edit& ed : edits) {
                if (ed.e <= at(s).begin || ed.b >= at(s).end) continue;
                bool placed = false;
                for (int id : rep->second) {
                    const replicated& r = replicated_[id];
                    const int init = initializer(r.var);
                    if (init < 0 || r.init.empty()) continue;
                    const unsigned ib = at(init).begin, ie = ib + (unsigned)r.init.size();
                    if (ed.b < ib || ed.e > ie) continue;
                    if (text(ib, ie) != r.init) return false;
                    placed = true;
                    auto it = inits->begin();
                    while (it != inits->end() && it->first != id) ++it;
                    if (it == inits->end()) it = inits->insert(inits->end(), {id, ""});
                    std::vector<text_edit> mine;
                    for (const text_edit& o : edits)
                        if (o.b >= ib && o.e <= ie) mine.push_back(o);
                    std::sort(mine.begin(), mine.end(), [](const text_edit& x, const text_edit& y) {
                        return std::tie(x.b, x.e, x.text) < std::tie(y.b, y.e, y.text);
                    });
                    std::string t;
                    unsigned pos = ib;
                    for (const text_edit& o : mine) {
                        t += text(pos, o.b) + o.text;
                        pos = o.e;
                    }
                    it->second = t + text(pos, ie);
                }
                if (!placed) return false;
            }
        }
        return true;
    }

    // A region with an `if` (without an init statement) whose condition is a conjunction of
    // effect-free terms on the thread's x alone, its y and z alone, or neither, or a statement
    // whose value is `c ? a : b` with such a c: the row's x for which it holds are one run
    // [x0, x1), or none, or (rarely) not a run. The first row where it holds finds the run;
    // every other row holds it for that run or for no x, which one x tells. A row runs x < x0
    // and x >= x1 with the condition as false (the if's else, or nothing; b) and [x0, x1) with
    // it as true (a), in the order of the threads as before, so the compiler sees no test; a
    // row whose x are not one run runs as written. The condition may read the region's own
    // locals declared before the statement, computed from the coordinates. False when the
    // region has no such statement.
    bool emit_ranged_region(std::string* out, unsigned b, unsigned e, const std::vector<int>& stmts,
                            const std::vector<scope_var>& scope, int tail, bool last) {
        if (tail >= 0 || stmts.empty()) return false;
        for (int s : stmts)
            if (split_calls_.count(s) != 0) return false;
        int pick = -1, value = -1;
        unsigned cb = 0, ce = 0;
        region_pure_.clear();
        std::vector<int> pure_decls;
        for (int s : stmts) {
            const node& n = at(s);
            if (note_pure_declaration(s, b, scope)) {
                pure_decls.push_back(s);
                continue;
            }
            if (n.kind != CXCursor_IfStmt) {
                value = selected_value(s, &cb, &ce);
                bool x_reads = false;
                if (value < 0 || !separable(at(value).kids[0], scope, b, &x_reads) || !x_reads) {
                    value = -1;
                    continue;
                }
                pick = s;
                break;
            }
            if (n.macro_edge || n.kids.size() < 2 || n.kids.size() > 3 || holds_return(s) ||
                (n.kids.size() == 3 && at(n.kids[2]).kind == CXCursor_DeclStmt))
                continue;
            const int cond = n.kids[0];
            if (!clang_isExpression(at(cond).kind)) continue;
            bool x_reads = false;
            if (!separable(cond, scope, b, &x_reads) || !x_reads) continue;
            if (!if_condition_text(s, &cb, &ce) || cb > at(cond).begin) continue;
            pick = s;
            break;
        }
        if (pick < 0) return false;
        const node& s = at(pick);
        // The condition becomes `true` or `false`, and the compiler drops the other branch: the
        // statement keeps its uses of the region's locals (no unused variable) and its lines.
        std::vector<text_edit> taken = {
            {cb, ce, (value >= 0 ? "true " : "true") + newlines_of(text(cb, ce))}};
        std::vector<text_edit> skipped = {
            {cb, ce, (value >= 0 ? "false " : "false") + newlines_of(text(cb, ce))}};
        std::string fits;
        std::vector<text_edit> affine;
        affine_indices(stmts, scope, &affine, &fits);
        taken.insert(taken.end(), affine.begin(), affine.end());
        skipped.insert(skipped.end(), affine.begin(), affine.end());
        std::vector<std::pair<int, std::string>> taken_inits, skipped_inits;
        if (!kept_inits_under(stmts, taken, &taken_inits) ||
            !kept_inits_under(stmts, skipped, &skipped_inits))
            return false;
        const std::string cond = text(cb, ce);
        std::string said;
        for (char ch : cond)
            if (!std::isspace((unsigned char)ch) || (!said.empty() && said.back() != ' '))
                said += std::isspace((unsigned char)ch) ? ' ' : ch;
        while (!said.empty() && said.back() == ' ') said.pop_back();
        ranged_.push_back({line_of(s.c), said});
        // The condition's own locals, for the test that finds the run.
        std::string own;
        for (int d : pure_decls)
            own += line_directive(at(d).begin) + "[[maybe_unused]] " + text(at(d).begin, at(d).end);

        ++region_count_;
        const std::string n = std::to_string(region_count_);
        const std::string label = "__orvcu_exit" + n;
        std::string bind, store;
        region_bindings(stmts, scope, -1, &bind, &store);
        const bool tested = kernel_returns_ && returned_possible_;
        const bool quiet = region_needs_index(stmts, -1) && region_quiet(stmts, -1);
        const bool store_index = region_needs_index(stmts, -1) && !quiet;
        const std::string xt = unsigned_x_ ? "unsigned" : "int";
        // The pass pays only where the loops can vectorise: not where each thread stores its
        // index.
        const bool scan = value >= 0 && !store_index;
        std::vector<std::pair<int, std::string>> none;
        if (quiet) *out += "\n__orvcu_b.quiet(true);";
        bool has_return = false;
        for (int copy = 0; copy < (tested ? 2 : 1); ++copy) {
            const bool test = copy == 1;
            auto x_loop = [&](const std::string& lo, const std::string& hi,
                              const std::vector<text_edit>& edits, const std::string& exit,
                              std::vector<std::pair<int, std::string>>* inits) {
                for (auto& k : *inits) std::swap(replicated_[k.first].init, k.second);
                const std::string body = region_text(b, e, stmts, exit, &has_return, edits);
                for (auto& k : *inits) std::swap(replicated_[k.first].init, k.second);
                std::string h = "for (" + xt + " __orvcu_x = (" + xt + ")(" + lo +
                                "); __orvcu_x < (" + xt + ")(" + hi + "); ++__orvcu_x) {\n" +
                                "[[maybe_unused]] const int __orvcu_t = __orvcu_row + "
                                "(int)__orvcu_x;\n";
                if (test) h += "if (__orvcu_done[__orvcu_t]) continue;\n";
                h += std::string("[[maybe_unused]] const uint3 threadIdx = ") +
                     (store_index ? "__orvcu_b.enter(" : "uint3{") +
                     "(unsigned)__orvcu_x, (unsigned)__orvcu_y, (unsigned)__orvcu_z" +
                     (store_index ? ");\n" : "};\n");
                h += "{ " + bind + "{" + line_directive(b) + body + "\n}\n" + store + "}\n";
                if (has_return && last)
                    h += exit + ":;\n";
                else if (has_return)
                    h += "continue;\n" + exit + ": __orvcu_b.returned((unsigned)__orvcu_t);\n";
                return h + "}\n";
            };
            const std::string sfx = test ? "g" : "f";
            if (tested) *out += test ? "\n} else {" : "\nif (__orvcu_b.live == __orvcu_n) {";
            // The copies for the threads outside the run hold the branch the compiler cannot
            // tell they skip; its warnings about bounds belong to the kernel's own compile.
            *out +=
                "\n#if defined(__GNUC__) && !defined(__clang__)\n#pragma GCC diagnostic push\n"
                "#pragma GCC diagnostic ignored \"-Warray-bounds\"\n"
                "#pragma GCC diagnostic ignored \"-Wstringop-overflow\"\n#endif\n"
                // With one row there is no run to reuse: finding it as below costs what the
                // tests do, but a conditional's arms (a load, mostly) do not vectorise.
                "{\nint __orvcu_x0 = 0, __orvcu_x1 = 0,\n"
                "__orvcu_known = __orvcu_by * __orvcu_bz == 1 ? " +
                std::string(scan ? "3" : "2") +
                " : 0;\n"
                "const bool __orvcu_fits = " +
                (fits.empty() ? "true" : fits.substr(4)) +
                ";\n"
                "for (int __orvcu_z = 0; __orvcu_z < __orvcu_bz; ++__orvcu_z)\n"
                "for (int __orvcu_y = 0; __orvcu_y < __orvcu_by; ++__orvcu_y) {\n"
                "__orvcu_b.enter_row((unsigned)__orvcu_y, (unsigned)__orvcu_z);\n"
                "const int __orvcu_row = (__orvcu_z * __orvcu_by + __orvcu_y) * __orvcu_bx;\n"
                "auto __orvcu_holds = [&](int __orvcu_x) -> bool {\n"
                "[[maybe_unused]] const int __orvcu_t = __orvcu_row + __orvcu_x;\n"
                "[[maybe_unused]] const uint3 threadIdx = uint3{(unsigned)__orvcu_x, "
                "(unsigned)__orvcu_y, (unsigned)__orvcu_z};\n" +
                bind + "\n{" + own + "\nreturn (" + line_directive(cb) + cond +
                "\n);\n}\n};\n"
                // One row (3): a pass that vectorises counts where it holds; all or none
                // is the run [0, x1), anything else is found as below.
                "if (__orvcu_known == 3) {\n"
                "int __orvcu_count = 0;\n"
                "for (int __orvcu_x = 0; __orvcu_x < __orvcu_bx; ++__orvcu_x)\n"
                "__orvcu_count += __orvcu_holds(__orvcu_x) ? 1 : 0;\n"
                "__orvcu_x1 = __orvcu_count == 0 ? 0 : __orvcu_bx;\n"
                "__orvcu_known = __orvcu_count == 0 || __orvcu_count == __orvcu_bx ? 1 : 0;\n"
                "}\n"
                // The first row where the condition holds somewhere gives the run; any
                // other row holds it for that run or for no x.
                "bool __orvcu_on = false;\n"
                "if (__orvcu_known == 1) {\n"
                "__orvcu_on = __orvcu_holds(__orvcu_x0);\n"
                "} else if (__orvcu_known == 0) {\n"
                "int __orvcu_x = 0;\n"
                "while (__orvcu_x < __orvcu_bx && !__orvcu_holds(__orvcu_x)) ++__orvcu_x;\n"
                "if (__orvcu_x < __orvcu_bx) {\n"
                "__orvcu_x0 = __orvcu_x;\n"
                "while (__orvcu_x < __orvcu_bx && __orvcu_holds(__orvcu_x)) ++__orvcu_x;\n"
                "__orvcu_x1 = __orvcu_x;\n"
                "while (__orvcu_x < __orvcu_bx && !__orvcu_holds(__orvcu_x)) ++__orvcu_x;\n"
                "__orvcu_known = __orvcu_x < __orvcu_bx ? 2 : 1;\n"
                "__orvcu_on = true;\n}\n}\n"
                "if (__orvcu_known == 2 || !__orvcu_fits) {\n" +
                x_loop("0", "__orvcu_bx", {}, label + "p" + sfx, &none) +
                "} else if (__orvcu_on) {\n" +
                x_loop("0", "__orvcu_x0", skipped, label + "a" + sfx, &skipped_inits) +
                x_loop("__orvcu_x0", "__orvcu_x1", taken, label + "b" + sfx, &taken_inits) +
                x_loop("__orvcu_x1", "__orvcu_bx", skipped, label + "c" + sfx, &skipped_inits) +
                "} else {\n" +
                x_loop("0", "__orvcu_bx", skipped, label + "d" + sfx, &skipped_inits) +
                "}\n}\n}\n#if defined(__GNUC__) && !defined(__clang__)\n#pragma GCC diagnostic "
                "pop\n#endif\n";
        }
        if (tested) *out += "}\n";
        if (quiet) *out += "__orvcu_b.quiet(false);\n";
        if (has_return && !last) {
            returned_possible_ = true;
            *out += "if (__orvcu_b.live == 0) return;\n";
        }
        return true;
    }

    // One region: the plain statements `stmts` (siblings), text [b, e). In the kernel's last
    // region a return only ends the thread's pass: nothing runs after it.
    void emit_region(std::string* out, unsigned b, unsigned e, const std::vector<int>& stmts,
                     const std::vector<scope_var>& scope, int tail = -1, bool last = false) {
        if (stmts.empty() && tail < 0) return;
        const std::string pin = pinned_threads(stmts, tail, scope, out);
        if (pin.empty() && emit_ranged_region(out, b, e, stmts, scope, tail, last)) return;
        ++region_count_;
        const std::string label = "__orvcu_exit" + std::to_string(region_count_);
        bool has_return = false;
        std::string bind, store;
        region_bindings(stmts, scope, tail, &bind, &store);
        // Until a thread can have returned, and in a block where none has, no thread is tested.
        const bool tested = kernel_returns_ && returned_possible_;
        const bool index = region_needs_index(stmts, tail);
        const bool quiet = index && region_quiet(stmts, tail);
        if (quiet) *out += "\n__orvcu_b.quiet(true);";
        for (int copy = 0; copy < (tested ? 2 : 1); ++copy) {
            const bool test = copy == 1;
            const std::string exit = label + (test ? "g" : "f");
            const std::string text_of = region_text(b, e, stmts, exit, &has_return);
            if (tested) *out += test ? "\n} else {" : "\nif (__orvcu_b.live == __orvcu_n) {";
            *out += thread_loops(test, index && !quiet, pin) + "{ " + bind;
            // The region's own block: its declarations may shadow the bindings, as in the
            // source.
            *out += "{" + line_directive(b) + text_of + "\n" + split_operands(tail) + "}\n" +
                    store + "}\n";
            if (has_return && last)
                *out += exit + ":;\n";
            else if (has_return)
                *out += "continue;\n" + exit + ": __orvcu_b.returned((unsigned)__orvcu_t);\n";
            *out += "}\n}\n";
        }
        if (tested) *out += "}\n";
        if (quiet) *out += "__orvcu_b.quiet(false);\n";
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
            emit_region(out, run_begin, end, run, scope, -1, last);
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
            if (split_calls_.count(s) != 0) {
                // The call's operands end the region before, the statement starts the next.
                if (run.empty()) run_begin = at(s).begin;
                settle_operands(s);
                *out += arrival_condition(s, run);
                emit_region(out, run_begin, at(s).begin, run, scope, s);
                for (int r : run) declare(&scope, r);
                run.clear();
                // The region after may read the values in place only if it writes no others.
                bool next_split = false;
                for (std::size_t j = k + 1; j < c.kids.size(); ++j) {
                    const int q = c.kids[j];
                    if (split_calls_.count(q) != 0) next_split = true;
                    if (next_split || is_barrier(q) || q == lockstep_ || split_.count(q) != 0 ||
                        block_level_.count(q) != 0)
                        break;
                }
                split_calls_.at(s).fused = fusable(split_calls_.at(s)) && !next_split;
                *out += split_exchange(s);
                if (block_level_.count(s) != 0) {
                    // A uniform local of the block's count: declared once, after it.
                    *out += line_directive(at(s).begin) +
                            with_split_result(s, text(at(s).begin, next)) + "\n";
                    declare(&scope, s);
                    continue;
                }
                run_begin = at(s).begin;
                run.push_back(s);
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
                    // A group whose every use became an exchange or a barrier is not used.
                    *out += line_directive(at(s).begin) +
                            (tile_statement(s) || block_group_declaration(s) ? "[[maybe_unused]] "
                                                                             : "") +
                            text(at(s).begin, next) + "\n";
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
        region_bindings({lp.init, lp.cond, lp.inc, lp.body}, scope, -1, &bind, &store);
        // Each thread's start, as written, and whether it runs at all.
        const bool tested = kernel_returns_ && returned_possible_;
        if (tested)
            *out += "\nfor (unsigned __orvcu_k = 0; __orvcu_k < __orvcu_n; ++__orvcu_k) " + go +
                    "[__orvcu_k] = 0;";
        *out += thread_loops(tested, true) + "{ " + bind + "{" + line_directive(at(lp.init).begin) +
                text(at(lp.init).begin, at(lp.cond).begin) + "\n" + at_ + " = " + lockstep_var_ +
                "; " + go + "[__orvcu_t] = (" + cond + ") ? 1 : 0;\n}\n" + store + "}\n}\n}\n";
        // The rounds, while a thread goes on.
        bool has_return = false;
        const std::string exit = "__orvcu_exit" + n;
        const std::string body =
            region_text(at(lp.body).begin, at(lp.body).end, {lp.body}, exit, &has_return);
        *out += "for (;;) {\nbool __orvcu_any" + n + " = false;" + thread_loops(false, true) +
                "if (!" + go + "[__orvcu_t]) continue;\n{ " + bind + "{ __orvcu_lstype " +
                lockstep_var_ + " = " + at_ + ";\n{" + line_directive(at(lp.body).begin) + body +
                "\n;}\n" + line_directive(at(lp.inc).begin) +
                text(at(lp.inc).begin, at(lp.inc).end) + ";\n" + at_ + " = " + lockstep_var_ +
                "; " + go + "[__orvcu_t] = (" + cond + ") ? 1 : 0;\n__orvcu_any" + n + " |= " + go +
                "[__orvcu_t] != 0;\n}\n" + store + "}\n";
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
        region_bindings({lp.cond, lp.body}, scope, -1, &bind, &store);
        const bool tested = kernel_returns_ && returned_possible_;
        if (tested)
            *out +=
                "\nfor (unsigned __orvcu_k = 0; __orvcu_k < __orvcu_n; ++__orvcu_k) "
                "__orvcu_go[__orvcu_k] = 0;";
        *out += "\nunsigned " + going + " = 0;";
        // Each thread's start, as written, and whether it runs at all.
        *out += thread_loops(tested, true) + "{ " + bind + "{" + line_directive(at(lp.init).begin) +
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
            *out += thread_loops(false, true);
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
                " = 0;" + thread_loops(false, true) + "if (!" + go + ") continue;\n{ " + bind +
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

    // A kernel without barriers is one region; where one of its statements is a grid-stride
    // loop `for (T i = start; cond; i += step)` whose step names gridDim (or a local that does),
    // its threads walk the grid in lockstep (emit_lockstep).
    void plan_lockstep() {
        if (find_lockstep(root_)) split_.insert(root_);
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

    // A for loop whose body is one shuffle of the whole block's values, by uniform operands
    // (`for (int d = 16; d > 0; d /= 2) v += __shfl_down_sync(~0u, v, d);`): the statement
    // it repeats, or -1. Its header declares its own counters and changes nothing else, and
    // the statement changes nothing but kept locals, so each warp's rounds can run alone.
    int round_statement(int loop, const std::vector<scope_var>& scope) {
        const loop_parts& lp = loops_.at(loop);
        if (lp.init < 0 || at(lp.init).kind != CXCursor_DeclStmt || lp.body < 0) return -1;
        const node& body = at(lp.body);
        if (body.kind != CXCursor_CompoundStmt || body.kids.size() != 1) return -1;
        const int q = body.kids[0];
        const auto it = split_calls_.find(q);
        if (it == split_calls_.end() || at(q).kind == CXCursor_DeclStmt) return -1;
        settle_operands(q);
        if (!inline_shuffle(it->second) || region_needs_index({q}, q)) return -1;
        std::set<std::string> counters;
        for (int v : at(lp.init).kids) counters.insert(str(clang_getCursorSpelling(at(v).c)));
        bool ok = true;
        // The call's operands only read (split_statement saw to it).
        std::function<void(int, const std::function<bool(const std::string&)>&)> writes =
            [&](int i, const std::function<bool(const std::string&)>& allowed) {
                if (i == it->second.call) return;
                if (at(i).macro_edge) ok = false;
                if (at(i).kind == CXCursor_DeclRefExpr && written(i) &&
                    !allowed(str(clang_getCursorSpelling(at(i).c))))
                    ok = false;
                for (int k : at(i).kids) writes(k, allowed);
            };
        if (lp.inc >= 0)
            writes(lp.inc, [&](const std::string& n) { return counters.count(n) != 0; });
        if (lp.cond >= 0) writes(lp.cond, [](const std::string&) { return false; });
        writes(q, [&](const std::string& n) {
            for (auto v = scope.rbegin(); v != scope.rend(); ++v)
                if (v->name == n) return v->replicated_id >= 0;
            return false;
        });
        return ok ? q : -1;
    }

    // Whether the loop's header names only its own counters and literals, so that the compiler
    // knows each round's distance once the rounds are unrolled: then each round's shuffle is a
    // few register moves, and the lanes stay in registers from one round to the next. The
    // unrolling stops at 8 rounds (a warp's halvings are 5), which bounds the code of a longer
    // loop, whose rounds keep the shuffle of every distance.
    bool constant_rounds(int loop) const {
        const loop_parts& lp = loops_.at(loop);
        std::set<std::string> counters;
        for (int v : at(lp.init).kids) counters.insert(str(clang_getCursorSpelling(at(v).c)));
        bool ok = true;
        std::function<void(int)> names = [&](int i) {
            const CXCursorKind k = at(i).kind;
            if (k == CXCursor_CallExpr ||
                (k == CXCursor_DeclRefExpr &&
                 counters.count(str(clang_getCursorSpelling(at(i).c))) == 0))
                ok = false;
            for (int c : at(i).kids) names(c);
        };
        for (int part : {lp.init, lp.cond, lp.inc})
            if (part >= 0) names(part);
        return ok && lp.cond >= 0;
    }

    // The rounds of such a loop, when every warp is whole and live and every round's mask is
    // full at width 32: warp by warp, each round a loop over its 32 lanes, the lanes' values in
    // a local array (results as region_exchange gives them). Else the loop as regions.
    void emit_rounds(std::string* out, int loop, int q, const std::vector<scope_var>& scope) {
        const node& n = at(loop);
        const loop_parts& lp = loops_.at(loop);
        const split_call& sc = split_calls_.at(q);
        const std::string id = std::to_string(sc.serial), head = text(n.begin, lp.body_begin);
        const std::string d = "::orvcuda::cpurt::detail::", ok = "__orvcu_rounds" + id;
        std::vector<scope_var> inner = scope;
        for (int v : at(lp.init).kids) inner.push_back({str(clang_getCursorSpelling(at(v).c)), -1});
        std::string bind, store;
        region_bindings({q}, inner, q, &bind, &store);
        const std::string lane =
            "for (int __orvcu_l = 0; __orvcu_l < 32; ++__orvcu_l) {\n"
            "[[maybe_unused]] const int __orvcu_t = __orvcu_wb + __orvcu_l;\n"
            "[[maybe_unused]] const uint3 threadIdx = __orvcu_idx[__orvcu_t];\n{ ";
        *out += "{\nbool " + ok + " = __orvcu_b.live == __orvcu_n && (__orvcu_n & 31u) == 0;\n";
        *out += "if (" + ok + ")" + line_directive(n.begin) + head + "{\nif (" + mask_operand(sc) +
                " != 0xffffffffu || " + width_operand(sc) + " != 32) {\n" + ok +
                " = false;\nbreak;\n}\n}\n";
        // The warp's shuffle moves the lanes' 16-byte pieces in registers, so the lanes are
        // aligned to what a vector store of them covers.
        *out += "if (" + ok + ") {\nalignas(64) " +
                std::string(sc.narrow ? "std::uint32_t" : "std::uint64_t") +
                " __orvcu_lanes[32], __orvcu_moved[32];\n"
                "for (int __orvcu_wb = 0; __orvcu_wb < (int)__orvcu_n; __orvcu_wb += 32)\n" +
                (constant_rounds(loop) ? "#pragma GCC unroll 8" : "") + line_directive(n.begin) +
                head + "{\nconst unsigned __orvcu_arg" + id + " = (unsigned)" + arg_operand(sc) +
                ";\n" + lane + bind + "__orvcu_lanes[__orvcu_l] = " + d + "lane_bits<" + sc.type +
                ">(" + line_directive(at(q).begin) + sc.args[1] + ");\n}\n}\n" + d + "whole_warp_" +
                sc.op + "(__orvcu_lanes, __orvcu_moved, __orvcu_arg" + id + ");\n";
        bool has_return = false;
        warp_rounds_ = true;
        const std::string body = region_text(at(q).begin, at(lp.body).end - 1, {q},
                                             "__orvcu_rounds_exit" + id, &has_return);
        warp_rounds_ = false;
        *out += lane + bind + "{" + line_directive(at(q).begin) + body + "\n}\n" + store +
                "}\n}\n}\n} else {\n";
        *out += line_directive(n.begin) + head + "{\n";
        emit_sequence(out, lp.body, inner);
        *out += "}\n}\n}\n";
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
                const int q = round_statement(s, scope);
                if (q >= 0) return emit_rounds(out, s, q, scope);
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
            case CXCursor_DoStmt:
                *out += line_directive(n.begin) + "do {\n";
                emit_sequence(out, n.kids[0], scope);
                *out += "}" + line_directive(at(n.kids[0]).end) + text(at(n.kids[0]).end, n.end) +
                        ";\n";
                return;
            case CXCursor_IfStmt:
                if (warp_ifs_.count(s) != 0) return emit_warp_if(out, s, scope);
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

    // An if whose condition is the same across each warp: each live thread's condition once, as
    // a flag (0 returned, 1 taken, 2 not), then each branch with the threads that do not take
    // it counted as returned, so that its regions pass them by and its exchanges complete only
    // the warps that take it. Afterwards the block is as before the if.
    void emit_warp_if(std::string* out, int s, const std::vector<scope_var>& scope) {
        const node& n = at(s);
        const std::string f = "__orvcu_f" + std::to_string(warp_ifs_.at(s));
        unsigned cb = 0, ce = 0;
        if_condition_text(s, &cb, &ce);
        ++region_count_;
        std::string bind, store;
        region_bindings({n.kids[0]}, scope, -1, &bind, &store);
        *out += thread_loops(false, region_needs_index({n.kids[0]}, -1)) + "{ " + bind + "{\n" + f +
                "[__orvcu_t] = __orvcu_done[__orvcu_t] ? 0 : (" + line_directive(cb) +
                text(cb, ce) + "\n) ? 1 : 2;\n}\n" + store + "}\n}\n}\n";
        // Which threads run, and whether they are whole warps (the exchanges' fast paths).
        auto only = [&](const std::string& test) {
            return "{\nunsigned __orvcu_live = 0;\nunsigned char* const __orvcu_d = "
                   "__orvcu_b.done;\n"
                   "for (unsigned __orvcu_k = 0; __orvcu_k < __orvcu_n; ++__orvcu_k) {\n"
                   "const unsigned char __orvcu_on = " +
                   f + "[__orvcu_k] " + test +
                   ";\n__orvcu_d[__orvcu_k] = __orvcu_on ^ 1;\n"
                   "__orvcu_live += __orvcu_on;\n}\n__orvcu_b.live = __orvcu_live;\n"
                   "bool __orvcu_whole = (__orvcu_n & 31u) == 0;\n"
                   "for (unsigned __orvcu_k = 0; __orvcu_k + 32 <= __orvcu_n; __orvcu_k += 32) {\n"
                   "unsigned __orvcu_c = 0;\n"
                   "for (unsigned __orvcu_l = 0; __orvcu_l < 32; ++__orvcu_l) __orvcu_c += "
                   "__orvcu_d[__orvcu_k + __orvcu_l];\n"
                   "__orvcu_whole = __orvcu_whole & ((__orvcu_c == 0) | (__orvcu_c == 32));\n}\n"
                   "__orvcu_whole_warps = __orvcu_whole;\n}\n";
        };
        // Inside, threads count as returned: every region tests them.
        const bool was_possible = returned_possible_, was_returns = kernel_returns_;
        returned_possible_ = kernel_returns_ = true;
        ++warp_if_depth_;
        *out += only("== 1") + "if (__orvcu_b.live != 0) {" + line_directive(at(n.kids[1]).begin) +
                "{\n";
        emit_sequence(out, n.kids[1], scope);
        *out += "}\n}\n";
        if (n.kids.size() > 2) {
            const int e = n.kids[2];
            *out += only("== 2") + "if (__orvcu_b.live != 0) {\n";
            if (split_.count(e) != 0) {
                emit_split(out, e, scope);
            } else {
                *out += "{\n";
                emit_region(out, at(e).begin, at(e).end, {e}, scope);
                *out += "}\n";
            }
            *out += "}\n";
        }
        *out += only("!= 0");
        // Outside, a return can leave part of a warp: only the live count tells.
        if (--warp_if_depth_ == 0) *out += "__orvcu_whole_warps = false;\n";
        returned_possible_ = was_possible;
        kernel_returns_ = was_returns;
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
        f += template_head_ + "static void " + fname + text(open, close + 1) + " {\n";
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
        for (std::size_t k = 0; k < warp_ifs_.size(); ++k) sizes += " + 1";
        arrays += warp_ifs_.size();
        f += "::orvcuda::cpurt::detail::region_block __orvcu_b(" + sizes + ", " +
             std::to_string(arrays) + ");\n";
        // The block's place in the grid as locals: a store through a kept local's pointer or
        // the thread's index could otherwise change them, for all the compiler knows, and
        // every thread would load them again.
        f += "[[maybe_unused]] const decltype(::blockIdx) blockIdx = ::blockIdx;\n"
             "[[maybe_unused]] const decltype(::blockDim) blockDim = ::blockDim;\n"
             "[[maybe_unused]] const decltype(::gridDim) gridDim = ::gridDim;\n";
        // Copies the compiler knows no store of the kernel's can change.
        f += "[[maybe_unused]] const unsigned __orvcu_n = __orvcu_b.n;\n"
             "[[maybe_unused]] const uint3* const __orvcu_idx = __orvcu_b.idx;\n"
             "[[maybe_unused]] const unsigned char* const __orvcu_done = __orvcu_b.done;\n"
             "[[maybe_unused]] const bool __orvcu_flat = blockDim.y == 1 && blockDim.z == 1;\n"
             "const int __orvcu_bx = (int)blockDim.x, __orvcu_by = (int)blockDim.y,\n"
             "          __orvcu_bz = (int)blockDim.z;\n";
        if (!split_calls_.empty())
            f += "[[maybe_unused]] auto& __orvcu_w = "
                 "::orvcuda::cpurt::detail::region_lanes_of_worker();\n";
        for (const replicated& r : replicated_)
            f += "__orvcu_type" + std::to_string(r.id) + "* const __orvcu_v" +
                 std::to_string(r.id) + " = __orvcu_b.take<__orvcu_type" + std::to_string(r.id) +
                 ">();\n";
        if (lockstep_ >= 0)
            f += "[[maybe_unused]] __orvcu_lstype* const __orvcu_ls = "
                 "__orvcu_b.take<__orvcu_lstype>();\n"
                 "unsigned char* const __orvcu_go = __orvcu_b.take<unsigned char>();\n";
        for (std::size_t k = 0; k < warp_ifs_.size(); ++k)
            f += "unsigned char* const __orvcu_f" + std::to_string(k) +
                 " = __orvcu_b.take<unsigned char>();\n";
        if (!warp_ifs_.empty()) f += "bool __orvcu_whole_warps = false;\n";
        emit_sequence(&f, root_, {});
        f += "}\n#pragma GCC diagnostic pop\n";
        if (!template_head_.empty()) {
            f += template_registration(fname);
            *out = f;
            return true;
        }
        f += "[[maybe_unused]] static const bool __orvcu_registered" + std::to_string(serial_) +
             "_" + name_ + " = ::orvcuda::cpurt::detail::register_region_kernel<&" + fname +
             ">(static_cast<decltype(&" + fname + ")>(&" + name_ + ")" + shape_needs() + ");";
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
    std::map<std::string, int> region_pure_;  // the split region's own pure locals: declaration
    std::vector<std::pair<unsigned, std::string>> ranged_;
    bool allow_thread_ = false;
    bool allow_warp_ = false;  // uniform() also takes values the same across each warp
    bool warp_locals_found_ = false;
    std::set<std::string> warp_locals_;  // locals the same across each warp, never changed
    std::map<int, int> warp_ifs_;        // ifs on such values -> their flags' serial
    int warp_if_depth_ = 0;              // of the one being emitted
    int region_count_ = 0;
    bool kernel_returns_ = false;
    std::map<std::string, bool> never_changes_;
    mutable std::map<std::string, bool> polls_of_;  // functions of the program's: they poll
    std::map<std::string, bool> destructors_ok_;
    std::vector<int> block_jumps_;  // `if (c) break;` in a loop with barriers, run once a block
    std::string template_head_, template_args_;  // "template <class T>\n", "<T>"
    std::map<int, split_call> split_calls_;      // statement -> the call it splits at
    std::map<std::string, int> tile_decls_;      // local tiles declared once for the block
    std::set<int> effect_free_skips_;            // calls hoisted out of the expression checked
    std::set<int> block_results_;        // counting barriers that initialise a local: the block's
    std::set<std::string> plain_types_;  // template parameters of kept locals: plain data only
    mutable std::set<int> split_nodes_, block_syncs_;
    mutable bool split_scanned_ = false;
    bool returned_possible_ = false;  // a region emitted so far may have seen a thread return
    bool warp_rounds_ = false;        // split results read the warp's own lanes (emit_rounds)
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

// A call of a barrier or a warp primitive, by its name.
bool is_barrier_cursor(CXCursor k) {
    if (clang_getCursorKind(k) != CXCursor_CallExpr) return false;
    const CXCursor r = called(k);
    const std::string n = clang_Cursor_isNull(r) ? "" : str(clang_getCursorSpelling(r));
    static const std::set<std::string> tile_exchanges = {"shfl",     "shfl_up",   "shfl_down",
                                                         "shfl_xor", "ballot",    "any",
                                                         "all",      "match_any", "match_all"};
    const std::string parent = str(clang_getCursorSpelling(clang_getCursorSemanticParent(r)));
    if ((tile_exchanges.count(n) != 0 && parent == "thread_block_tile") ||
        (n == "reduce" && parent == "cooperative_groups"))
        return true;
    return starts_with(n, "__syncthreads") || n == "__syncwarp" || n == "__activemask" ||
           n == "sync" || n == "barrier_wait" ||
           (starts_with(n, "__") && n.size() > 5 && n.compare(n.size() - 5, 5, "_sync") == 0);
}

bool has_barrier_call(CXCursor c) {
    bool found = false;
    clang_visitChildren(
        c,
        [](CXCursor k, CXCursor, CXClientData d) {
            if (is_barrier_cursor(k)) {
                *static_cast<bool*>(d) = true;
                return CXChildVisit_Break;
            }
            return CXChildVisit_Recurse;
        },
        &found);
    return found;
}

// Where a statement whose extent ends at `eo` ends: an expression statement (and so an if or
// loop whose last part is one) at its ';', past blanks and comments.
bool statement_end(const std::string& t, unsigned eo, unsigned* end) {
    if (eo == 0 || eo > t.size()) return false;
    *end = eo;
    if (t[eo - 1] == ';' || t[eo - 1] == '}') return true;
    unsigned p = eo;
    for (;;) {
        while (p < t.size() && std::isspace((unsigned char)t[p])) ++p;
        if (t.compare(p, 2, "//") == 0) {
            while (p < t.size() && t[p] != '\n') ++p;
        } else if (t.compare(p, 2, "/*") == 0) {
            const std::size_t q = t.find("*/", p + 2);
            p = q == std::string::npos ? (unsigned)t.size() : (unsigned)q + 2;
        } else {
            break;
        }
    }
    if (p >= t.size() || t[p] != ';') return false;
    *end = p + 1;
    return true;
}

// Braces for the unbraced bodies of loops and ifs that hold a barrier in the kernels of the main
// file: [offset, text] to insert, in the order of the text. Bodies that start or end in a macro
// are left as they are (and their kernel on fibers).
void brace_bodies(CXCursor kernel, const std::string& text,
                  std::vector<std::pair<unsigned, std::string>>* inserts) {
    struct ctx {
        const std::string* text;
        std::vector<std::pair<unsigned, std::string>>* inserts;
    } c{&text, inserts};
    clang_visitChildren(
        kernel,
        [](CXCursor k, CXCursor, CXClientData d) {
            ctx& c = *static_cast<ctx*>(d);
            const CXCursorKind kind = clang_getCursorKind(k);
            if (kind != CXCursor_ForStmt && kind != CXCursor_WhileStmt && kind != CXCursor_DoStmt &&
                kind != CXCursor_IfStmt)
                return CXChildVisit_Recurse;
            std::vector<CXCursor> kids;
            clang_visitChildren(
                k,
                [](CXCursor x, CXCursor, CXClientData v) {
                    static_cast<std::vector<CXCursor>*>(v)->push_back(x);
                    return CXChildVisit_Continue;
                },
                &kids);
            std::vector<CXCursor> bodies;
            if (kind == CXCursor_ForStmt && !kids.empty()) bodies.push_back(kids.back());
            if (kind == CXCursor_WhileStmt && kids.size() == 2) bodies.push_back(kids[1]);
            if (kind == CXCursor_DoStmt && kids.size() == 2) bodies.push_back(kids[0]);
            // Both branches of an if whose either branch or whose condition holds one.
            bool whole_if = false;
            if (kind == CXCursor_IfStmt && kids.size() >= 2) {
                bodies.push_back(kids[1]);
                if (kids.size() > 2 && clang_getCursorKind(kids[2]) != CXCursor_IfStmt)
                    bodies.push_back(kids[2]);
                for (const CXCursor& b : kids)
                    whole_if = whole_if || is_barrier_cursor(b) || has_barrier_call(b);
            }
            for (const CXCursor& b : bodies) {
                if (clang_getCursorKind(b) == CXCursor_CompoundStmt ||
                    !(whole_if || is_barrier_cursor(b) || has_barrier_call(b)))
                    continue;
                const CXSourceRange r = clang_getCursorExtent(b);
                auto plain = [](CXSourceLocation l, unsigned* off) {
                    CXFile f = nullptr;
                    unsigned so = 0;
                    clang_getSpellingLocation(l, &f, nullptr, nullptr, &so);
                    *off = offset_of(l);
                    return f != nullptr && clang_Location_isFromMainFile(l) && so == *off;
                };
                unsigned bo = 0, eo = 0;
                if (!plain(clang_getRangeStart(r), &bo) || !plain(clang_getRangeEnd(r), &eo) ||
                    eo == 0 || eo > c.text->size())
                    continue;
                unsigned end = 0;
                if (!statement_end(*c.text, eo, &end)) continue;
                c.inserts->push_back({bo, "{"});
                c.inserts->push_back({end, "}"});
            }
            return CXChildVisit_Recurse;
        },
        &c);
}

// -- Helpers that wait, inlined into the kernels that call them --
// A kernel's call statement of a __device__ function of the file that holds a barrier or a warp
// primitive becomes the function's body in braces, so that the barriers stand in the kernel's
// own text, where the pass can prove them. The text means the same on either path: parameters
// are copies of the arguments (a reference, or a group passed by value, names the argument
// itself), a helper's __shared__ variable stays one variable of the kernel for every call, and
// the returned value is assigned where the call's was. A kernel is changed only when every such
// call in it (and in what it inlines) can be; otherwise it stays as written.
class helper_inliner {
  public:
    helper_inliner(CXTranslationUnit tu, const std::string& text) : tu_(tu), text_(text) {}

    void kernel(CXCursor k, std::vector<text_edit>* out) {
        const CXCursor body = kernel_compiler::body_of(k);
        if (clang_Cursor_isNull(body)) return;
        const CXSourceRange r = clang_getCursorExtent(k);
        kernel_begin_ = offset_of(clang_getRangeStart(r));
        kernel_parent_ = clang_getCursorSemanticParent(k);
        hoisted_.clear();
        pending_.clear();
        level top;
        top.root = build(body, -1, &top.nodes);
        std::set<std::string> names;
        clang_visitChildren(
            k,
            [](CXCursor c, CXCursor, CXClientData d) {
                const CXCursorKind ck = clang_getCursorKind(c);
                if (ck == CXCursor_VarDecl || ck == CXCursor_ParmDecl)
                    static_cast<std::set<std::string>*>(d)->insert(str(clang_getCursorSpelling(c)));
                return CXChildVisit_Recurse;
            },
            &names);
        scopes_.assign(1, names);
        std::vector<std::string> stack;
        std::vector<text_edit> edits;
        bool any = false;
        if (!inline_in(top, 0, &stack, &edits, &any) || !any) return;
        std::string decls;
        for (const auto& h : hoisted_) decls += " " + h.second;
        marked_.insert(pending_.begin(), pending_.end());
        if (!decls.empty())
            edits.push_back({top.nodes[top.root].begin + 1, top.nodes[top.root].begin + 1, decls});
        out->insert(out->end(), edits.begin(), edits.end());
    }

    // The helpers inlined: a helper of internal linkage may no longer be called, and says it.
    void mark_helpers(std::vector<text_edit>* out) const {
        for (unsigned at : marked_) out->push_back({at, at, "[[maybe_unused]] "});
    }

  private:
    // One function's body: its nodes, and the renames of its parameters and shared variables.
    struct level {
        std::vector<node> nodes;
        int root = -1;
        std::vector<text_edit> renames;  // in the order of the text
        std::set<std::string> declared;  // the names its body declares
        int ret = -1;                    // its final return
        std::string target, result;      // what the return assigns, and its type
        bool ret_inlined = false;        // the return's value is a helper's, inlined
    };

    int build(CXCursor c, int parent, std::vector<node>* ns) {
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
        const int id = (int)ns->size();
        ns->push_back(n);
        std::vector<CXCursor> kids;
        clang_visitChildren(
            c,
            [](CXCursor k, CXCursor, CXClientData d) {
                static_cast<std::vector<CXCursor>*>(d)->push_back(k);
                return CXChildVisit_Continue;
            },
            &kids);
        for (const CXCursor& k : kids) {
            const int kid = build(k, id, ns);
            (*ns)[id].kids.push_back(kid);
        }
        return id;
    }

    std::string text(unsigned b, unsigned e) const {
        return e < b || e > text_.size() ? "" : text_.substr(b, e - b);
    }
    // [b, e) of a level's text with its renames.
    std::string renamed(const level& l, unsigned b, unsigned e) const {
        std::string out;
        unsigned pos = b;
        for (const text_edit& r : l.renames)
            if (r.b >= pos && r.e <= e) {
                out += text(pos, r.b) + r.text;
                pos = r.e;
            }
        return out + text(pos, e);
    }
    std::string line_at(unsigned offset) const {
        CXFile f = clang_getFile(tu_, str(clang_getTranslationUnitSpelling(tu_)).c_str());
        CXString file;
        unsigned line = 0;
        clang_getPresumedLocation(clang_getLocationForOffset(tu_, f, offset), &file, &line,
                                  nullptr);
        std::string esc;
        for (char ch : str(file))
            esc += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
        return "\n#line " + std::to_string(line) + " \"" + esc + "\"\n";
    }
    static int strip(const std::vector<node>& ns, int i) {
        while ((ns[i].kind == CXCursor_ParenExpr || ns[i].kind == CXCursor_UnexposedExpr) &&
               ns[i].kids.size() == 1)
            i = ns[i].kids[0];
        return i;
    }
    static CXCursor strip_cursor(CXCursor c) {
        for (;;) {
            const CXCursorKind k = clang_getCursorKind(c);
            // A copy of a class object is a call of its constructor.
            const bool copy =
                k == CXCursor_CallExpr &&
                clang_getCursorKind(clang_getCursorReferenced(c)) == CXCursor_Constructor;
            if (k != CXCursor_ParenExpr && k != CXCursor_UnexposedExpr && !copy) return c;
            std::vector<CXCursor> kids;
            clang_visitChildren(
                c,
                [](CXCursor x, CXCursor, CXClientData d) {
                    static_cast<std::vector<CXCursor>*>(d)->push_back(x);
                    return CXChildVisit_Continue;
                },
                &kids);
            if (kids.size() != 1) return c;
            c = kids[0];
        }
    }
    static bool in_main_file(CXCursor c) {
        return clang_Location_isFromMainFile(clang_getCursorLocation(c)) != 0;
    }
    static std::string unqualified(CXType t) {
        std::string s = str(clang_getTypeSpelling(clang_getCanonicalType(t)));
        return starts_with(s, "const ") ? s.substr(6) : s;
    }
    static bool arithmetic(CXType t) {
        const CXTypeKind k = clang_getCanonicalType(t).kind;
        return k >= CXType_Bool && k <= CXType_LongDouble;
    }

    // The definition a call reaches when it is a function of the file that waits, else null.
    CXCursor waiting_callee(CXCursor call) {
        const CXCursor r = clang_getCursorReferenced(call);
        if (clang_Cursor_isNull(r)) return clang_getNullCursor();
        const CXCursor def = clang_getCursorDefinition(r);
        if (clang_Cursor_isNull(def) || !in_main_file(def) ||
            (clang_getCursorKind(def) != CXCursor_FunctionDecl &&
             clang_getCursorKind(def) != CXCursor_FunctionTemplate &&
             clang_getCursorKind(def) != CXCursor_CXXMethod))
            return clang_getNullCursor();
        return waits(def) ? def : clang_getNullCursor();
    }
    bool waits(CXCursor def) {
        const std::string key = decl_key(def);
        const auto known = waits_.find(key);
        if (known != waits_.end()) return known->second != 0;  // recursion counts as waiting
        waits_[key] = 2;
        bool w = has_barrier_call(def);
        if (!w) {
            struct ctx {
                helper_inliner* self;
                bool w;
            } c{this, false};
            clang_visitChildren(
                def,
                [](CXCursor k, CXCursor, CXClientData d) {
                    ctx& c = *static_cast<ctx*>(d);
                    if (clang_getCursorKind(k) == CXCursor_CallExpr &&
                        !clang_Cursor_isNull(c.self->waiting_callee(k))) {
                        c.w = true;
                        return CXChildVisit_Break;
                    }
                    return CXChildVisit_Recurse;
                },
                &c);
            w = c.w;
        }
        waits_[key] = w ? 1 : 0;
        return w;
    }

    // Whether statement s stands where a block may replace it.
    static bool statement_place(const std::vector<node>& ns, int s) {
        const int p = ns[s].parent;
        if (p < 0) return false;
        const node& q = ns[p];
        switch (q.kind) {
            case CXCursor_CompoundStmt:
                return true;
            case CXCursor_ForStmt:
            case CXCursor_WhileStmt:
                return q.kids.back() == s;
            case CXCursor_DoStmt:
                return q.kids[0] == s;
            case CXCursor_IfStmt:
                return (q.kids.size() == 2 || q.kids.size() == 3) &&
                       clang_isExpression(ns[q.kids[0]].kind) && q.kids[0] != s;
            default:
                return false;
        }
    }

    // Inlines every call of a waiting helper in level l; false when one cannot be.
    bool inline_in(level& l, int depth, std::vector<std::string>* stack,
                   std::vector<text_edit>* out, bool* any) {
        for (int i = 0; i < (int)l.nodes.size(); ++i) {
            const node& n = l.nodes[i];
            if (n.kind != CXCursor_CallExpr) continue;
            const CXCursor f = waiting_callee(n.c);
            if (clang_Cursor_isNull(f)) continue;
            if (n.macro_edge) return false;
            // The statement: `f(args);`, `x = f(args);` or `T x = f(args);`.
            int up = i;
            while (l.nodes[up].parent >= 0 && strip(l.nodes, l.nodes[up].parent) == i &&
                   l.nodes[l.nodes[up].parent].kind != CXCursor_CallExpr)
                up = l.nodes[up].parent;
            std::string target, declared, after;
            int stmt = -1;
            const int p = l.nodes[up].parent;
            if (statement_place(l.nodes, up)) {
                stmt = up;
            } else if (p >= 0 && l.nodes[p].kind == CXCursor_BinaryOperator &&
                       l.nodes[p].kids.size() == 2 && l.nodes[p].kids[1] == up &&
                       statement_place(l.nodes, p)) {
                const node& lhs = l.nodes[l.nodes[p].kids[0]];
                if (lhs.macro_edge || !simple_target(l, l.nodes[p].kids[0]) ||
                    text(lhs.end, n.begin).find_first_not_of(" \t\n=") != std::string::npos ||
                    std::count(text_.begin() + lhs.end, text_.begin() + n.begin, '=') != 1 ||
                    !arithmetic(clang_getCursorType(lhs.c)))
                    return false;
                target = renamed(l, lhs.begin, lhs.end);
                stmt = p;
            } else if (p >= 0 && l.nodes[p].kind == CXCursor_VarDecl && l.nodes[p].parent >= 0 &&
                       l.nodes[l.nodes[p].parent].kind == CXCursor_DeclStmt &&
                       l.nodes[l.nodes[p].parent].kids.size() == 1 &&
                       l.nodes[l.nodes[p].parent].parent >= 0 &&
                       l.nodes[l.nodes[l.nodes[p].parent].parent].kind == CXCursor_CompoundStmt) {
                const CXType t = clang_getCursorType(l.nodes[p].c);
                const std::string name = str(clang_getCursorSpelling(l.nodes[p].c));
                // A const local is assigned once here: the program never writes it after.
                const std::string type = unqualified(t);
                if (!arithmetic(t) || contains_word(type, "volatile") || name.empty()) return false;
                declared = type + " " + name + "; ";
                target = name;
                stmt = l.nodes[p].parent;
            } else if (p >= 0 && p == l.ret && !l.result.empty()) {
                // `return g(args);`: g's result through a temporary of its own type, then
                // converted as the return converts it.
                const CXType t = clang_getCursorResultType(f);
                if (!arithmetic(t)) return false;
                target = "__orvcu_r" + std::to_string(serial_++);
                declared =
                    str(clang_getTypeSpelling(clang_getCanonicalType(t))) + " " + target + "; ";
                after = l.target.empty()
                            ? "(void)" + target + ";"
                            : l.target + " = static_cast<" + l.result + ">(" + target + ");";
                l.ret_inlined = true;
                stmt = p;
            } else {
                return false;
            }
            unsigned end = 0;
            if (!statement_end(text_, l.nodes[stmt].end, &end) || text_[end - 1] != ';')
                return false;
            std::string body;
            if (!inline_call(l, i, f, target, depth, stack, &body)) return false;
            out->push_back({l.nodes[stmt].begin, end,
                            declared + "{ " + body + line_at(end - 1) + "}" + after});
            *any = true;
        }
        return true;
    }

    // An assignment's target that names only variables: x, x.m, x[i] with i a name or literal.
    bool simple_target(const level& l, int i) const {
        const node& n = l.nodes[i];
        switch (n.kind) {
            case CXCursor_DeclRefExpr:
            case CXCursor_IntegerLiteral:
                return true;
            case CXCursor_ParenExpr:
            case CXCursor_UnexposedExpr:
            case CXCursor_MemberRefExpr:
            case CXCursor_ArraySubscriptExpr:
                break;
            default:
                return false;
        }
        for (int k : n.kids)
            if (!simple_target(l, k)) return false;
        return !n.kids.empty();
    }

    // The body of helper f for the call l.nodes[call], with `target` given its result.
    bool inline_call(const level& l, int call, CXCursor f, const std::string& target, int depth,
                     std::vector<std::string>* stack, std::string* out) {
        const CXCursor c = l.nodes[call].c;
        const std::string key = decl_key(f);
        if (depth >= 4 || std::find(stack->begin(), stack->end(), key) != stack->end() ||
            clang_getCursorKind(f) != CXCursor_FunctionDecl || clang_Cursor_isVariadic(f) ||
            !clang_Cursor_isNull(clang_getSpecializedCursorTemplate(f)) ||
            !clang_equalCursors(clang_getCursorSemanticParent(f), kernel_parent_))
            return false;
        const CXSourceRange fr = clang_getCursorExtent(f);
        const unsigned fb = offset_of(clang_getRangeStart(fr)),
                       fe = offset_of(clang_getRangeEnd(fr));
        if (fe > kernel_begin_) return false;  // names it uses may come after the kernel
        pending_.insert(fb);
        const int nargs = clang_Cursor_getNumArguments(c);
        if (nargs < 0 || nargs != clang_Cursor_getNumArguments(f)) return false;
        const CXCursor body = kernel_compiler::body_of(f);
        if (clang_Cursor_isNull(body)) return false;
        level h;
        h.root = build(body, -1, &h.nodes);
        const node& root = h.nodes[h.root];
        const std::string btext = text(root.begin, root.end);
        // Only the directives the translation puts at the start of every body.
        std::istringstream lines(btext);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t k = line.find('#');
            if (k == std::string::npos) continue;
            const std::string d = line.substr(k);
            if (line.find_first_not_of(" \t") != k ||
                !(starts_with(d, "#define __CUDA_ARCH__ ") || starts_with(d, "#define clock() ") ||
                  (starts_with(d, "#line ") && d.find('"') == std::string::npos)))
                return false;
        }
        for (const char* w : {"assert", "__func__", "__FUNCTION__", "__PRETTY_FUNCTION__"})
            if (contains_word(btext, w)) return false;
        const CXType result = clang_getCursorResultType(f);
        const bool is_void = clang_getCanonicalType(result).kind == CXType_Void;
        if (!is_void && !arithmetic(result)) return false;
        int ret = -1;
        for (int i = 0; i < (int)h.nodes.size(); ++i) {
            const node& n = h.nodes[i];
            switch (n.kind) {
                case CXCursor_GotoStmt:
                case CXCursor_IndirectGotoStmt:
                case CXCursor_LabelStmt:
                case CXCursor_LambdaExpr:
                    return false;
                case CXCursor_ReturnStmt:
                    if (ret >= 0 || n.parent != h.root || root.kids.back() != i || n.macro_edge)
                        return false;
                    ret = i;
                    break;
                case CXCursor_VarDecl:
                    h.declared.insert(str(clang_getCursorSpelling(n.c)));
                    break;
                default:
                    break;
            }
        }
        if (!is_void && ret < 0) return false;
        if (!target.empty() && is_void) return false;
        for (const std::string& t : identifiers(target))
            if (h.declared.count(t) != 0) return false;

        // The parameters: each bound to a copy of its argument, or named by it.
        std::vector<CXCursor> params;
        clang_visitChildren(
            f,
            [](CXCursor k, CXCursor, CXClientData d) {
                if (clang_getCursorKind(k) == CXCursor_ParmDecl)
                    static_cast<std::vector<CXCursor>*>(d)->push_back(k);
                return CXChildVisit_Continue;
            },
            &params);
        if ((int)params.size() != nargs) return false;
        const unsigned cb = l.nodes[call].begin, ce = l.nodes[call].end;
        std::string bindings;
        std::map<std::string, std::string> as;  // a parameter's key: what the body names it
        int effects = 0;
        const std::string serial = std::to_string(serial_++);
        for (int k = 0; k < nargs; ++k) {
            const CXCursor parm = params[k];
            const std::string name = str(clang_getCursorSpelling(parm));
            const CXCursor arg = clang_Cursor_getArgument(c, (unsigned)k);
            const CXSourceRange ar = clang_getCursorExtent(arg);
            const unsigned ab = offset_of(clang_getRangeStart(ar)),
                           ae = offset_of(clang_getRangeEnd(ar));
            if (name.empty() || ab < cb || ae > ce || ae <= ab) return false;
            const std::string atext = renamed(l, ab, ae);
            if (has_effect(arg, atext)) ++effects;
            const CXType pt = clang_getCursorType(parm);
            const CXCursor bare = strip_cursor(arg);
            std::string direct;
            if (clang_getCursorKind(bare) == CXCursor_DeclRefExpr) {
                const CXCursorKind rk = clang_getCursorKind(clang_getCursorReferenced(bare));
                const CXSourceRange br = clang_getCursorExtent(bare);
                const std::string bt = renamed(l, offset_of(clang_getRangeStart(br)),
                                               offset_of(clang_getRangeEnd(br)));
                const bool by_ref = clang_getCanonicalType(pt).kind == CXType_LValueReference;
                const bool same_ref = by_ref && unqualified(clang_getPointeeType(pt)) ==
                                                    unqualified(clang_getCursorType(bare));
                const bool group = !by_ref && is_group(pt) &&
                                   unqualified(pt) == unqualified(clang_getCursorType(bare)) &&
                                   !param_written(h, parm);
                if ((rk == CXCursor_VarDecl || rk == CXCursor_ParmDecl) && (same_ref || group) &&
                    h.declared.count(bt) == 0 && identifiers(bt).size() == 1)
                    direct = bt;
            }
            if (!direct.empty()) {
                as[decl_key(parm)] = direct;
                continue;
            }
            const CXSourceRange pr = clang_getCursorExtent(parm);
            const unsigned pb = offset_of(clang_getRangeStart(pr)),
                           pe = offset_of(clang_getRangeEnd(pr));
            const unsigned name_at = offset_of(clang_getCursorLocation(parm));
            const std::string head = text(pb, name_at);
            if (name_at + name.size() != pe || text_.compare(name_at, name.size(), name) != 0 ||
                head.find_first_of("([#") != std::string::npos ||
                head.find("//") != std::string::npos || head.find("/*") != std::string::npos)
                return false;
            const std::string bound = "__orvcu_i" + serial + "_" + name;
            bindings += head + bound + " = (" + atext + "); ";
            as[decl_key(parm)] = bound;
        }
        if (effects > 1) return false;  // the order the call would evaluate them in is not known

        // Renames in the body: parameters, and the shared variables hoisted to the kernel.
        std::vector<text_edit> big;
        for (int i = 0; i < (int)h.nodes.size(); ++i) {
            const node& n = h.nodes[i];
            if (n.kind == CXCursor_DeclStmt) {
                const std::string t = text(n.begin, n.end);
                if (contains_word(t, "__shared__")) {
                    if (!hoist_shared(h, i, &big)) return false;
                } else if (contains_word(t, "static") || contains_word(t, "thread_local") ||
                           contains_word(t, "extern")) {
                    return false;
                }
                continue;
            }
            if (n.kind != CXCursor_DeclRefExpr) continue;
            const CXCursor r = clang_getCursorReferenced(n.c);
            const std::string name = str(clang_getCursorSpelling(n.c));
            const auto p = as.find(decl_key(r));
            const auto s = shared_names_.find(decl_key(r));
            if (p != as.end() || s != shared_names_.end()) {
                if (n.macro_edge || text_.compare(n.begin, name.size(), name) != 0 ||
                    n.end != n.begin + name.size())
                    return false;
                // The address of a parameter would outlive nothing here, but the pass would
                // have to follow it: refused.
                if (p != as.end() && n.parent >= 0 &&
                    h.nodes[n.parent].kind == CXCursor_UnaryOperator &&
                    text_[h.nodes[n.parent].begin] == '&')
                    return false;
                h.renames.push_back({n.begin, n.end, p != as.end() ? p->second : s->second});
                continue;
            }
            // A name from outside the helper that a local of the kernel would hide.
            const CXSourceRange rr = clang_getCursorExtent(r);
            const unsigned rb = offset_of(clang_getRangeStart(rr));
            const bool own = in_main_file(r) && rb >= fb && rb < fe;
            if (!own)
                for (const std::set<std::string>& scope : scopes_)
                    if (scope.count(name) != 0) return false;
        }
        std::sort(h.renames.begin(), h.renames.end(),
                  [](const text_edit& a, const text_edit& b) { return a.b < b.b; });

        h.ret = ret;
        h.target = target;
        if (!is_void) h.result = str(clang_getTypeSpelling(clang_getCanonicalType(result)));
        // Helpers the body calls in turn.
        stack->push_back(key);
        scopes_.push_back(h.declared);
        bool any = false;
        const bool ok = inline_in(h, depth + 1, stack, &big, &any);
        scopes_.pop_back();
        stack->pop_back();
        if (!ok) return false;

        // The return: the result given to the target (converted as the return converts it).
        if (ret >= 0 && !h.ret_inlined) {
            const node& r = h.nodes[ret];
            unsigned rend = 0;
            if (!statement_end(text_, r.end, &rend) || text_.compare(r.begin, 6, "return") != 0)
                return false;
            if (r.kids.empty()) {
                big.push_back({r.begin, rend, ""});
            } else {
                const node& e = h.nodes[r.kids[0]];
                big.push_back(
                    {r.begin, e.begin,
                     target.empty() ? "(void)(" : target + " = static_cast<" + h.result + ">("});
                big.push_back({e.end, rend, ");"});
            }
        }
        std::sort(big.begin(), big.end(), [](const text_edit& a, const text_edit& b) {
            return a.b != b.b ? a.b < b.b : a.e < b.e;
        });
        std::string inner;
        unsigned pos = root.begin + 1;
        for (const text_edit& ed : big) {
            if (ed.b < pos || ed.e > root.end) return false;
            inner += renamed(h, pos, ed.b) + ed.text;
            pos = ed.e;
        }
        inner += renamed(h, pos, root.end - 1);
        *out = bindings + line_at(root.begin + 1) + inner;
        return true;
    }

    // A __shared__ declaration of a helper: one variable of the kernel under a name of its own,
    // the same for every call; its place in the body keeps only its lines.
    bool hoist_shared(const level& h, int decl, std::vector<text_edit>* big) {
        const node& n = h.nodes[decl];
        // __shared__ is a macro: the declaration may start in its expansion.
        const bool plain_edges =
            !n.macro && (!n.macro_edge || starts_with(text(n.begin, n.end), "__shared__ "));
        if (n.kids.size() != 1 || h.nodes[n.kids[0]].kind != CXCursor_VarDecl || !plain_edges)
            return false;
        const CXCursor v = h.nodes[n.kids[0]].c;
        const std::string name = str(clang_getCursorSpelling(v));
        const unsigned name_at = offset_of(clang_getCursorLocation(v));
        std::string t = text(n.begin, n.end);
        if (name.empty() || t.find('=') != std::string::npos || t.find("//") != std::string::npos ||
            t.find("/*") != std::string::npos || text_.compare(name_at, name.size(), name) != 0)
            return false;
        // Its type and size may name only what the kernel sees too.
        bool outside = true;
        std::function<void(int)> check = [&](int i) {
            if (h.nodes[i].kind == CXCursor_DeclRefExpr) {
                const CXCursor r = clang_getCursorReferenced(h.nodes[i].c);
                const CXSourceRange rr = clang_getCursorExtent(r);
                const unsigned rb = offset_of(clang_getRangeStart(rr));
                if (in_main_file(r) && rb >= h.nodes[h.root].begin && rb < h.nodes[h.root].end)
                    outside = false;
            }
            for (int k : h.nodes[i].kids) check(k);
        };
        check(decl);
        if (!outside) return false;
        const std::string key = decl_key(v);
        const std::string hoisted = "__orvcu_sh" + std::to_string(name_at) + "_" + name;
        std::string d = text(n.begin, name_at) + hoisted + text(name_at + name.size(), n.end);
        std::replace(d.begin(), d.end(), '\n', ' ');
        shared_names_[key] = hoisted;
        hoisted_[hoisted] = d;
        big->push_back({n.begin, n.end, std::string(std::count(t.begin(), t.end(), '\n'), '\n')});
        return true;
    }

    // A group of cooperative_groups (a block, a tile): a handle, the same in every copy.
    static bool is_group(CXType t) { return starts_with(unqualified(t), "cooperative_groups::"); }
    // Whether the body may change parameter p (assigns it, steps it, takes its address).
    bool param_written(const level& h, CXCursor p) const {
        const std::string key = decl_key(p);
        for (int i = 0; i < (int)h.nodes.size(); ++i) {
            const node& n = h.nodes[i];
            if (n.kind != CXCursor_DeclRefExpr || decl_key(clang_getCursorReferenced(n.c)) != key)
                continue;
            int cur = i;
            while (h.nodes[cur].parent >= 0 &&
                   (h.nodes[h.nodes[cur].parent].kind == CXCursor_ParenExpr ||
                    h.nodes[h.nodes[cur].parent].kind == CXCursor_UnexposedExpr))
                cur = h.nodes[cur].parent;
            const int q = h.nodes[cur].parent;
            if (q < 0) continue;
            const CXCursorKind qk = h.nodes[q].kind;
            if (qk == CXCursor_UnaryOperator || qk == CXCursor_CompoundAssignOperator ||
                (qk == CXCursor_BinaryOperator && h.nodes[q].kids[0] == cur))
                return true;
        }
        return false;
    }
    // An argument that may change something: a call, an assignment or a step.
    static bool has_effect(CXCursor arg, std::string t) {
        for (const char* cmp : {"==", "!=", "<=", ">="})
            for (std::size_t at = t.find(cmp); at != std::string::npos; at = t.find(cmp))
                t.replace(at, 2, "  ");
        if (t.find('=') != std::string::npos || t.find("++") != std::string::npos ||
            t.find("--") != std::string::npos)
            return true;
        bool call = false;
        clang_visitChildren(
            arg,
            [](CXCursor k, CXCursor, CXClientData d) {
                if (clang_getCursorKind(k) == CXCursor_CallExpr) {
                    *static_cast<bool*>(d) = true;
                    return CXChildVisit_Break;
                }
                return CXChildVisit_Recurse;
            },
            &call);
        return call || clang_getCursorKind(arg) == CXCursor_CallExpr;
    }
    static std::set<std::string> identifiers(const std::string& t) {
        std::set<std::string> out;
        for (std::size_t i = 0; i < t.size();) {
            if (std::isalpha((unsigned char)t[i]) || t[i] == '_') {
                std::size_t j = i;
                while (j < t.size() && (std::isalnum((unsigned char)t[j]) || t[j] == '_')) ++j;
                out.insert(t.substr(i, j - i));
                i = j;
            } else {
                ++i;
            }
        }
        return out;
    }

    CXTranslationUnit tu_;
    const std::string& text_;
    unsigned kernel_begin_ = 0;
    CXCursor kernel_parent_ = clang_getNullCursor();
    std::map<std::string, int> waits_;
    std::vector<std::set<std::string>> scopes_;
    std::map<std::string, std::string> shared_names_;  // a helper's shared variable: its name
    std::map<std::string, std::string> hoisted_;       // the kernel's declarations of them
    std::set<unsigned> pending_, marked_;              // where the helpers inlined start
    int serial_ = 0;
};

// The kernel definitions of the main file, at namespace scope.
std::vector<CXCursor> main_kernels(CXTranslationUnit tu, const std::string& text) {
    std::vector<CXCursor> kernels;
    std::function<void(CXCursor)> walk = [&](CXCursor parent) {
        struct ctx {
            std::function<void(CXCursor)>* walk;
            const std::string* text;
            std::vector<CXCursor>* kernels;
        } c{&walk, &text, &kernels};
        clang_visitChildren(
            parent,
            [](CXCursor k, CXCursor, CXClientData d) {
                ctx& c = *static_cast<ctx*>(d);
                if (!clang_Location_isFromMainFile(clang_getCursorLocation(k)))
                    return CXChildVisit_Continue;
                const CXCursorKind kind = clang_getCursorKind(k);
                if (kind == CXCursor_Namespace || kind == CXCursor_LinkageSpec ||
                    kind == CXCursor_UnexposedDecl) {
                    (*c.walk)(k);
                } else if ((kind == CXCursor_FunctionDecl || kind == CXCursor_FunctionTemplate) &&
                           clang_isCursorDefinition(k)) {
                    const unsigned at = offset_of(clang_getCursorLocation(k));
                    if (at < c.text->size() && declared_global(*c.text, at))
                        c.kernels->push_back(k);
                }
                return CXChildVisit_Continue;
            },
            &c);
    };
    walk(clang_getTranslationUnitCursor(tu));
    return kernels;
}

// `text` with the edits made; false where two overlap or one runs past the end.
bool apply_edits(const std::string& text, std::vector<text_edit> edits, std::string* out) {
    std::stable_sort(edits.begin(), edits.end(), [](const text_edit& a, const text_edit& b) {
        return a.b != b.b ? a.b < b.b : a.e < b.e;
    });
    std::string r;
    unsigned pos = 0;
    for (const text_edit& ed : edits) {
        if (ed.b < pos || ed.e > text.size()) return false;
        r += text.substr(pos, ed.b - pos) + ed.text;
        pos = ed.e;
    }
    *out = r + text.substr(pos);
    return true;
}

// A parse of changed text; false if it fails or the file's own code has an error.
bool reparse_clean(CXTranslationUnit tu, const std::string& file, const std::string& t) {
    CXUnsavedFile unsaved{file.c_str(), t.c_str(), (unsigned long)t.size()};
    if (clang_reparseTranslationUnit(tu, 1, &unsaved, clang_defaultReparseOptions(tu)) != 0)
        return false;
    for (unsigned d = 0, n = clang_getNumDiagnostics(tu); d < n; ++d) {
        CXDiagnostic diag = clang_getDiagnostic(tu, d);
        const bool bad = clang_getDiagnosticSeverity(diag) >= CXDiagnostic_Error &&
                         clang_Location_isFromMainFile(clang_getDiagnosticLocation(diag));
        clang_disposeDiagnostic(diag);
        if (bad) return false;
    }
    return true;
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
        const std::string dfile = df != nullptr ? absolute_name(df) : "";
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
    {
        // Helpers that wait become part of the kernels that call them, and the file is parsed
        // again (as it was, if the changed text does not parse).
        std::vector<text_edit> edits;
        {
            helper_inliner inliner(tu, text);
            for (const CXCursor& k : main_kernels(tu, text)) inliner.kernel(k, &edits);
            if (!edits.empty()) inliner.mark_helpers(&edits);
        }
        std::string changed;
        if (!edits.empty() && apply_edits(text, edits, &changed)) {
            if (reparse_clean(tu, file, changed)) {
                text = changed;
            } else if (!reparse_clean(tu, file, text)) {
                result.remarks.push_back(file +
                                         ": remark: the block compiler could not parse this "
                                         "file again: its kernels run on fibers");
                clang_disposeTranslationUnit(tu);
                clang_disposeIndex(index);
                return result;
            }
        }
    }
    {
        // Loop and if bodies holding a barrier get braces (on one line: the line numbers stay),
        // the kernels' rewrites are made, and the file is parsed again.
        std::vector<CXCursor> barrier_kernels;
        for (const CXCursor& k : main_kernels(tu, text))
            if (has_barrier_call(k)) barrier_kernels.push_back(k);
        std::vector<text_edit> braces, edits;
        {
            unit pre{tu, text, library_dirs, {}, {}};
            for (const CXCursor& k : barrier_kernels) {
                std::vector<std::pair<unsigned, std::string>> b;
                brace_bodies(k, text, &b);
                for (const auto& ins : b) braces.push_back({ins.first, ins.first, ins.second});
                kernel_compiler(pre, k, 0).rewrites(&edits);
            }
        }
        // The rewrites only where none overlaps another (then none at all).
        std::vector<text_edit> all = braces;
        all.insert(all.end(), edits.begin(), edits.end());
        std::string changed;
        if (!apply_edits(text, all, &changed)) apply_edits(text, braces, &changed);
        if (!all.empty() && changed != text) {
            bool ok = reparse_clean(tu, file, changed);
            if (!ok && !edits.empty()) {
                // A rewrite the compiler does not take: the braces alone.
                apply_edits(text, braces, &changed);
                ok = reparse_clean(tu, file, changed);
            }
            if (!ok) {
                result.remarks.push_back(file +
                                         ": remark: the block compiler could not parse this "
                                         "file again: its kernels run on fibers");
                clang_disposeTranslationUnit(tu);
                clang_disposeIndex(index);
                return result;
            }
            text = changed;
        }
    }
    unit u{tu, text, library_dirs, {}, {}};
    const std::vector<CXCursor> kernels = main_kernels(tu, text);
    std::vector<std::pair<unsigned, std::string>> inserts;
    int serial = 0;
    for (const CXCursor& k : kernels) {
        // A kernel without barriers is taken silently where it can be, as one region (its
        // index a local, and no per-thread store where the region reads nothing else): the
        // plain thread loop runs it otherwise.
        const bool barrier_free = !has_barrier_call(k);
        if (barrier_free &&
            (clang_getCursorKind(k) == CXCursor_FunctionTemplate || clang_Cursor_isVariadic(k)))
            continue;
        CXString fname;
        unsigned line = 0;
        clang_getPresumedLocation(clang_getCursorLocation(k), &fname, &line, nullptr);
        const std::string file_name = str(fname);
        const std::string where = file_name + ":" + std::to_string(line) + ": remark: kernel '" +
                                  str(clang_getCursorSpelling(k)) + "' ";
        if (clang_Cursor_isVariadic(k)) {
            result.remarks.push_back(where + "runs on fibers: a variadic kernel");
            continue;
        }
        kernel_compiler kc(u, k, serial++);
        std::string code;
        refused why{"", 0};
        int regions = 0, arrays = 0;
        if (!kc.compile(&code, &why, &regions, &arrays) || (barrier_free && regions == 0)) {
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
        if (kc.is_template()) {
            // On the kernel's own lines: every line keeps its number.
            inserts.push_back({offset_of(clang_getRangeStart(clang_getCursorExtent(k))),
                               kc.template_declaration()});
            inserts.push_back({kc.body_begin() + 1, kc.template_use()});
        }
        result.remarks.push_back(where + "runs as region loops (" +
                                 (kc.has_lockstep() ? "its grid-stride loop in lockstep, " : "") +
                                 std::to_string(regions) + " regions, " + std::to_string(arrays) +
                                 " locals kept per thread)");
        for (const auto& r : kc.ranged())
            result.remarks.push_back(file_name + ":" + std::to_string(r.first) +
                                     ": remark: a region of '" + str(clang_getCursorSpelling(k)) +
                                     "' runs apart the x where '" + r.second + "' holds");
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
