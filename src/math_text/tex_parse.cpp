/*
 * Turns TeX math source into a tree of Node lists. parse checks the size, tokenizes, expands
 * macros only when some command needs it, pairs brackets and hands the tokens to a Parser. The
 * Parser is recursive descent over one shared cursor pos_: rows splits cells and rows, list
 * gathers atoms until a stop token and records which one in stop_, atom attaches scripts and
 * primes to a nucleus, and nucleus and command build each construct, re-entering list or rows for
 * nested content. Callers read stop_ right after list or rows returns to decide whether the
 * terminator is theirs to consume. Depth and node counters bound nesting and size, and dump
 * renders a tree as indented text.
 */
#include "math_text/tex_parse.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "math_text/tex_macros.hpp"
#include "util/utf8.hpp"

namespace TexSyntax {
namespace {

using namespace std::string_view_literals;

// Where a list ends; the stop token is left for the caller.
enum class Stop { End, Close, Amp, Newline, Right, EndEnv, Partner };

// A node of the given kind, with class Ord unless another is passed; every other field keeps
// Node's defaults.
Node make(Node::Kind kind, Cls cls = Cls::Ord) {
    Node n;
    n.kind = kind;
    n.cls = cls;
    return n;
}

// A Skip-class Space node whose amount is its width in em, negative for a backspace such as \! at
// -3/18 em.
Node space(double em) {
    Node n = make(Node::Kind::Space, Cls::Skip);
    n.amount = em;
    return n;
}

// A TeX length such as "1em", "-2pt" or "0.5cm" in em of a 10 pt font;
// the width of an \hspace.
double length_in_em(const std::u32string& text) {
    // Spaces are removed first so "2 pt" reads like "2pt"; strtod then takes the number and leaves
    // end at the unit, e.g. "-1.5cm" gives -1.5 with end pointing at "cm".
    std::string s = Util::Utf8::from_u32(text);
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    // Text with no leading number, or an infinite or NaN value, is rejected before any unit is
    // looked at.
    if (end == s.c_str() || !std::isfinite(value)) throw Error("bad length for \\hspace");
    static const std::pair<std::string_view, double> units[] = {
        {"em", 1.0}, {"ex", 0.43},   {"mu", 1.0 / 18}, {"pt", 0.1},   {"bp", 0.1004},
        {"pc", 1.2}, {"mm", 0.2845}, {"cm", 2.845},    {"in", 7.227},
    };
    // The unit must be the whole rest of the text: "2pt" gives 2 × 0.1 = 0.2 em, while "2" or
    // "2ptx" throws. The result is clamped to ±100 em.
    for (const auto& [unit, em] : units)
        if (std::string_view(end) == unit) return std::clamp(value * em, -100.0, 100.0);
    throw Error("bad length for \\hspace");
}

// Lower-case Greek, with the variant forms ϵ ϑ ϰ ϕ ϱ ϖ.
bool is_lower_greek(char32_t c) {
    return (c >= U'α' && c <= U'ω') || c == U'ϵ' || c == U'ϑ' || c == U'ϰ' || c == U'ϕ' || c == U'ϱ' || c == U'ϖ';
}

// The width in em of a spacing command.
std::optional<double> space_width(std::string_view name) {
    struct Space {
        std::string_view name;
        double em;
    };
    // Widths follow the mu scale of 18 to the em: \, is 3/18, \: and \> are 4/18, \; is 5/18 and
    // \! is minus 3/18; a control space is a third of an em.
    static constexpr Space widths[] = {
        {",", 3.0 / 18},          {"thinspace", 3.0 / 18}, {":", 4.0 / 18},
        {">", 4.0 / 18},          {"medspace", 4.0 / 18},  {";", 5.0 / 18},
        {"thickspace", 5.0 / 18}, {"!", -3.0 / 18},        {"negthinspace", -3.0 / 18},
        {" ", 1.0 / 3},           {"enspace", 0.5},        {"quad", 1.0},
        {"qquad", 2.0},
    };
    for (const Space& s : widths)
        if (s.name == name) return s.em;
    return std::nullopt;
}

// An accent command's mark code point, and whether it stretches over its whole argument (the wide
// and arrow forms) rather than sitting over one character.
struct AccentInfo {
    char32_t mark;
    bool wide;
};

// Built once on first call and shared; wide variants share a mark with their narrow form, e.g.
// \hat and \widehat differ only in the wide flag.
const std::unordered_map<std::string, AccentInfo>& accents() {
    static const std::unordered_map<std::string, AccentInfo> m = {
        {"hat", {0x0302, false}},          {"widehat", {0x0302, true}},
        {"check", {0x030C, false}},        {"tilde", {0x0303, false}},
        {"widetilde", {0x0303, true}},     {"bar", {0x0304, false}},
        {"vec", {0x20D7, false}},          {"overrightarrow", {0x20D7, true}},
        {"dot", {0x0307, false}},          {"ddot", {0x0308, false}},
        {"breve", {0x0306, false}},        {"acute", {0x0301, false}},
        {"grave", {0x0300, false}},        {"mathring", {0x030A, false}},
        {"overleftarrow", {0x20D6, true}}, {"overleftrightarrow", {0x20E1, true}},
    };
    return m;
}

// Maps font commands to the alphabet set while their argument is parsed; synonyms share an entry,
// e.g. \mathscr and \mathcal, \bm and \boldsymbol.
const std::unordered_map<std::string, Alphabet>& alphabets() {
    static const std::unordered_map<std::string, Alphabet> m = {
        {"mathrm", Alphabet::Roman},         {"mathup", Alphabet::Roman},      {"mathit", Alphabet::Italic},
        {"mathnormal", Alphabet::Normal},    {"mathbf", Alphabet::Bold},       {"boldsymbol", Alphabet::BoldItalic},
        {"bm", Alphabet::BoldItalic},        {"mathbb", Alphabet::Blackboard}, {"mathcal", Alphabet::Calligraphic},
        {"mathscr", Alphabet::Calligraphic}, {"mathfrak", Alphabet::Fraktur},  {"mathsf", Alphabet::SansSerif},
        {"mathtt", Alphabet::Monospace},
    };
    return m;
}

// Environments: grid kind and fences.
struct EnvInfo {
    GridKind kind;
    char32_t left, right;
};

// Each known environment's grid kind with its left and right fence, '.' meaning none: cases has
// only a left brace, and the starred and unstarred align and gather forms behave alike.
const std::unordered_map<std::string, EnvInfo>& environments() {
    static const std::unordered_map<std::string, EnvInfo> m = {
        {"matrix", {GridKind::Matrix, U'.', U'.'}},     {"smallmatrix", {GridKind::Matrix, U'.', U'.'}},
        {"pmatrix", {GridKind::Matrix, U'(', U')'}},    {"bmatrix", {GridKind::Matrix, U'[', U']'}},
        {"Bmatrix", {GridKind::Matrix, U'{', U'}'}},    {"vmatrix", {GridKind::Matrix, U'|', U'|'}},
        {"Vmatrix", {GridKind::Matrix, U'‖', U'‖'}},    {"cases", {GridKind::Cases, U'{', U'.'}},
        {"aligned", {GridKind::Aligned, U'.', U'.'}},   {"align", {GridKind::Aligned, U'.', U'.'}},
        {"align*", {GridKind::Aligned, U'.', U'.'}},    {"split", {GridKind::Aligned, U'.', U'.'}},
        {"gathered", {GridKind::Gathered, U'.', U'.'}}, {"gather", {GridKind::Gathered, U'.', U'.'}},
        {"gather*", {GridKind::Gathered, U'.', U'.'}},  {"array", {GridKind::Array, U'.', U'.'}},
        {"equation", {GridKind::Gathered, U'.', U'.'}}, {"equation*", {GridKind::Gathered, U'.', U'.'}},
    };
    return m;
}

// A recursive-descent parser over a token vector it owns. Every method reads and advances the
// shared pos_, and list and rows leave their terminator unconsumed with its kind in stop_, so the
// caller checks and consumes it. pos_ and the counters start at zero only at construction, and
// formula is the entry point.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    // Parses the whole formula as top-level rows, which must end at the End token; anything left
    // over, such as a stray } or \right, raises the matching error.
    NodeList formula() {
        NodeList top = rows(std::nullopt, "");
        if (stop_ != Stop::End) fail_unexpected();
        return top;
    }

private:
    // Counts recursion depth for list, nucleus and rows: each raises depth_ on entry and lowers it
    // on exit, also when an exception unwinds, so deeply nested input such as thousands of braces
    // throws instead of exhausting the stack. Copying is deleted so no copy can decrement twice.
    struct DepthGuard {
        explicit DepthGuard(int& d) : depth(d) {
            if (++depth > MAX_NESTING) throw Error("formula nested too deeply");
        }
        ~DepthGuard() { --depth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        int& depth;
    };

    // Skips Space tokens by advancing pos_ for good, so spaces are invisible to the grammar
    // everywhere except raw_text and the colour model, which index t_ directly. The loop stops
    // only at a non-space token, so the vector has to end with one, the End token every loop here
    // stops on.
    const Token& peek() {
        while (t_[pos_].type == Tok::Space) ++pos_;
        return t_[pos_];
    }

    // Counts nodes as they are built, across the whole parse, against MAX_NODES; this bounds total
    // size independently of nesting depth.
    void count_node() {
        if (++nodes_ > MAX_NODES) throw Error("formula too large");
    }

    // Reports the token at the cursor as the cause of a failed parse, once a list or rows has
    // stopped on something its caller cannot accept; e.g. an \end left over at the top reads "\end
    // without \begin".
    [[noreturn]] void fail_unexpected() {
        const Token& k = peek();
        switch (k.type) {
            case Tok::Close:
                throw Error("unexpected }");
            case Tok::Amp:
                throw Error("misplaced &");
            case Tok::Command:
                if (k.name == "right"sv) throw Error("\\right without \\left");
                if (k.name == "end"sv) throw Error("\\end without \\begin");
                throw Error("unexpected \\" + k.name);
            case Tok::End:
                throw Error("unexpected end of formula");
            case Tok::Param:
                throw Error("macro parameter character # in math");
            default:
                throw Error("unexpected input");
        }
    }

    // Atoms up to a stop token, which is left in place (stop_ says which),
    // or up to the bracket partner at index `until`.
    NodeList list(std::size_t until = 0) {
        // Depth is counted per list, so each nested group, \left pair, grid cell or bracket pair
        // costs one level.
        DepthGuard guard(depth_);
        NodeList out;
        // Lists of a few atoms are the rule: room for them at once spares
        // the moves of every node as the list grows one by one.
        out.reserve(4);
        // Plain TeX's infix fractions: what comes before \over or \choose in
        // the group is the numerator, what follows the denominator.
        std::optional<NodeList> numerator;
        bool binomial = false;
        for (;;) {
            const Token& k = peek();
            // until is 0 when there is no partner; a real partner index lies past its opener, so 0
            // never collides. This check comes first so a ")" closes its "(" even though it is an
            // ordinary Char.
            if (until && pos_ == until) {
                stop_ = Stop::Partner;
                break;
            }
            if (k.type == Tok::End) {
                stop_ = Stop::End;
                break;
            }
            if (k.type == Tok::Close) {
                stop_ = Stop::Close;
                break;
            }
            if (k.type == Tok::Amp) {
                stop_ = Stop::Amp;
                break;
            }
            if (k.type == Tok::Command) {
                if (k.name == "\\"sv || k.name == "cr"sv) {
                    stop_ = Stop::Newline;
                    break;
                }
                if (k.name == "right"sv) {
                    stop_ = Stop::Right;
                    break;
                }
                if (k.name == "end"sv) {
                    stop_ = Stop::EndEnv;
                    break;
                }
                // Style switches become Skip-class StyleChange marker nodes among the atoms rather
                // than wrapping what follows.
                static const std::unordered_map<std::string, Style> styles = {
                    {"displaystyle", Style::Display},
                    {"textstyle", Style::Text},
                    {"scriptstyle", Style::Script},
                    {"scriptscriptstyle", Style::ScriptScript}};
                if (auto it = styles.find(k.name); it != styles.end()) {
                    ++pos_;
                    Node n = make(Node::Kind::StyleChange, Cls::Skip);
                    n.style = it->second;
                    count_node();
                    out.push_back(std::move(n));
                    continue;
                }
                if (k.name == "color"sv) {
                    // A switch: the rest of the group, cell or row is in colour.
                    ++pos_;
                    count_node();
                    Node n = make(Node::Kind::Colored);
                    n.colour = colour_argument(k.name);
                    // The rest is parsed by a nested list with the same until, so the inner list's
                    // stop_ is this list's stop too and the caller sees the } or & that ended it.
                    // Example: {a \color{red} b c} gives a, then a Colored node holding b and c.
                    n.parts.push_back(list(until));
                    out.push_back(std::move(n));
                    break;
                }
                if (k.name == "over"sv || k.name == "choose"sv) {
                    // Example: {a+b \over c} becomes one Fraction with [a,+,b] over [c]; \choose
                    // sets bar to false for a binomial. A second \over or \choose in the same list
                    // is an error.
                    if (numerator) throw Error("ambiguous fraction: more than one \\over or \\choose in a group");
                    binomial = k.name == "choose"sv;
                    ++pos_;
                    count_node();
                    // The moved-from out is cleared so it is in a known empty state to collect the
                    // denominator.
                    numerator = std::move(out);
                    out.clear();
                    continue;
                }
                if (k.name == "label"sv || k.name == "require"sv) {
                    // Labels name an equation for references outside the
                    // formula; \require loads an extension in other
                    // renderers, and what this one knows it has built in.
                    ++pos_;
                    // The braced argument is read and dropped, so nothing from it reaches the
                    // tree.
                    raw_text(k.name);
                    continue;
                }
                if (k.name == "hline"sv || k.name == "nonumber"sv || k.name == "notag"sv) {
                    // \hline only counts into hlines_, which rows turns into rule counts per row;
                    // \nonumber and \notag are dropped.
                    if (k.name == "hline"sv) ++hlines_;
                    ++pos_;
                    continue;
                }
            }
            out.push_back(atom());
        }
        // Without \over or \choose the atoms come back as they are; otherwise the list collapses
        // to one Fraction node. A \color after the \over ends up inside the denominator.
        if (!numerator) return out;
        Node n = make(Node::Kind::Fraction, Cls::Ord);
        n.bar = !binomial;
        n.parts.push_back(std::move(*numerator));
        n.parts.push_back(std::move(out));
        NodeList fraction;
        fraction.push_back(std::move(n));
        return fraction;
    }

    // A nucleus with its scripts and primes.
    Node atom() {
        // A script with no nucleus, as in ^2 at the start of a group, gets an empty Group as its
        // base so it still has something to attach to.
        const Token& k = peek();
        Node base;
        if (k.type == Tok::Sup || k.type == Tok::Sub) {
            base = make(Node::Kind::Group);
            base.parts.emplace_back();
        } else {
            base = nucleus();
        }
        // The Scripts wrapper takes the base's class, so x^2 keeps x's class; its parts are [base,
        // superscript, subscript].
        Node out = make(Node::Kind::Scripts, base.cls);
        // Most atoms have no scripts: their three lists are made only for
        // the first script.
        auto parts = [&out]() -> std::vector<NodeList>& {
            if (out.parts.empty()) out.parts.resize(3);
            return out.parts;
        };
        for (;;) {
            const Token& s = peek();
            if (s.type == Tok::Sup || s.type == Tok::Sub) {
                bool sup = s.type == Tok::Sup;
                bool& has = sup ? out.has_sup : out.has_sub;
                // Each of ^ and _ may appear once per atom: x^a^b throws, while x^a_b and x_b^a
                // both fill slots 1 and 2.
                if (has) throw Error(sup ? "double superscript" : "double subscript");
                ++pos_;
                parts()[sup ? 1 : 2] = argument(sup ? "^" : "_");
                has = true;
                continue;
            }
            // Primes are a superscript: f'' gives [′,′] in slot 1, and a ' after an earlier ^
            // counts as a double superscript.
            if (s.type == Tok::Char && s.ch == U'\'') {
                if (out.has_sup) throw Error("double superscript");
                NodeList primes;
                while (peek().type == Tok::Char && peek().ch == U'\'') {
                    Node p = make(Node::Kind::Char);
                    p.text = U"′";
                    count_node();
                    primes.push_back(std::move(p));
                    ++pos_;
                }
                // A superscript may follow the primes: f'^2 is f with ′2.
                if (peek().type == Tok::Sup) {
                    ++pos_;
                    NodeList more = argument("^");
                    for (Node& m : more) primes.push_back(std::move(m));
                }
                parts()[1] = std::move(primes);
                out.has_sup = true;
                continue;
            }
            // \limits and \nolimits are taken only after a big operator, operator name or brace,
            // before or between scripts, the last one winning; elsewhere they end this loop and
            // are parsed as the next atom.
            if ((base.kind == Node::Kind::BigOp || base.kind == Node::Kind::OpName || base.kind == Node::Kind::Brace) &&
                s.type == Tok::Command && (s.name == "limits"sv || s.name == "nolimits"sv)) {
                out.limits = s.name == "limits"sv;
                ++pos_;
                continue;
            }
            break;
        }
        // With no script the bare base is returned, and any \limits seen on it is dropped with the
        // unused wrapper.
        if (!out.has_sup && !out.has_sub) return base;
        out.parts[0].push_back(std::move(base));
        count_node();
        return out;
    }

    // A required argument: a group, or one nucleus.
    NodeList argument(const std::string& of) {
        const Token& k = peek();
        if (k.type == Tok::Open) return group();
        if (k.type == Tok::Char || k.type == Tok::Command || k.type == Tok::Tilde) {
            if (k.type == Tok::Command && (k.name == "\\"sv || k.name == "end"sv || k.name == "right"sv || k.name == "cr"sv))
                throw Error("missing argument for " + of);
            NodeList one;
            // One nucleus only, without scripts: in x^\alpha_i the _i is left for atom and
            // attaches to x, not to α.
            one.push_back(nucleus());
            return one;
        }
        throw Error("missing argument for " + of);
    }

    NodeList group() {
        ++pos_;  // "{"
        NodeList inner = list();
        // The list must stop on }: End means the brace was never closed, and any other stop, such
        // as & or \right inside braces, is reported through fail_unexpected.
        if (stop_ != Stop::Close) {
            if (stop_ == Stop::End) throw Error("missing }");
            fail_unexpected();
        }
        ++pos_;
        return inner;
    }

    // The characters of a braced text argument.
    std::u32string raw_text(const std::string& of) {
        // Reads tokens straight from t_ without peek, so spaces inside the braces are kept as ' '
        // characters; only whitespace before the opening { is skipped.
        if (peek().type != Tok::Open) throw Error("missing argument for \\" + of);
        ++pos_;
        std::u32string out;
        int depth = 1;
        for (;; ++pos_) {
            const Token& k = t_[pos_];
            switch (k.type) {
                case Tok::End:
                    throw Error("missing }");
                // Inner braces are tracked but not copied: \text{a{b}c} gives "abc".
                case Tok::Open:
                    ++depth;
                    continue;
                case Tok::Close:
                    if (--depth == 0) {
                        ++pos_;
                        return out;
                    }
                    continue;
                case Tok::Space:
                case Tok::Tilde:
                    out += U' ';
                    continue;
                case Tok::Char:
                    out += k.ch;
                    continue;
                case Tok::Sup:
                    out += U'^';
                    continue;
                case Tok::Sub:
                    out += U'_';
                    continue;
                case Tok::Amp:
                    throw Error("misplaced &");
                case Tok::Param:
                    throw Error("macro parameter character # in text");
                case Tok::Command:
                    // Escaped single characters such as \{, \% or \_ stand for themselves.
                    if (k.name.size() == 1 && std::strchr("{}$%&#_ ", k.name[0])) {
                        out += static_cast<char32_t>(k.name[0]);
                        continue;
                    }
                    // Upright text inside text (an equation reference, a
                    // macro's text) is just its characters.
                    if (k.name == "text"sv || k.name == "textrm"sv || k.name == "textup"sv || k.name == "mbox"sv ||
                        k.name == "textnormal"sv)
                        continue;
                    throw Error("\\" + k.name + " is not allowed in text");
            }
        }
    }

    // The delimiter after \left, \right and \big: a character, or "." for none.
    char32_t delimiter(const std::string& of) {
        const Token& k = peek();
        if (k.type == Tok::End) throw Error("missing delimiter after \\" + of);
        // One token is always consumed, whatever it is, before it is checked.
        ++pos_;
        if (k.type == Tok::Char) {
            switch (k.ch) {
                case U'(':
                case U')':
                case U'[':
                case U']':
                case U'|':
                case U'/':
                case U'.':
                case U'⟨':
                case U'⟩':
                case U'‖':
                case U'⌈':
                case U'⌉':
                case U'⌊':
                case U'⌋':
                    return k.ch;
                // ASCII < and > become angle brackets, so \left< x \right> gives the same
                // delimiters as \langle and \rangle.
                case U'<':
                    return U'⟨';
                case U'>':
                    return U'⟩';
                default:
                    break;
            }
        } else if (k.type == Tok::Command) {
            // Named delimiters; \| maps to the double bar, the same as \Vert.
            static const std::unordered_map<std::string, char32_t> named = {
                {"{", U'{'},      {"lbrace", U'{'}, {"}", U'}'},          {"rbrace", U'}'},  {"|", U'‖'},
                {"Vert", U'‖'},   {"lVert", U'‖'},  {"rVert", U'‖'},      {"vert", U'|'},    {"lvert", U'|'},
                {"rvert", U'|'},  {"langle", U'⟨'}, {"rangle", U'⟩'},     {"lceil", U'⌈'},   {"rceil", U'⌉'},
                {"lfloor", U'⌊'}, {"rfloor", U'⌋'}, {"backslash", U'\\'}, {"uparrow", U'↑'}, {"downarrow", U'↓'},
                {"lbrack", U'['}, {"rbrack", U']'}};
            if (auto it = named.find(k.name); it != named.end()) return it->second;
        }
        throw Error("missing delimiter after \\" + of);
    }

    // An optional argument in brackets: atoms up to the matching "]" at
    // this level.
    NodeList bracket_argument(const std::string& of) {
        // Nested constructs consume their own brackets: in \sqrt[\sqrt[3]{2}]{x} the inner \sqrt
        // reads [3] itself, so this loop stops at the outer ]. A }, & or End before the ] is an
        // error.
        ++pos_;  // "["
        NodeList inner;
        for (;;) {
            const Token& k = peek();
            if (k.type == Tok::Char && k.ch == U']') {
                ++pos_;
                return inner;
            }
            if (k.type == Tok::End || k.type == Tok::Close || k.type == Tok::Amp)
                throw Error("missing ] after \\" + of + "[");
            inner.push_back(atom());
        }
    }

    // The colour of \color and \textcolor: a name, or [HTML]{RRGGBB} or
    // [rgb]{r,g,b} with parts from 0 to 1. Opaque ARGB.
    std::uint32_t colour_argument(const std::string& of) {
        std::string model;
        // The model name inside [ ] is read from t_ directly, token by token, and must be letters
        // only up to the ].
        if (peek().type == Tok::Char && peek().ch == U'[') {
            ++pos_;
            for (;;) {
                const Token& k = t_[pos_];
                if (k.type == Tok::Char && k.ch == U']') break;
                if (k.type != Tok::Char || !is_ascii_letter(k.ch)) throw Error("bad colour model for \\" + of);
                model += static_cast<char>(k.ch);
                ++pos_;
            }
            ++pos_;
        }
        std::string colour_spec;
        // Spaces and characters above ASCII are dropped from the spec, so { 1, 0.5, 0 } reads as
        // "1,0.5,0".
        for (char32_t c : raw_text(of)) {
            if (c == U' ' || c > 0x7E) continue;
            colour_spec += static_cast<char>(c);
        }
        auto opaque = [](unsigned r, unsigned g, unsigned b) { return 0xFF000000u | (r << 16) | (g << 8) | b; };
        // [HTML]{FF8000} needs exactly six hex digits and gives 0xFFFF8000, the FF on top being
        // full opacity.
        if (model == "HTML"sv) {
            if (colour_spec.size() != 6 || colour_spec.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                throw Error("bad colour for \\" + of);
            return 0xFF000000u | static_cast<std::uint32_t>(std::stoul(colour_spec, nullptr, 16));
        }
        // [rgb]{1,0.5,0}: parts are split at the first two commas and the rest is the third; each
        // is clamped to 0..1 and scaled with rounding, 0.5 × 255 + 0.5 = 128, giving 0xFFFF8000.
        if (model == "rgb"sv) {
            double part[3];
            std::size_t at = 0;
            for (int i = 0; i < 3; ++i) {
                std::size_t end = i < 2 ? colour_spec.find(',', at) : colour_spec.size();
                if (end == std::string::npos) throw Error("bad colour for \\" + of);
                std::string one = colour_spec.substr(at, end - at);
                // Only digits and dots are accepted, so signs and exponents are rejected, as is a
                // part longer than 12 characters.
                if (one.empty() || one.size() > 12 || one.find_first_not_of("0123456789.") != std::string::npos)
                    throw Error("bad colour for \\" + of);
                part[i] = std::clamp(std::atof(one.c_str()), 0.0, 1.0);
                at = end + 1;
            }
            auto byte = [](double v) { return static_cast<unsigned>(v * 255 + 0.5); };
            return opaque(byte(part[0]), byte(part[1]), byte(part[2]));
        }
        // Any other bracketed model is an error; without one the spec is a colour name matched
        // case-insensitively, so Red and RED both give red.
        if (!model.empty()) throw Error("bad colour model for \\" + of);
        static const std::unordered_map<std::string, std::uint32_t> named = {
            {"black", 0x000000},  {"white", 0xFFFFFF},  {"red", 0xFF0000},      {"green", 0x00FF00},
            {"blue", 0x0000FF},   {"cyan", 0x00FFFF},   {"magenta", 0xFF00FF},  {"yellow", 0xFFFF00},
            {"gray", 0x808080},   {"grey", 0x808080},   {"darkgray", 0x404040}, {"lightgray", 0xBFBFBF},
            {"orange", 0xFF8000}, {"purple", 0xBF0040}, {"brown", 0xBF8040},    {"pink", 0xFFBFBF},
            {"lime", 0xBFFF00},   {"olive", 0x808000},  {"teal", 0x008080},     {"violet", 0x800080},
        };
        std::string lower;
        for (char c : colour_spec) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto it = named.find(lower);
        if (it == named.end()) throw Error("unknown colour " + colour_spec);
        return 0xFF000000u | it->second;
    }

    // The character is drawn in whatever alphabet a surrounding font command has set.
    Node char_node(char32_t c, Cls cls) {
        Node n = make(Node::Kind::Char, cls);
        n.text = std::u32string(1, c);
        n.alphabet = alphabet_;
        return n;
    }

    Node nucleus() {
        // Each nucleus costs one level of depth and one node, including those that recurse into
        // groups or commands.
        DepthGuard guard(depth_);
        count_node();
        const Token& k = peek();
        switch (k.type) {
            case Tok::Open: {
                Node n = make(Node::Kind::Group);
                n.parts.push_back(group());
                return n;
            }
            case Tok::Tilde:
                ++pos_;
                return space(1.0 / 3);
            case Tok::Char: {
                char32_t c = k.ch;
                std::size_t partner = k.partner;
                ++pos_;
                // A Char with a partner index opens a Paired node running up to that partner; a (
                // closes with ), any other paired character with ].
                if (partner) return paired(c, partner, c == U'(' ? U')' : U']');
                return char_node(c, char_class(c));
            }
            case Tok::Command:
                return command();
            default:
                // Other tokens, such as a stray #, are reported through fail_unexpected.
                fail_unexpected();
        }
    }

    // The contents run up to the partner index; stopping on anything else, e.g. a } between ( and
    // its partner, is an error. n.text holds the open then the close character.
    Node paired(char32_t open, std::size_t partner, char32_t close) {
        Node n = make(Node::Kind::Paired, Cls::Ord);
        n.text = {open, close};
        n.parts.push_back(list(partner));
        if (stop_ != Stop::Partner) fail_unexpected();
        ++pos_;
        return n;
    }

    Node command() {
        // name and partner refer into t_, which is never changed during a parse, so the references
        // stay valid after pos_ moves.
        const std::string& name = peek().name;
        const std::size_t partner = peek().partner;
        ++pos_;
        // \{ with a partner opens a brace pair the way ( does; an unpaired \{ falls through to the
        // lookups below.
        if ((name == "{"sv || name == "lbrace"sv) && partner) return paired(U'{', partner, U'}');
        if (const std::optional<Symbol> symbol = find_symbol(name)) {
            std::u32string text = Util::Utf8::to_u32(symbol->text);
            Node n = make(Node::Kind::Char, symbol->cls);
            n.text = text;
            // Letters named by commands keep the current alphabet; upper-case
            // Greek is upright, lower-case Greek italic, as in print.
            n.alphabet = text.size() == 1 && is_lower_greek(text[0]) ? alphabet_ : Alphabet::Roman;
            // Under \mathbf or \bm an upper-case Greek letter stays upright but bold, so
            // \bm{\Gamma} is Bold rather than BoldItalic.
            if (text.size() == 1 && text[0] >= U'Α' && text[0] <= U'Ω' &&
                (alphabet_ == Alphabet::Bold || alphabet_ == Alphabet::BoldItalic))
                n.alphabet = Alphabet::Bold;
            // A symbol whose text has several characters becomes an operator-name node while
            // keeping the symbol's class.
            if (text.size() > 1) n.kind = Node::Kind::OpName;
            return n;
        }
        if (const BigOp* op = find_big_op(name)) {
            Node n = make(Node::Kind::BigOp, Cls::Op);
            n.text = Util::Utf8::to_u32(op->text);
            n.default_limits = op->limits;
            return n;
        }
        if (const OperatorName* op = find_operator_name(name)) {
            Node n = make(Node::Kind::OpName, Cls::Op);
            n.text = Util::Utf8::to_u32(op->text);
            n.default_limits = op->limits;
            return n;
        }
        if (const std::optional<double> em = space_width(name)) return space(*em);
        if (name == "hspace"sv) {
            // The star of \hspace* is accepted and has no further effect here.
            if (peek().type == Tok::Char && peek().ch == U'*') ++pos_;
            return space(length_in_em(raw_text(name)));
        }
        if (name == "frac"sv || name == "dfrac"sv || name == "tfrac"sv || name == "cfrac"sv || name == "binom"sv ||
            name == "dbinom"sv || name == "tbinom"sv) {
            Node n = make(Node::Kind::Fraction, Cls::Ord);
            // The first letter picks a fixed style: \dfrac and \cfrac force Text, \tfrac and
            // \tbinom Script; \frac and \binom leave style unset. Only names containing binom have
            // no bar.
            if (name[0] == 'd' || name[0] == 'c') n.style = Style::Text;
            if (name[0] == 't') n.style = Style::Script;
            n.bar = name.find("binom") == std::string::npos;
            n.parts.push_back(argument("\\" + name));
            n.parts.push_back(argument("\\" + name));
            return n;
        }
        if (name == "sqrt"sv) {
            Node n = make(Node::Kind::Radical);
            NodeList index;
            if (peek().type == Tok::Char && peek().ch == U'[') index = bracket_argument(name);
            // The index is parsed before the radicand but stored after it, so parts are [radicand,
            // index], the index list empty when absent.
            n.parts.push_back(argument("\\sqrt"));
            n.parts.push_back(std::move(index));
            return n;
        }
        if (name == "left"sv) {
            Node n = make(Node::Kind::Delimited, Cls::Open);
            n.text += delimiter(name);
            // open_lefts_ tracks \left nesting so \middle is accepted only inside a pair; the
            // inner list stops at the matching \right, since any inner \left consumes its own.
            ++open_lefts_;
            n.parts.push_back(list());
            --open_lefts_;
            if (stop_ != Stop::Right) {
                if (stop_ == Stop::End) throw Error("missing \\right");
                fail_unexpected();
            }
            ++pos_;
            // n.text ends up as two characters, the left then the right delimiter, e.g. "(." for
            // \left( ... \right.
            n.text += delimiter("right");
            return n;
        }
        if (name == "right"sv) throw Error("\\right without \\left");
        if (name == "middle"sv) {
            if (open_lefts_ == 0) throw Error("\\middle outside \\left...\\right");
            Node n = make(Node::Kind::BigDelim, Cls::Skip);
            n.text += delimiter(name);
            // amount 0 sets \middle apart from the fixed sizes 1 to 4 of the \big family.
            n.amount = 0;
            return n;
        }
        static const std::unordered_map<std::string, int> big_sizes = {
            {"big", 1}, {"Big", 2}, {"bigg", 3}, {"Bigg", 4}};
        {
            // A trailing l, r or m gives the class: \bigl( is Open, \Bigr) is Close, \biggm| is
            // Rel, and bare \big stays Ord. The stem then picks the size, 1 for big up to 4 for
            // Bigg.
            std::string stem = name;
            Cls cls = Cls::Ord;
            if (!stem.empty() && (stem.back() == 'l' || stem.back() == 'r' || stem.back() == 'm')) {
                cls = stem.back() == 'l' ? Cls::Open : stem.back() == 'r' ? Cls::Close : Cls::Rel;
                stem.pop_back();
            }
            if (auto it = big_sizes.find(stem); it != big_sizes.end()) {
                Node n = make(Node::Kind::BigDelim, cls);
                n.text += delimiter(name);
                n.amount = it->second;
                return n;
            }
        }
        if (name == "text"sv || name == "textrm"sv || name == "textit"sv || name == "textbf"sv || name == "textsf"sv ||
            name == "texttt"sv || name == "textnormal"sv || name == "mbox"sv || name == "textup"sv ||
            name == "mathrm_text"sv || name == "emph"sv || name == "hbox"sv) {
            Node n = make(Node::Kind::Text);
            n.text = raw_text(name);
            n.alphabet = name == "textit"sv || name == "emph"sv ? Alphabet::Italic
                         : name == "textbf"sv                   ? Alphabet::Bold
                         : name == "textsf"sv                   ? Alphabet::SansSerif
                         : name == "texttt"sv                   ? Alphabet::Monospace
                                                                : Alphabet::Roman;
            return n;
        }
        if (name == "operatorname"sv) {
            bool star = peek().type == Tok::Char && peek().ch == U'*';
            if (star) ++pos_;
            Node n = make(Node::Kind::OpName, Cls::Op);
            n.text = raw_text(name);
            // default_limits is set only by the star of \operatorname*.
            n.default_limits = star;
            return n;
        }
        if (auto it = alphabets().find(name); it != alphabets().end()) {
            // alphabet_ is set for the argument alone and restored after, so \mathbf{x} y keeps y
            // in the outer alphabet, and nested font commands see the innermost setting.
            Alphabet saved = alphabet_;
            alphabet_ = it->second;
            Node n = make(Node::Kind::Group);
            n.parts.push_back(argument("\\" + name));
            alphabet_ = saved;
            return n;
        }
        static const std::unordered_map<std::string, Cls> classes = {
            {"mathrel", Cls::Rel},     {"mathbin", Cls::Bin},     {"mathord", Cls::Ord}, {"mathopen", Cls::Open},
            {"mathclose", Cls::Close}, {"mathpunct", Cls::Punct}, {"mathop", Cls::Op}};
        if (auto it = classes.find(name); it != classes.end()) {
            // The argument is wrapped in a Group that carries the requested class, e.g.
            // \mathrel{x} is a Rel-class Group around x.
            Node n = make(Node::Kind::Group, it->second);
            n.parts.push_back(argument("\\" + name));
            return n;
        }
        if (auto it = accents().find(name); it != accents().end()) {
            Node n = make(Node::Kind::Accent);
            n.text = std::u32string(1, it->second.mark);
            n.wide = it->second.wide;
            n.parts.push_back(argument("\\" + name));
            return n;
        }
        if (name == "overbrace"sv || name == "underbrace"sv) {
            Node n = make(Node::Kind::Brace, Cls::Op);
            // Braces are Op class with default_limits set, and atom accepts \limits and \nolimits
            // after them as after big operators.
            n.text = name == "overbrace"sv ? U"⏞" : U"⏟";
            n.default_limits = true;
            n.parts.push_back(argument("\\" + name));
            return n;
        }
        if (name == "overline"sv || name == "underline"sv) {
            Node n = make(name == "overline"sv ? Node::Kind::Overline : Node::Kind::Underline);
            n.parts.push_back(argument("\\" + name));
            return n;
        }
        if (name == "overset"sv || name == "stackrel"sv || name == "underset"sv) {
            NodeList mark = argument("\\" + name);
            NodeList body = argument("\\" + name);
            Node n = make(Node::Kind::Stack, name == "underset"sv ? Cls::Ord : Cls::Rel);
            // A symbol set over or under a relation stays a relation.
            if (body.size() == 1) n.cls = body[0].cls == Cls::Rel ? Cls::Rel : Cls::Ord;
            n.parts.push_back(std::move(body));
            n.parts.emplace_back();
            n.parts.emplace_back();
            n.parts[name == "underset"sv ? 2 : 1] = std::move(mark);
            return n;
        }
        if (name == "not"sv) {
            const Token& next = peek();
            // The next token is looked up as a key without consuming it: a character by its UTF-8
            // form, a command by its name.
            std::string key = next.type == Tok::Char      ? Util::Utf8::encode(next.ch)
                              : next.type == Tok::Command ? next.name
                                                          : std::string();
            const char* negated = find_negation(key);
            // With no precomposed negation the next nucleus is wrapped in a Negated node, an Ord
            // target becoming Rel, as in \not x.
            if (!negated) {
                if (next.type != Tok::Char && next.type != Tok::Command) throw Error("cannot negate this with \\not");
                Node inner = nucleus();
                Node n = make(Node::Kind::Negated, inner.cls == Cls::Ord ? Cls::Rel : inner.cls);
                n.parts.emplace_back().push_back(std::move(inner));
                return n;
            }
            // A match consumes the negated token and yields the single negated relation character.
            ++pos_;
            Node n = make(Node::Kind::Char, Cls::Rel);
            n.text = Util::Utf8::to_u32(negated);
            n.alphabet = Alphabet::Roman;
            return n;
        }
        if (name == "pmod"sv || name == "pod"sv || name == "mod"sv) {
            NodeList arg = argument("\\" + name);
            Node n = make(Node::Kind::Group);
            NodeList inner;
            // The parts: a 1 em space, ( for \pmod and \pod, "mod" and a third-of-an-em space
            // except for \pod, the argument as a group, then ) when there were parens. \mod b
            // gives [space, mod, space, b].
            inner.push_back(space(1.0));
            const bool parens = name != "mod"sv;
            if (parens) inner.push_back(char_node(U'(', Cls::Open));
            if (name != "pod"sv) {
                Node mod = make(Node::Kind::OpName, Cls::Ord);
                mod.text = U"mod";
                inner.push_back(std::move(mod));
                inner.push_back(space(1.0 / 3));
            }
            Node a = make(Node::Kind::Group);
            a.parts.push_back(std::move(arg));
            inner.push_back(std::move(a));
            if (parens) inner.push_back(char_node(U')', Cls::Close));
            n.parts.push_back(std::move(inner));
            return n;
        }
        if (name == "textcolor"sv) {
            Node n = make(Node::Kind::Colored);
            n.colour = colour_argument(name);
            n.parts.push_back(argument("\\" + name));
            return n;
        }
        if (name == "colorbox"sv || name == "fcolorbox"sv) {
            // Text on a coloured background, as in running text.
            Node n = make(Node::Kind::Boxed);
            // \fcolorbox reads the frame colour first, then the background; \colorbox reads only
            // the background. The body is raw text, not math.
            n.frame = name == "fcolorbox"sv;
            if (n.frame) n.colour = colour_argument(name);
            n.background = colour_argument(name);
            Node text = make(Node::Kind::Text);
            text.text = raw_text(name);
            text.alphabet = Alphabet::Roman;
            n.parts.emplace_back().push_back(std::move(text));
            return n;
        }
        if (name == "boxed"sv || name == "fbox"sv) {
            Node n = make(Node::Kind::Boxed);
            n.parts.push_back(argument("\\" + name));
            return n;
        }
        if (name == "phantom"sv || name == "hphantom"sv || name == "vphantom"sv) {
            Node n = make(Node::Kind::Phantom);
            // amount is 1 for \hphantom, 2 for \vphantom and 0 for the full \phantom.
            n.amount = name[0] == 'h' ? 1 : name[0] == 'v' ? 2 : 0;
            n.parts.push_back(argument("\\" + name));
            return n;
        }
        if (name == "xrightarrow"sv || name == "xleftarrow"sv) {
            Node n = make(Node::Kind::XArrow, Cls::Rel);
            n.text = name == "xrightarrow"sv ? U"→" : U"←";
            NodeList under;
            // parts are [braced argument, bracket argument], the latter empty when no [ ] is
            // given.
            if (peek().type == Tok::Char && peek().ch == U'[') under = bracket_argument(name);
            n.parts.push_back(argument("\\" + name));
            n.parts.push_back(std::move(under));
            return n;
        }
        if (name == "substack"sv) {
            if (peek().type != Tok::Open) throw Error("missing argument for \\substack");
            ++pos_;
            NodeList grid = rows(GridKind::Substack, "");
            ++pos_;  // "}"
            Node n = std::move(grid.front());
            // ".." means no fences, as for the fenceless environments.
            n.text = U"..";
            return n;
        }
        if (name == "cancel"sv || name == "bcancel"sv || name == "xcancel"sv || name == "cancelto"sv) {
            Node n = make(Node::Kind::Cancel);
            // amount is 1, 2, 3 for \cancel, \bcancel, \xcancel, and 1 for \cancelto, whose value
            // comes first in the input but second in parts.
            n.amount = name == "bcancel"sv ? 2 : name == "xcancel"sv ? 3 : 1;
            NodeList value;
            if (name == "cancelto"sv) value = argument("\\" + name);
            n.parts.push_back(argument("\\" + name));
            n.parts.push_back(std::move(value));
            return n;
        }
        if (name == "tag"sv) {
            bool star = peek().type == Tok::Char && peek().ch == U'*';
            if (star) ++pos_;
            Node n = make(Node::Kind::Tag, Cls::Skip);
            std::u32string label = raw_text(name);
            // \tag{3} gives "(3)"; \tag*{3} keeps the label as written.
            n.text = star ? label : U"(" + label + U")";
            return n;
        }
        if (name == "begin"sv) return environment();
        if (name == "end"sv) throw Error("\\end without \\begin");
        throw Error("undefined control sequence \\" + name);
    }

    Node environment() {
        // The name is read as raw text, so \begin{align*} keeps its star and must match a table
        // entry exactly.
        const std::string name = Util::Utf8::from_u32(raw_text("begin"));
        auto it = environments().find(name);
        if (it == environments().end()) throw Error("unknown environment " + name);
        std::string aligns;
        // vrules counts | rules at each column boundary, one entry before each column and one
        // after the last: {|c|cc} gives aligns "ccc" and vrules [1,1,0,0]. Any other character but
        // a space throws.
        std::vector<int> vrules(1, 0);
        if (it->second.kind == GridKind::Array) {
            for (char32_t c : raw_text("begin{array}")) {
                if (c == U'l' || c == U'c' || c == U'r') {
                    aligns += static_cast<char>(c);
                    vrules.push_back(0);
                } else if (c == U'|') {
                    ++vrules.back();
                } else if (c != U' ') {
                    throw Error("unsupported array column");
                }
            }
        }
        NodeList body = rows(it->second.kind, aligns);
        // rows stops at \end or at End; End means the environment was never closed.
        if (stop_ != Stop::EndEnv) {
            if (stop_ == Stop::End) throw Error("missing \\end{" + name + "}");
            fail_unexpected();
        }
        ++pos_;
        // The \end name is checked only after the body is parsed, so
        // \begin{pmatrix}...\end{bmatrix} fails here.
        if (Util::Utf8::from_u32(raw_text("end")) != name) throw Error("\\end does not match \\begin{" + name + "}");
        Node& grid = body.front();
        // The environment's fences replace the ".." that rows set.
        grid.text = {it->second.left, it->second.right};
        if (std::any_of(vrules.begin(), vrules.end(), [](int v) { return v > 0; })) {
            // The rule counts are fitted to the columns actually used, padded with zeros or cut
            // short, and kept only when some rule exists.
            vrules.resize(static_cast<std::size_t>(grid.cols) + 1, 0);
            grid.vrules = std::move(vrules);
        }
        if (name == "smallmatrix"sv) grid.style = Style::Script;
        return std::move(grid);
    }

    // Cells separated by "&" and rows by "\\" up to the end of the formula
    // (kind empty) or of an environment. In an environment the result is one
    // Grid node; at the top it is the formula's list, or a Grid when the
    // formula has several rows or cells.
    NodeList rows(std::optional<GridKind> kind, const std::string& aligns) {
        DepthGuard guard(depth_);
        std::vector<std::vector<NodeList>> grid(1);
        // The \hline rules met in each row, which stand above it.
        const int outer_hlines = std::exchange(hlines_, 0);
        std::vector<int> hlines(1, 0);
        bool any_amp = false;
        for (;;) {
            grid.back().push_back(list());
            // Rules met while reading a cell belong to the current row; as \hline usually opens a
            // row, its count stands above that row.
            hlines.back() += std::exchange(hlines_, 0);
            if (stop_ == Stop::Amp) {
                any_amp = true;
                ++pos_;
                continue;
            }
            if (stop_ == Stop::Newline) {
                ++pos_;
                // An optional row spacing such as \\[2pt] is ignored.
                if (peek().type == Tok::Char && peek().ch == U'[') {
                    while (!(peek().type == Tok::Char && peek().ch == U']')) {
                        if (peek().type == Tok::End) throw Error("missing ]");
                        ++pos_;
                    }
                    ++pos_;
                }
                grid.emplace_back();
                hlines.push_back(0);
                continue;
            }
            break;
        }
        hlines_ = outer_hlines;
        // At the top any stop but End is a stray closer; a substack must stop on }; an environment
        // must stop on \end, with End left for environment to report.
        if (!kind && stop_ != Stop::End) fail_unexpected();
        if (kind == GridKind::Substack) {
            if (stop_ != Stop::Close) {
                if (stop_ == Stop::End) throw Error("missing }");
                fail_unexpected();
            }
        } else if (kind && stop_ != Stop::EndEnv && stop_ != Stop::End) {
            fail_unexpected();
        }
        // A "\\" before the end leaves an empty last row; its rules go below
        // the row before it.
        if (grid.size() > 1 && grid.back().size() == 1 && grid.back()[0].empty())
            grid.pop_back();
        else
            hlines.push_back(0);
        if (!kind && grid.size() == 1 && grid[0].size() == 1) return std::move(grid[0][0]);
        Node g = make(Node::Kind::Grid, Cls::Ord);
        g.grid = kind ? *kind : any_amp ? GridKind::Aligned : GridKind::Gathered;
        g.aligns = aligns;
        if (kind && std::any_of(hlines.begin(), hlines.end(), [](int h) { return h > 0; }))
            g.hrules = std::move(hlines);
        g.text = U"..";
        std::size_t cols = 0;
        for (const auto& row : grid) cols = std::max(cols, row.size());
        // The padded size is checked against MAX_NODES before cells are moved, as short rows gain
        // empty cells.
        if (cols * grid.size() > MAX_NODES) throw Error("formula too large");
        g.rows = static_cast<int>(grid.size());
        g.cols = static_cast<int>(cols);
        // Cells go into parts row by row, each row padded to the widest, so cell (r, c) is parts[r
        // * cols + c].
        for (auto& row : grid) {
            row.resize(cols);
            for (auto& cell : row) g.parts.push_back(std::move(cell));
        }
        NodeList out;
        out.push_back(std::move(g));
        return out;
    }

    // Tokens owned by the parser and never changed, so references into it stay valid.
    std::vector<Token> t_;
    // Cursor into t_, shared by every method; it only moves forward.
    std::size_t pos_ = 0;
    // Why the last list or rows call stopped; read right after the call, since nested calls
    // overwrite it.
    Stop stop_ = Stop::End;
    // Current nesting as counted by DepthGuard.
    int depth_ = 0;
    // Nodes counted so far by count_node.
    std::size_t nodes_ = 0;
    // Alphabet given to plain characters, set by font commands for the span of their argument.
    Alphabet alphabet_ = Alphabet::Normal;
    int open_lefts_ = 0;  // \left...\right groups around the current position
    int hlines_ = 0;      // \hline rules met since the current grid row began
};

// Indexed by the enumerator's value, so the names have to follow Node::Kind's order, one per kind.
const char* kind_name(Node::Kind k) {
    static const char* const names[] = {"char",    "text",      "group",    "scripts", "frac",     "sqrt",      "bigop",
                                        "opname",  "delimited", "bigdelim", "accent",  "overline", "underline", "stack",
                                        "space",   "style",     "grid",     "paired",  "brace",    "colored",   "boxed",
                                        "phantom", "xarrow",    "tag",      "negated", "cancel"};
    return names[static_cast<int>(k)];
}

void dump_list(const NodeList& list, int indent, std::string& out);

// Writes one line per node, two spaces per indent level: the kind, its text, then extras such as a
// space's width ("space 0.167"), a grid's size ("grid .. 2x3") or a colour ("colored #FF0000"),
// followed by its parts.
void dump_node(const Node& n, int indent, std::string& out) {
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
    out += kind_name(n.kind);
    if (!n.text.empty()) out += " " + Util::Utf8::from_u32(n.text);
    if (n.kind == Node::Kind::Space || n.kind == Node::Kind::BigDelim || n.kind == Node::Kind::Cancel) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " %.3g", n.amount);
        out += buf;
    }
    if (n.kind == Node::Kind::Grid) out += " " + std::to_string(n.rows) + "x" + std::to_string(n.cols);
    // Rule counts, before each column and above each row, then after the last.
    for (const auto& [mark, counts] : {std::pair{" |", &n.vrules}, std::pair{" -", &n.hrules}}) {
        if (counts->empty()) continue;
        out += mark;
        for (int c : *counts) out += std::to_string(c);
    }
    if (n.kind == Node::Kind::Colored) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " #%06X", static_cast<unsigned>(n.colour & 0xFFFFFF));
        out += buf;
    }
    if (n.kind == Node::Kind::Phantom && n.amount != 0) out += n.amount == 1 ? " h" : " v";
    out += '\n';
    for (std::size_t i = 0; i < n.parts.size(); ++i) {
        // Absent script slots of a Scripts node are skipped, so x^2 shows [0] and [1] but no [2].
        if (n.kind == Node::Kind::Scripts && i > 0 && !(i == 1 ? n.has_sup : n.has_sub)) continue;
        // When there are several parts each gets an [i] label, with its nodes one level deeper
        // than the label; a single part is indented directly.
        if (n.parts.size() > 1) {
            out.append(static_cast<std::size_t>(indent + 1) * 2, ' ');
            out += "[" + std::to_string(i) + "]\n";
        }
        dump_list(n.parts[i], indent + (n.parts.size() > 1 ? 2 : 1), out);
    }
}

void dump_list(const NodeList& list, int indent, std::string& out) {
    for (const Node& n : list) dump_node(n, indent, out);
}

}  // namespace

NodeList parse(std::string_view tex) {
    // The byte limit is checked before tokenizing, bounding later work together with the parser's
    // node and depth limits.
    if (tex.size() > MAX_FORMULA_BYTES) throw Error("formula too long");
    // Macros defined in the formula serve the rest of it; references name
    // no equation here (a document resolves them before), so they print as
    // unknown.
    MacroTable macros;
    static const Labels no_labels;
    const ExpandOptions options{.chemistry = true, .labels = &no_labels};
    std::vector<Token> tokens = tokenize(tex);
    // Most formulas define, call and refer to nothing: expanding them would
    // only copy their tokens one by one into a list like the first.
    if (std::any_of(tokens.begin(), tokens.end(),
                    [&](const Token& t) { return t.type == Tok::Command && expands(t.name, macros, options); }))
        tokens = expand(std::move(tokens), macros, options);
    // Brackets are paired after expansion, since partner indices are positions in the final token
    // list that list compares against pos_.
    pair_brackets(tokens);
    return Parser(std::move(tokens)).formula();
}

// Counts the ′ nodes at the front of a superscript list, where atom puts primes: f''^2 has [′,′,2]
// and gives 2.
std::size_t leading_primes(const NodeList& sup) {
    std::size_t n = 0;
    while (n < sup.size() && sup[n].kind == Node::Kind::Char && sup[n].text == U"′") ++n;
    return n;
}

// Renders a parsed list as indented text, one line per node, starting at indent 0.
std::string dump(const NodeList& list) {
    std::string out;
    dump_list(list, 0, out);
    return out;
}

}  // namespace TexSyntax
