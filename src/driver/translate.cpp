#include "translate.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <set>
#include <utility>

namespace orvcuda {
namespace driver {

namespace {

enum class tok { ident, number, literal, punct };

struct token {
    tok kind;
    std::size_t begin, end;  // byte offsets
    int line;
    int directive;  // index of the preprocessor directive it belongs to, -1 outside
    std::string_view text;
};

struct line_end {
    std::size_t offset;  // just past the newline
    bool clean;          // not inside a comment or literal, not a continuation
};

bool ident_start(char c) { return std::isalpha((unsigned char)c) || c == '_' || c == '$'; }
bool ident_char(char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '$'; }

// Splits a source into tokens, skipping comments; notes where each line ends and whether a
// directive could be placed after it.
class lexer {
  public:
    explicit lexer(std::string_view s) : s_(s) {}

    void run() {
        bool line_start = true;  // only blanks since the last newline
        bool continued = false;  // the current logical line goes on (a splice)
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                newline(i_, !continued);
                if (!continued) {
                    in_directive_ = false;
                    line_start = true;
                }
                continued = false;
                ++i_;
                continue;
            }
            if (c == '\\' && next_is_newline(i_ + 1)) {
                continued = true;
                ++i_;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
                continue;
            }
            if (c == '/' && at(i_ + 1) == '/') {
                // A line comment runs to a newline that no splice continues.
                while (i_ < s_.size() && s_[i_] != '\n') {
                    if (s_[i_] == '\\' && next_is_newline(i_ + 1)) {
                        i_ = skip_newline(i_ + 1);
                        newline(i_ - 1, false);
                        continue;
                    }
                    ++i_;
                }
                continue;
            }
            if (c == '/' && at(i_ + 1) == '*') {
                i_ += 2;
                while (i_ < s_.size() && !(s_[i_] == '*' && at(i_ + 1) == '/')) {
                    if (s_[i_] == '\n') newline(i_, false);
                    ++i_;
                }
                i_ = std::min(s_.size(), i_ + 2);
                continue;
            }
            continued = false;
            if (c == '#' && line_start) {
                in_directive_ = true;
                ++directives_;
                push(tok::punct, i_, i_ + 1);
                ++i_;
                line_start = false;
                directive_keyword();
                continue;
            }
            line_start = false;
            lex_token();
        }
        ends_.push_back({s_.size(), false});
    }

    std::vector<token> tokens;
    const std::vector<line_end>& ends() const { return ends_; }
    std::vector<include_directive> includes;

  private:
    char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
    bool next_is_newline(std::size_t k) const {
        return at(k) == '\n' || (at(k) == '\r' && at(k + 1) == '\n');
    }
    std::size_t skip_newline(std::size_t k) const { return at(k) == '\r' ? k + 2 : k + 1; }
    // The newline at offset nl ends a line; a directive may follow it only when it is clean.
    void newline(std::size_t nl, bool clean) {
        ends_.push_back({nl + 1, clean});
        ++line_;
    }
    void push(tok kind, std::size_t b, std::size_t e) {
        tokens.push_back(
            {kind, b, e, line_, in_directive_ ? directives_ - 1 : -1, s_.substr(b, e - b)});
    }

    // After '#': the keyword, and for #include the header name (which is not a token).
    void directive_keyword() {
        while (at(i_) == ' ' || at(i_) == '\t') ++i_;
        if (!ident_start(at(i_))) return;
        const std::size_t b = i_;
        while (ident_char(at(i_))) ++i_;
        push(tok::ident, b, i_);
        const std::string_view kw = s_.substr(b, i_ - b);
        if (kw != "include" && kw != "include_next" && kw != "import") return;
        while (at(i_) == ' ' || at(i_) == '\t') ++i_;
        const char open = at(i_);
        if (open != '"' && open != '<') return;
        const char close = open == '"' ? '"' : '>';
        const std::size_t nb = i_ + 1;
        std::size_t k = nb;
        while (k < s_.size() && s_[k] != close && s_[k] != '\n') ++k;
        if (at(k) != close) return;
        push(tok::literal, i_, k + 1);
        includes.push_back({std::string(s_.substr(nb, k - nb)), open == '<', line_});
        i_ = k + 1;
    }

    void lex_token() {
        const std::size_t b = i_;
        const char c = s_[i_];
        if (ident_start(c)) {
            while (ident_char(at(i_))) ++i_;
            // An encoding prefix or raw-string marker glued to a literal.
            const std::string_view word = s_.substr(b, i_ - b);
            if (at(i_) == '"' || at(i_) == '\'') {
                const bool raw = !word.empty() && word.back() == 'R' && at(i_) == '"';
                static const std::set<std::string_view> prefixes = {"u8",  "u",  "U",  "L", "R",
                                                                    "u8R", "uR", "UR", "LR"};
                if (prefixes.count(word)) {
                    if (raw)
                        raw_string();
                    else
                        quoted(at(i_));
                    push(tok::literal, b, i_);
                    return;
                }
            }
            push(tok::ident, b, i_);
            return;
        }
        if (std::isdigit((unsigned char)c) ||
            (c == '.' && std::isdigit((unsigned char)at(i_ + 1)))) {
            // A pp-number: digits, letters, digit separators, and signs after an exponent.
            ++i_;
            for (;;) {
                const char d = at(i_);
                if ((d == '+' || d == '-') && (std::tolower((unsigned char)s_[i_ - 1]) == 'e' ||
                                               std::tolower((unsigned char)s_[i_ - 1]) == 'p')) {
                    ++i_;
                } else if (ident_char(d) || d == '.') {
                    ++i_;
                } else if (d == '\'' && ident_char(at(i_ + 1))) {
                    i_ += 2;
                } else {
                    break;
                }
            }
            push(tok::number, b, i_);
            return;
        }
        if (c == '"' || c == '\'') {
            quoted(c);
            push(tok::literal, b, i_);
            return;
        }
        if ((c == ':' && at(i_ + 1) == ':') || (c == '-' && at(i_ + 1) == '>')) {
            i_ += 2;
            push(tok::punct, b, i_);
            return;
        }
        ++i_;
        push(tok::punct, b, i_);
    }

    void quoted(char q) {
        ++i_;
        while (i_ < s_.size() && s_[i_] != q && s_[i_] != '\n') {
            if (s_[i_] == '\\') ++i_;
            ++i_;
        }
        if (at(i_) == q) ++i_;
    }

    void raw_string() {
        // R"delim( ... )delim"
        std::size_t k = i_ + 1;
        while (k < s_.size() && s_[k] != '(' && k - i_ < 18) ++k;
        const std::string close = ")" + std::string(s_.substr(i_ + 1, k - i_ - 1)) + "\"";
        const std::size_t e = s_.find(close, k);
        const std::size_t stop = e == std::string_view::npos ? s_.size() : e + close.size();
        for (std::size_t m = i_; m < stop; ++m)
            if (s_[m] == '\n') newline(m, false);
        i_ = stop;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int line_ = 1;
    bool in_directive_ = false;
    int directives_ = 0;
    std::vector<line_end> ends_;
};

const std::set<std::string_view>& keywords() {
    static const std::set<std::string_view> k = {
        "return", "else",     "do",     "case",    "throw", "co_return", "co_await", "co_yield",
        "new",    "delete",   "sizeof", "typedef", "using", "goto",      "if",       "while",
        "for",    "switch",   "int",    "void",    "char",  "float",     "double",   "auto",
        "const",  "unsigned", "signed", "long",    "short", "bool",      "volatile", "static",
        "extern", "inline",   "struct", "class",   "union", "enum",      "namespace"};
    return k;
}

// Scopes: namespace-like (namespaces, linkage blocks), class, function body, initializer or
// block inside a function.
enum class scope { ns, cls, fn, inner };

struct scope_entry {
    scope kind;
    bool device_only;
    int open_line;
    bool directive;  // opened inside a directive: not a place for injected directives
};

struct edit {
    std::size_t begin, end;
    std::string text;
};

class translator {
  public:
    translator(std::string_view src, const std::string& file) : src_(src), file_(file), lx_(src) {}

    translation run() {
        lx_.run();
        toks_ = &lx_.tokens;
        walk();
        translation t;
        t.includes = lx_.includes;
        t.errors = errors_;
        if (!errors_.empty()) return t;
        t.changed = !edits_.empty();
        std::stable_sort(edits_.begin(), edits_.end(), [](const edit& a, const edit& b) {
            return a.begin < b.begin || (a.begin == b.begin && a.end < b.end);
        });
        std::size_t at = 0;
        t.text.reserve(src_.size() + 256 * edits_.size());
        for (const edit& e : edits_) {
            if (e.begin < at) continue;  // overlapping: the first edit wins
            t.text.append(src_.substr(at, e.begin - at));
            t.text.append(e.text);
            at = e.end;
        }
        t.text.append(src_.substr(at));
        return t;
    }

  private:
    const token& tk(std::size_t i) const { return (*toks_)[i]; }
    std::size_t ntok() const { return toks_->size(); }
    bool is(std::size_t i, std::string_view text) const { return i < ntok() && tk(i).text == text; }
    bool adjacent(std::size_t a, std::size_t b) const { return tk(a).end == tk(b).begin; }
    bool same_context(std::size_t a, std::size_t b) const {
        return tk(a).directive == tk(b).directive;
    }
    void error(int line, const std::string& what) {
        errors_.push_back(file_ + ":" + std::to_string(line) + ": error: " + what);
    }

    // -- The walk over the tokens: scopes, directives, and the constructs to rewrite --
    struct state {
        std::vector<scope_entry> scopes;
        std::size_t statement = 0;  // first token of the current declaration at ns/class scope
    };
    struct conditional {
        state at_if;
        bool first_done = false;
        state after_first;
    };

    bool at_declaration_scope() const {
        return st_.scopes.empty() || st_.scopes.back().kind == scope::ns ||
               st_.scopes.back().kind == scope::cls;
    }
    bool at_namespace_scope() const {
        for (const scope_entry& e : st_.scopes)
            if (e.kind != scope::ns) return false;
        return true;
    }

    void walk() {
        for (std::size_t i = 0; i < ntok(); ++i) {
            const token& t = tk(i);
            if (t.directive >= 0 && t.text == "#" &&
                (i == 0 || tk(i - 1).directive != t.directive)) {
                directive(i);
            }
            if (t.text == "<" && is_launch_open(i)) {
                i = launch(i);
                continue;
            }
            if (t.text == "extern") {
                const std::size_t next = extern_shared(i);
                if (next != i) {
                    i = next;
                    continue;
                }
            }
            if (t.directive >= 0) continue;  // scopes are the code's, not the macros'
            if (t.text == "{") {
                open_brace(i);
            } else if (t.text == "}") {
                close_brace(i);
            } else if (t.text == ";" && at_declaration_scope()) {
                st_.statement = i + 1;
            }
        }
    }

    // #if / #else / #endif: each branch starts from the scopes at #if, and the code after
    // #endif goes on from the first branch (the branches of a well-formed source agree).
    void directive(std::size_t i) {
        if (i + 1 >= ntok() || tk(i + 1).directive != tk(i).directive) return;
        const std::string_view kw = tk(i + 1).text;
        if (kw == "if" || kw == "ifdef" || kw == "ifndef") {
            conds_.push_back({st_, false, {}});
        } else if ((kw == "elif" || kw == "else") && !conds_.empty()) {
            conditional& c = conds_.back();
            if (!c.first_done) c.after_first = st_, c.first_done = true;
            st_ = c.at_if;
        } else if (kw == "endif" && !conds_.empty()) {
            conditional& c = conds_.back();
            if (c.first_done) st_ = c.after_first;
            conds_.pop_back();
        } else if (kw == "define") {
            learn_macro(i + 2);
        } else if (kw == "pragma" && is(i + 2, "unroll") &&
                   tk(i + 2).directive == tk(i).directive) {
            drop_unroll(i);
        }
    }

    // `#pragma unroll [n]` is only a hint, which the host compiler would warn of as unknown:
    // the line stays, empty.
    void drop_unroll(std::size_t i) {
        std::size_t last = i + 2;
        while (last + 1 < ntok() && tk(last + 1).directive == tk(i).directive) ++last;
        if (tk(last).line != tk(i).line) return;
        edits_.push_back({tk(i).begin, tk(last).end, ""});
    }

    // #define NAME __host__ __device__ (or __device__ int, ...): NAME marks functions as the
    // qualifiers in it do.
    void learn_macro(std::size_t i) {
        if (i >= ntok() || tk(i).kind != tok::ident) return;
        const int d = tk(i).directive;
        if (i + 1 < ntok() && tk(i + 1).directive == d && tk(i + 1).text == "(" &&
            adjacent(i, i + 1))
            return;  // function-like
        unsigned quals = 0;
        for (std::size_t k = i + 1; k < ntok() && tk(k).directive == d; ++k)
            quals |= qualifiers(tk(k).text);
        if (quals != 0) macros_[std::string(tk(i).text)] = quals;
    }

    static constexpr unsigned q_host = 1, q_device = 2, q_global = 4;
    unsigned qualifiers(std::string_view w) const {
        if (w == "__host__") return q_host;
        if (w == "__device__") return q_device;
        if (w == "__global__") return q_global;
        const auto it = macros_.find(std::string(w));
        return it == macros_.end() ? 0 : it->second;
    }

    void open_brace(std::size_t i) {
        scope_entry e{scope::inner, false, tk(i).line, tk(i).directive >= 0};
        if (at_declaration_scope()) {
            e.kind = classify(i);
            if (e.kind == scope::fn) {
                unsigned q = 0;
                for (std::size_t k = st_.statement; k < i; ++k)
                    if (tk(k).directive < 0) q |= qualifiers(tk(k).text);
                e.device_only = (q & (q_device | q_global)) != 0 && (q & q_host) == 0;
            }
        }
        st_.scopes.push_back(e);
        if (e.kind != scope::inner) st_.statement = i + 1;
    }

    void close_brace(std::size_t i) {
        if (st_.scopes.empty()) return;
        const scope_entry e = st_.scopes.back();
        st_.scopes.pop_back();
        if (e.device_only && !e.directive) arch_region(e.open_line, tk(i).line);
        if (e.kind != scope::inner && at_declaration_scope()) st_.statement = i + 1;
    }

    // What a '{' at namespace or class scope opens.
    scope classify(std::size_t i) const {
        std::size_t prev = i;
        while (prev > st_.statement && tk(prev - 1).directive >= 0) --prev;
        if (prev == st_.statement) return scope::inner;
        const std::string_view p = tk(prev - 1).text;
        bool has_paren = false, arrow_after_paren = false;
        for (std::size_t k = st_.statement; k < i; ++k) {
            if (tk(k).directive >= 0) continue;
            if (tk(k).text == "(") has_paren = true, arrow_after_paren = false;
            if (tk(k).text == "->" && has_paren) arrow_after_paren = true;
        }
        static const std::set<std::string_view> after_declarator = {
            ")", "const", "noexcept", "override", "final", "mutable", "volatile", "&", "try"};
        if (has_paren && (after_declarator.count(p) || arrow_after_paren || p == "}"))
            return scope::fn;
        bool template_args = false;
        int angle = 0;
        for (std::size_t k = st_.statement; k < i; ++k) {
            if (tk(k).directive >= 0) continue;
            const std::string_view w = tk(k).text;
            if (w == "template" && is(k + 1, "<")) template_args = true;
            if (template_args) {
                if (w == "<") ++angle;
                if (w == ">" && --angle == 0) template_args = false;
                continue;
            }
            if (w == "=" || w == "(") break;
            if (w == "namespace") return scope::ns;
            if (w == "struct" || w == "class" || w == "union" || w == "enum") return scope::cls;
        }
        if (p == "namespace" ||
            (tk(prev - 1).kind == tok::literal && prev - 1 > 0 && tk(prev - 2).text == "extern"))
            return scope::ns;
        return scope::inner;
    }

    // __CUDA_ARCH__ from the line after the body's '{' to the line of its '}', and clock() as
    // the device's clock there, not the C library's processor time.
    void arch_region(int open_line, int close_line) {
        if (close_line <= open_line) return;
        const auto& ends = lx_.ends();
        int a = open_line;
        while (a < close_line && !ends[a - 1].clean) ++a;
        int b = close_line;
        while (b <= (int)ends.size() && !ends[b - 1].clean) ++b;
        if (a >= close_line || b > (int)ends.size()) return;
        edits_.push_back({ends[a - 1].offset, ends[a - 1].offset,
                          "#define __CUDA_ARCH__ ORVCU_CPU_CUDA_ARCH\n"
                          "#define clock() ::orvcuda::cpurt::detail::device_clock()\n#line " +
                              std::to_string(a + 1) + "\n"});
        edits_.push_back(
            {ends[b - 1].offset, ends[b - 1].offset,
             "#undef __CUDA_ARCH__\n#undef clock\n#line " + std::to_string(b + 1) + "\n"});
    }

    // -- Launches --
    bool is_launch_open(std::size_t i) const {
        if (!is(i + 1, "<") || !is(i + 2, "<") || !adjacent(i, i + 1) || !adjacent(i + 1, i + 2))
            return false;
        if (i > 0 && tk(i - 1).text == "<" && adjacent(i - 1, i)) return false;
        if (i > 0 && tk(i - 1).text == "operator") return false;
        return true;
    }

    // The first token of the kernel expression that ends just before token `end`.
    std::size_t kernel_begin(std::size_t end) const {
        std::size_t k = end;
        const int d = tk(end).directive;
        auto before = [&](std::size_t j) { return j > 0 && tk(j - 1).directive == d; };
        bool need_primary = true;
        while (before(k)) {
            const token& p = tk(k - 1);
            if (p.text == ")" || p.text == "]") {
                const std::size_t open = match_back(k - 1, p.text == ")" ? "(" : "[", p.text);
                if (open == npos) return npos;
                k = open;
                need_primary = false;
                // A parenthesised expression, or the call/subscript of what comes before.
                if (!before(k) || !(tk(k - 1).kind == tok::ident || tk(k - 1).text == ")" ||
                                    tk(k - 1).text == "]" || tk(k - 1).text == ">")) {
                    break;
                }
                continue;
            }
            if (p.text == ">" && !need_primary) break;
            if (p.text == ">") {
                const std::size_t open = match_back(k - 1, "<", ">");
                if (open == npos || !before(open) || tk(open - 1).kind != tok::ident) return npos;
                k = open;
                continue;
            }
            if (p.kind == tok::ident) {
                if (keywords().count(p.text) && p.text != "template") break;
                --k;
                need_primary = false;
                if (before(k) && tk(k - 1).text == "template") --k;
                if (before(k) && tk(k - 1).text == "::") {
                    --k;
                    need_primary = true;
                    if (!before(k) || !(tk(k - 1).kind == tok::ident || tk(k - 1).text == ">")) {
                        need_primary = false;  // a leading ::
                        break;
                    }
                    continue;
                }
                if (before(k) && (tk(k - 1).text == "." || tk(k - 1).text == "->")) {
                    --k;
                    need_primary = true;
                    continue;
                }
                break;
            }
            break;
        }
        if (k == end || need_primary) return npos;
        return k;
    }

    static constexpr std::size_t npos = (std::size_t)-1;
    std::size_t match_back(std::size_t close, std::string_view open_text,
                           std::string_view close_text) const {
        int depth = 0;
        for (std::size_t j = close + 1; j-- > 0;) {
            if (tk(j).directive != tk(close).directive) return npos;
            if (tk(j).text == close_text) ++depth;
            if (tk(j).text == open_text && --depth == 0) return j;
            if (tk(j).text == ";" || tk(j).text == "{" || tk(j).text == "}") return npos;
        }
        return npos;
    }
    std::size_t match_forward(std::size_t open) const {
        const std::string_view o = tk(open).text;
        const std::string_view c = o == "(" ? ")" : o == "[" ? "]" : "}";
        int depth = 0;
        for (std::size_t j = open; j < ntok() && same_context(j, open); ++j) {
            if (tk(j).text == o) ++depth;
            if (tk(j).text == c && --depth == 0) return j;
        }
        return npos;
    }

    // Text of tokens [a, b) on one line, single-spaced.
    std::string joined(std::size_t a, std::size_t b) const {
        std::string s;
        for (std::size_t k = a; k < b; ++k) {
            if (k > a) s += ' ';
            s.append(tk(k).text);
        }
        return s;
    }
    // The newlines between two offsets, as the context needs them (spliced in a directive).
    std::string newlines(std::size_t from, std::size_t to, bool directive) const {
        std::string s;
        for (std::size_t k = from; k < to; ++k)
            if (src_[k] == '\n') s += directive ? " \\\n" : "\n";
        return s;
    }

    std::size_t launch(std::size_t lt) {
        const int line = tk(lt).line;
        const bool dir = tk(lt).directive >= 0;
        const std::size_t kb = kernel_begin(lt);
        if (kb == npos) {
            error(line, "cannot tell which kernel this <<< >>> launch starts");
            return lt + 2;
        }
        // The configuration runs to the first >>> outside brackets.
        std::size_t gt = npos;
        int depth = 0;
        for (std::size_t j = lt + 3; j < ntok() && same_context(j, lt); ++j) {
            const std::string_view w = tk(j).text;
            if (w == "(" || w == "[" || w == "{") ++depth;
            if (w == ")" || w == "]" || w == "}") --depth;
            if (depth < 0 || w == ";") break;
            if (depth == 0 && w == ">" && is(j + 1, ">") && is(j + 2, ">") && adjacent(j, j + 1) &&
                adjacent(j + 1, j + 2)) {
                gt = j;
                break;
            }
        }
        if (gt == npos) {
            error(line, "this <<< launch has no matching >>>");
            return lt + 2;
        }
        if (gt == lt + 3) {
            error(line, "a <<< >>> launch needs a grid and a block");
            return gt + 2;
        }
        const std::size_t open = gt + 3;
        if (!is(open, "(") || !same_context(open, lt)) {
            error(tk(gt).line, "a <<< >>> launch must be followed by its argument list");
            return gt + 2;
        }
        const std::size_t close = match_forward(open);
        if (close == npos) {
            error(tk(open).line, "the argument list of this launch is not closed");
            return gt + 2;
        }
        const std::string kernel = joined(kb, lt);
        edits_.push_back(
            {tk(kb).begin, tk(lt + 2).end,
             "::orvcuda::cpurt::detail::launch_at(" + newlines(tk(kb).begin, tk(lt + 2).end, dir)});
        edits_.push_back({tk(gt).begin, tk(gt + 2).end, ")(ORVCU_KERNEL_REF(" + kernel + "))"});
        literal_zeros(open, close);
        return gt + 2;  // the arguments are walked as code (lambdas, nested scopes)
    }

    // Arguments that are a literal 0 or NULL: marked, so that they still become null pointers.
    void literal_zeros(std::size_t open, std::size_t close) {
        int depth = 0;
        for (std::size_t j = open + 1; j < close; ++j) {
            const std::string_view w = tk(j).text;
            if (w == "(" || w == "[" || w == "{") ++depth;
            if (w == ")" || w == "]" || w == "}") --depth;
            if (depth == 0 && (w == "<" || w == ">")) return;  // template arguments: unsplit
        }
        std::size_t first = open + 1;
        depth = 0;
        for (std::size_t j = open + 1; j <= close; ++j) {
            const std::string_view w = tk(j).text;
            if (j < close && (w == "(" || w == "[" || w == "{")) ++depth;
            if (j < close && (w == ")" || w == "]" || w == "}")) --depth;
            if (j == close || (depth == 0 && w == ",")) {
                if (j == first + 1 && is_literal_zero(tk(first).text))
                    edits_.push_back({tk(first).begin, tk(first).end,
                                      "::orvcuda::cpurt::detail::literal_zero{}"});
                first = j + 1;
            }
        }
    }
    static bool is_literal_zero(std::string_view w) {
        if (w == "NULL") return true;
        if (w.empty() || w[0] != '0') return false;
        std::size_t k = 1;
        if (k < w.size() && (w[k] == 'x' || w[k] == 'X' || w[k] == 'b' || w[k] == 'B')) ++k;
        while (k < w.size() && (w[k] == '0' || w[k] == '\'')) ++k;
        for (; k < w.size(); ++k)
            if (std::string_view("uUlL").find(w[k]) == std::string_view::npos) return false;
        return true;
    }

    // -- extern __shared__ arrays --
    // Returns the token to go on from: i itself when this extern is not one.
    std::size_t extern_shared(std::size_t ext) {
        std::size_t semi = npos;
        bool shared = false;
        for (std::size_t j = ext + 1; j < ntok() && same_context(j, ext); ++j) {
            const std::string_view w = tk(j).text;
            if (w == ";") {
                semi = j;
                break;
            }
            if (w == "{" || w == "}") break;
            if (w == "__shared__") shared = true;
            if (tk(j).kind == tok::literal && j == ext + 1) return ext;  // extern "C"
        }
        if (!shared) return ext;
        const int line = tk(ext).line;
        if (semi == npos) {
            error(line, "extern __shared__ declaration without its ';'");
            return ext;
        }
        // Specifiers and the type; alignment requests are met anyway (the buffer is aligned
        // for every type).
        std::vector<std::size_t> type;
        for (std::size_t j = ext + 1; j < semi; ++j) {
            const std::string_view w = tk(j).text;
            if (w == "__shared__") continue;
            if (is_align_spec(j) && is(j + 1, "(")) {
                j = match_forward(j + 1);
                if (j == npos) break;
                continue;
            }
            type.push_back(j);
        }
        const std::size_t n = type.size();
        if (n < 4 || tk(type[n - 1]).text != "]" || tk(type[n - 2]).text != "[" ||
            tk(type[n - 3]).kind != tok::ident) {
            error(line,
                  "extern __shared__ must declare one array of unknown size, as in "
                  "'extern __shared__ float name[];'");
            return semi;
        }
        for (std::size_t k = 0; k + 3 < n; ++k)
            if (tk(type[k]).text == "," || tk(type[k]).text == "[") {
                error(line,
                      "extern __shared__ must declare one array of unknown size, as in "
                      "'extern __shared__ float name[];'");
                return semi;
            }
        std::string t;
        for (std::size_t k = 0; k + 3 < n; ++k) {
            if (tk(type[k]).text == "static") continue;
            if (!t.empty()) t += ' ';
            t.append(tk(type[k]).text);
        }
        const std::string name(tk(type[n - 3]).text);
        const bool dir = tk(ext).directive >= 0;
        std::string text;
        if (at_namespace_scope() && tk(ext).directive < 0)
            text = "[[maybe_unused]] static ::orvcuda::cpurt::detail::dynamic_shared_array<" + t +
                   "> " + name + ";";
        else
            text = t + "* const " + name + " = static_cast<" + t +
                   "*>(::orvcuda::cpurt::detail::dynamic_shared_bytes());";
        edits_.push_back(
            {tk(ext).begin, tk(semi).end, text + newlines(tk(ext).begin, tk(semi).end, dir)});
        if (at_declaration_scope() && tk(ext).directive < 0) st_.statement = semi + 1;
        return semi;
    }
    bool is_align_spec(std::size_t j) const {
        const std::string_view w = tk(j).text;
        return w == "__align__" || w == "alignas" || w == "__attribute__" || w == "__declspec";
    }

    std::string_view src_;
    std::string file_;
    lexer lx_;
    const std::vector<token>* toks_ = nullptr;
    state st_;
    std::vector<conditional> conds_;
    std::map<std::string, unsigned> macros_;
    std::vector<edit> edits_;
    std::vector<std::string> errors_;
};

}  // namespace

translation translate(std::string_view source, const std::string& file_name) {
    return translator(source, file_name).run();
}

bool may_need_translation(std::string_view s) {
    return s.find("<<<") != std::string_view::npos ||
           s.find("__shared__") != std::string_view::npos ||
           s.find("__global__") != std::string_view::npos ||
           s.find("__device__") != std::string_view::npos;
}

}  // namespace driver
}  // namespace orvcuda
