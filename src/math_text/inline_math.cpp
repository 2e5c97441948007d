#include "math_text/inline_math.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>

#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace MathRender {

namespace {

constexpr std::pair<std::string_view, std::string_view> kLatexSymbols[] = {
    // Operators and relations
    {"\\infty", "\u221E"},
    {"\\int", "\u222B"},
    {"\\sum", "\u2211"},
    {"\\prod", "\u220F"},
    {"\\partial", "\u2202"},
    {"\\nabla", "\u2207"},
    {"\\sqrt", "\u221A"},
    {"\\times", "\u00D7"},
    {"\\div", "\u00F7"},
    {"\\pm", "\u00B1"},
    {"\\cdot", "\u22C5"},
    {"\\leq", "\u2264"},
    {"\\geq", "\u2265"},
    {"\\neq", "\u2260"},
    {"\\ne", "\u2260"},
    {"\\approx", "\u2248"},
    {"\\equiv", "\u2261"},
    {"\\sim", "\u223C"},
    {"\\propto", "\u221D"},
    // Arrows and dots
    {"\\rightarrow", "\u2192"},
    {"\\to", "\u2192"},
    {"\\leftarrow", "\u2190"},
    {"\\Rightarrow", "\u21D2"},
    {"\\Leftarrow", "\u21D0"},
    {"\\uparrow", "\u2191"},
    {"\\downarrow", "\u2193"},
    {"\\ldots", "\u2026"},
    {"\\dots", "\u2026"},
    {"\\cdots", "\u22EF"},
    // Greek lower case
    {"\\alpha", "\u03B1"},
    {"\\beta", "\u03B2"},
    {"\\gamma", "\u03B3"},
    {"\\delta", "\u03B4"},
    {"\\epsilon", "\u03B5"},
    {"\\varepsilon", "\u03B5"},
    {"\\zeta", "\u03B6"},
    {"\\eta", "\u03B7"},
    {"\\theta", "\u03B8"},
    {"\\vartheta", "\u03D1"},
    {"\\iota", "\u03B9"},
    {"\\kappa", "\u03BA"},
    {"\\lambda", "\u03BB"},
    {"\\mu", "\u03BC"},
    {"\\nu", "\u03BD"},
    {"\\xi", "\u03BE"},
    {"\\pi", "\u03C0"},
    {"\\rho", "\u03C1"},
    {"\\sigma", "\u03C3"},
    {"\\tau", "\u03C4"},
    {"\\upsilon", "\u03C5"},
    {"\\phi", "\u03C6"},
    {"\\varphi", "\u03C6"},
    {"\\chi", "\u03C7"},
    {"\\psi", "\u03C8"},
    {"\\omega", "\u03C9"},
    // Greek upper case
    {"\\Gamma", "\u0393"},
    {"\\Delta", "\u0394"},
    {"\\Theta", "\u0398"},
    {"\\Lambda", "\u039B"},
    {"\\Xi", "\u039E"},
    {"\\Pi", "\u03A0"},
    {"\\Sigma", "\u03A3"},
    {"\\Phi", "\u03A6"},
    {"\\Psi", "\u03A8"},
    {"\\Omega", "\u03A9"},
    // Other symbols
    {"\\degree", "\u00B0"},
    {"\\circ", "\u2218"},
    {"\\ell", "\u2113"},
    {"\\hbar", "\u210F"},
    {"\\forall", "\u2200"},
    {"\\exists", "\u2203"},
    {"\\in", "\u2208"},
    {"\\notin", "\u2209"},
    {"\\subset", "\u2282"},
    {"\\supset", "\u2283"},
    {"\\subseteq", "\u2286"},
    {"\\supseteq", "\u2287"},
    {"\\cup", "\u222A"},
    {"\\cap", "\u2229"},
    {"\\emptyset", "\u2205"},
    {"\\land", "\u2227"},
    {"\\lor", "\u2228"},
    {"\\neg", "\u00AC"},
    {"\\angle", "\u2220"},
    {"\\perp", "\u22A5"},
    {"\\parallel", "\u2225"},
    // Further relations, operators, delimiters and arrows that prose
    // formulas use often; left out, they showed as their TeX names
    // (w^\top, E[Y \mid X], g^\prime).
    {"\\top", "\u22A4"},
    {"\\bot", "\u22A5"},
    {"\\mid", "\u2223"},
    {"\\nmid", "\u2224"},
    {"\\prime", "\u2032"},
    {"\\le", "\u2264"},
    {"\\ge", "\u2265"},
    {"\\ll", "\u226A"},
    {"\\gg", "\u226B"},
    {"\\mp", "\u2213"},
    {"\\ast", "\u2217"},
    {"\\star", "\u22C6"},
    {"\\bullet", "\u2022"},
    {"\\wedge", "\u2227"},
    {"\\vee", "\u2228"},
    {"\\setminus", "\u2216"},
    {"\\oplus", "\u2295"},
    {"\\otimes", "\u2297"},
    {"\\mapsto", "\u21A6"},
    {"\\iff", "\u27FA"},
    {"\\implies", "\u27F9"},
    {"\\leftrightarrow", "\u2194"},
    {"\\Leftrightarrow", "\u21D4"},
    // The arrows chemistry (\ce) writes.
    {"\\longrightarrow", "\u27F6"},
    {"\\longleftarrow", "\u27F5"},
    {"\\longleftrightarrow", "\u27F7"},
    {"\\rightleftharpoons", "\u21CC"},
    {"\\langle", "\u27E8"},
    {"\\rangle", "\u27E9"},
    {"\\lfloor", "\u230A"},
    {"\\rfloor", "\u230B"},
    {"\\lceil", "\u2308"},
    {"\\rceil", "\u2309"},
    {"\\vert", "|"},
    {"\\lvert", "|"},
    {"\\rvert", "|"},
    {"\\Vert", "\u2016"},
    {"\\|", "\u2016"},
    {"\\vdots", "\u22EE"},
    {"\\ddots", "\u22F1"},
    // Placement and style switches have nothing to show on one line.
    {"\\limits", ""},
    {"\\nolimits", ""},
    {"\\displaystyle", ""},
    {"\\textstyle", ""},
    {"\\scriptstyle", ""},
    // Spacing and escaped characters
    {"\\quad", "&emsp;"},
    {"\\qquad", "&emsp;&emsp;"},
    {"\\,", "&thinsp;"},
    {"\\;", "&thinsp;"},
    {"\\:", " "},
    {"\\ ", " "},
    {"\\{", "&#123;"},
    {"\\}", "&#125;"},
    {"\\_", "&#95;"},
    {"\\^", "&#94;"},
    {"\\$", "&#36;"},
    {"\\&", "&amp;"},
    {"\\#", "&#35;"},
    {"\\%", "&#37;"},
    {"\\\\", "\n"},
};

}  // namespace

const std::span<const std::pair<std::string_view, std::string_view>> LATEX_SYMBOLS = kLatexSymbols;

namespace {

// (Constant tables like kLatexSymbols: nothing is built before main.)
constexpr std::pair<char32_t, std::string_view> kSuperscripts[] = {
    {U'0', "\u2070"}, {U'1', "\u00B9"}, {U'2', "\u00B2"}, {U'3', "\u00B3"}, {U'4', "\u2074"}, {U'5', "\u2075"},
    {U'6', "\u2076"}, {U'7', "\u2077"}, {U'8', "\u2078"}, {U'9', "\u2079"}, {U'+', "\u207A"}, {U'-', "\u207B"},
    {U'=', "\u207C"}, {U'(', "\u207D"}, {U')', "\u207E"}, {U'n', "\u207F"}, {U'i', "\u2071"},
    // A prime is raised already; the transpose sign as the raised T.
    {U'\u2032', "\u2032"}, {U'\u22A4', "\u1D40"},
};

constexpr std::pair<char32_t, std::string_view> kSubscripts[] = {
    {U'0', "\u2080"}, {U'1', "\u2081"}, {U'2', "\u2082"}, {U'3', "\u2083"}, {U'4', "\u2084"},
    {U'5', "\u2085"}, {U'6', "\u2086"}, {U'7', "\u2087"}, {U'8', "\u2088"}, {U'9', "\u2089"},
    {U'+', "\u208A"}, {U'-', "\u208B"}, {U'=', "\u208C"}, {U'(', "\u208D"}, {U')', "\u208E"},
    {U'a', "\u2090"}, {U'e', "\u2091"}, {U'o', "\u2092"}, {U'x', "\u2093"},
    // The other letters Unicode lowers: indices such as x_k, x_n or a_{ij}.
    {U'h', "\u2095"}, {U'k', "\u2096"}, {U'l', "\u2097"}, {U'm', "\u2098"}, {U'n', "\u2099"},
    {U'p', "\u209A"}, {U's', "\u209B"}, {U't', "\u209C"}, {U'i', "\u1D62"}, {U'j', "\u2C7C"},
    {U'r', "\u1D63"}, {U'u', "\u1D64"}, {U'v', "\u1D65"},
};

}  // namespace

const std::span<const std::pair<char32_t, std::string_view>> SUPERSCRIPTS = kSuperscripts;
const std::span<const std::pair<char32_t, std::string_view>> SUBSCRIPTS = kSubscripts;

namespace {

// The entries of kLatexSymbols in the order of their commands, as indices,
// sorted when the program is compiled: a look-up is a binary search, and no
// run builds a map of the table at its first one.
constexpr auto kLatexOrder = [] {
    std::array<std::uint16_t, std::size(kLatexSymbols)> order{};
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::size_t j = i;
        for (; j > 0 && kLatexSymbols[i].first < kLatexSymbols[order[j - 1]].first; --j) order[j] = order[j - 1];
        order[j] = static_cast<std::uint16_t>(i);
    }
    return order;
}();
static_assert(std::size(kLatexSymbols) <= 0xFFFF);
static_assert(std::adjacent_find(kLatexOrder.begin(), kLatexOrder.end(),
                                 [](std::uint16_t a, std::uint16_t b) {
                                     return kLatexSymbols[a].first == kLatexSymbols[b].first;
                                 }) == kLatexOrder.end(),
              "a command named twice");

// The text of a command of the table (backslash included), if it has one.
std::optional<std::string_view> symbol_text(std::string_view command) {
    const auto it = std::lower_bound(kLatexOrder.begin(), kLatexOrder.end(), command,
                                     [](std::uint16_t i, std::string_view c) { return kLatexSymbols[i].first < c; });
    if (it == kLatexOrder.end() || kLatexSymbols[*it].first != command) return std::nullopt;
    return kLatexSymbols[*it].second;
}

std::string escape_name(std::string_view name) {
    static const std::string_view special = " !$()*+-.:<=>?[\\]^{|}";
    std::string out;
    for (char c : name) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::optional<std::string_view> script_form(std::span<const std::pair<char32_t, std::string_view>> table, char32_t cp) {
    for (const auto& [c, form] : table)
        if (c == cp) return form;
    return std::nullopt;
}

std::optional<std::string> script(std::string_view group,
                                  std::span<const std::pair<char32_t, std::string_view>> table) {
    std::u32string chars = Util::Utf8::to_u32(group);
    if (chars.size() == 1) {
        const std::optional<std::string_view> form = script_form(table, chars[0]);
        return form ? std::optional<std::string>(*form) : std::nullopt;
    }
    if (chars.size() > 4) return std::nullopt;
    // Every character raised or lowered, or none: x_{k-1} written "xk₋₁"
    // reads as x times k minus a lowered one.
    std::string out;
    for (const char32_t cp : chars) {
        const std::optional<std::string_view> form = script_form(table, cp);
        if (!form) return std::nullopt;
        out += *form;
    }
    return out;
}

// Where each "{" of a text closes (npos when it does not), found in one
// pass so that no group is searched for twice.
std::vector<std::size_t> closing_braces(std::string_view s) {
    std::vector<std::size_t> close(s.size(), std::string_view::npos), open;
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k] == '{') {
            open.push_back(k);
        } else if (s[k] == '}' && !open.empty()) {
            close[open.back()] = k;
            open.pop_back();
        }
    }
    return close;
}

// One argument of a command at `i` (after white space), before `limit`: a
// group in braces, a command name, or one character. Its content and end.
struct Argument {
    std::size_t begin, end, next;
};
std::optional<Argument> argument_at(std::string_view s, const std::vector<std::size_t>& close, std::size_t i,
                                    std::size_t limit) {
    while (i < limit && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    if (i >= limit || s[i] == '}') return std::nullopt;
    if (s[i] == '{') {
        if (close[i] == std::string_view::npos || close[i] >= limit) return std::nullopt;
        return Argument{i + 1, close[i], close[i] + 1};
    }
    std::size_t end = i + 1;
    if (s[i] == '\\') {
        while (end < limit && std::isalpha(static_cast<unsigned char>(s[end]))) ++end;
        if (end == i + 1 && end < limit) ++end;
    } else {
        while (end < limit && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    }
    return Argument{i, end, end};
}

// Whether a side of a fraction needs brackets to stay one operand: a/b+c
// means (a/b)+c, so a+b over c is written (a+b)/c. What stands inside
// brackets or bars is one operand already: (a+b)/2, |R|/n, f(a,b)/2.
bool compound(std::string_view side) {
    static constexpr std::string_view operators[] = {" ", "+", "-", "=", "<", ">", ",", "/", "\u00B1", "\u2213",
                                                     "\u00D7", "\u00F7", "\u22C5", "\u2264", "\u2265"};
    int depth = 0;
    bool in_bars = false;
    for (std::size_t i = 0; i < side.size(); ++i) {
        const char c = side[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == '|') {
            in_bars = !in_bars;
        } else if (depth == 0 && !in_bars) {
            for (std::string_view op : operators)
                if (side.substr(i, op.size()) == op) return true;
        }
    }
    return false;
}

// The fractions of s[from, to) written out (see fractions below).
void append_fractions(std::string& out, std::string_view s, const std::vector<std::size_t>& close, std::size_t from,
                      std::size_t to, int depth) {
    static const Util::Regex name(R"(\\[dtc]?frac(?![A-Za-z]))");
    std::size_t copied = from;
    while (depth <= 16) {
        const auto m = name.search(s.substr(0, to), from);
        if (!m) break;
        const auto num = argument_at(s, close, m->end(), to);
        const auto den = num ? argument_at(s, close, num->next, to) : std::nullopt;
        if (!den) {
            from = m->end();
            continue;
        }
        out.append(s.substr(copied, m->start() - copied));
        for (const Argument* side : {&*num, &*den}) {
            std::string text;
            append_fractions(text, s, close, side->begin, side->end, depth + 1);
            const bool brackets = compound(text);
            if (side == &*den) out += '/';
            if (brackets) out += '(';
            out += text;
            if (brackets) out += ')';
        }
        copied = from = den->next;
    }
    out.append(s.substr(copied, to - copied));
}

// \frac{a}{b} (and \dfrac, \tfrac, \cfrac) written a/b, the arguments
// taken whole whatever braces they hold, fractions inside them too, and a
// side of more than one operand in brackets. Nested deeper than a formula
// ever is, the rest is left as it is.
std::string fractions(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_fractions(out, s, closing_braces(s), 0, s.size(), 0);
    return out;
}

// \not before a relation: its negated sign where there is one, else the
// sign struck through with a combining long solidus.
std::string negations(std::string_view s) {
    static const Util::Regex not_sign(R"(\\not(?![A-Za-z])\s*(\X))");
    static const std::pair<std::string_view, std::string_view> negated[] = {
        {"=", "\u2260"},      {"\u2208", "\u2209"}, {"\u2261", "\u2262"}, {"<", "\u226E"},      {">", "\u226F"},
        {"\u2264", "\u2270"}, {"\u2265", "\u2271"}, {"\u2282", "\u2284"}, {"\u2283", "\u2285"}, {"\u2286", "\u2288"},
        {"\u2287", "\u2289"}, {"\u223C", "\u2241"}, {"\u2248", "\u2249"}, {"\u2223", "\u2224"},
    };
    return not_sign.replace(s, [](const Util::Match& m) {
        const std::string_view sign = m.group(1);
        for (const auto& [plain, crossed] : negated)
            if (sign == plain) return std::string(crossed);
        if (sign == "\\" || sign == "{" || sign == "}") return std::string(m.group());
        return std::string(sign) + "\u0338";
    });
}

}  // namespace

const Util::Regex& commands_regex() {
    static const Util::Regex re = [] {
        std::vector<std::string> names;
        for (const auto& [command, text] : LATEX_SYMBOLS) names.emplace_back(command.substr(1));
        std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return Util::Utf8::length(a) > Util::Utf8::length(b);
        });
        std::string joined;
        // A name of letters ends where the letters do, as in TeX: a longer
        // command the table lacks (\pmod, \simeq) stays whole rather than
        // losing its start to a shorter one (\pm and "od").
        for (const auto& name : names) {
            if (!joined.empty()) joined += '|';
            joined += escape_name(name);
            if (!name.empty() && std::isalpha(static_cast<unsigned char>(name.back()))) joined += "(?![A-Za-z])";
        }
        return Util::Regex("\\\\(?:" + joined + ")");
    }();
    return re;
}

std::optional<std::string> superscript(std::string_view group) { return script(group, SUPERSCRIPTS); }

std::optional<std::string> subscript(std::string_view group) { return script(group, SUBSCRIPTS); }

namespace {

// The structure rules applied by hand to valid UTF-8, finding what their
// patterns find: the patterns would be compiled for the one or two formulas
// a document holds. Only where a script's one character is past ASCII is
// the pattern needed, to tell whether it is white space.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Each script of `mark` ('^' or '_') in `s` given to `script`: with
// `grouped`, those of a brace group holding no brace (mark{..}), else those
// of one character that is no white space or brace, a minus sign before it
// joining it (mark-x). Nothing when a script's character is past ASCII.
std::optional<std::string> scripts_by_hand(const std::string& s, char mark, bool grouped, const ScriptForm& script) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + 1)) {
        const std::size_t from = at + 1;  // the script's text
        std::size_t end = 0;              // of the script; none when 0
        if (grouped) {
            if (from < s.size() && s[from] == '{') {
                const std::size_t close = s.find_first_of("{}", from + 1);
                if (close != std::string::npos && s[close] == '}') end = close + 1;
            }
        } else {
            auto past_ascii = [&](std::size_t i) { return i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80; };
            auto plain = [&](std::size_t i) {
                return i < s.size() && !ascii_space(s[i]) && s[i] != '{' && s[i] != '}';
            };
            const bool minus = from < s.size() && s[from] == '-';
            if (past_ascii(minus ? from + 1 : from)) return std::nullopt;
            if (minus && plain(from + 1))
                end = from + 2;
            else if (plain(from))
                end = from + 1;
        }
        if (!end) continue;
        const std::string_view written = std::string_view(s).substr(at, end - at);
        out.append(s, copied, at - copied);
        out += script(grouped ? written.substr(2, written.size() - 3) : written.substr(1), written, mark == '^');
        copied = end;
        at = end - 1;
    }
    if (copied == 0) return s;
    out.append(s, copied);
    return out;
}

// s without the spaces and tabs that stand right before a script.
std::string without_space_before_scripts(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t run = i;
        while (run < s.size() && (s[run] == ' ' || s[run] == '\t')) ++run;
        if (run == i) {
            out += s[i++];
            continue;
        }
        if (run == s.size() || (s[run] != '^' && s[run] != '_')) out.append(s, i, run - i);
        i = run;
    }
    return out;
}

}  // namespace

std::string apply_structure_rules(std::string_view tex, const ScriptForm& script) {
    // An array's column format goes with its \begin.
    static const Util::Regex begin_end(R"(\\begin\{(?:array|subarray|tabular)\}\{[^{}]*\}|\\(?:begin|end)\{[^{}]*\})");
    // "." after \left or \right is the empty delimiter.
    static const Util::Regex left_right(R"(\\(?:left|right)(?![A-Za-z])\.?)");
    // White space before a script is no part of the formula: "\log _{2}"
    // is log₂.
    static const Util::Regex space_before_script(R"([ \t]+(?=[_^]))");
    static const Util::Regex sup_group(R"(\^\{([^{}]*)\})");
    static const Util::Regex sup_char(R"(\^(-?[^\s{}]))");
    static const Util::Regex sub_group(R"(_\{([^{}]*)\})");
    static const Util::Regex sub_char(R"(_(-?[^\s{}]))");
    static const Util::Regex braces(R"([{}])");
    // Most formulas are short and use few of these forms: a pattern runs
    // only over a text holding the character every match of it begins with.
    auto has = [](std::string_view text, char c) { return text.find(c) != std::string_view::npos; };
    // A rule runs only where the text it must begin with stands: most
    // formulas hold none of the commands, and each pass copies the text.
    auto holds = [](std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; };
    std::string s(tex);
    if (has(s, '\\')) {
        if (holds(s, "\\begin") || holds(s, "\\end")) s = begin_end.replace(s, "");
        if (holds(s, "\\left") || holds(s, "\\right")) s = left_right.replace(s, "");
        if (holds(s, "frac")) s = fractions(s);
        if (holds(s, "\\not")) s = negations(s);
    }
    // Text that is not UTF-8 is read by the patterns as repaired: it keeps
    // to them. (A script's form is valid UTF-8, but is checked with the
    // rest.)
    auto valid = [](const std::string& text) { return Util::Utf8::is_valid(text); };
    auto by_pattern = [&](const Util::Regex& re, bool sup) {
        return re.replace(s, [&script, sup](const Util::Match& m) { return script(m.group(1), m.group(), sup); });
    };
    auto scripts = [&](char mark, bool grouped, const Util::Regex& re) {
        std::optional<std::string> done = valid(s) ? scripts_by_hand(s, mark, grouped, script) : std::nullopt;
        return done ? std::move(*done) : by_pattern(re, mark == '^');
    };
    if (has(s, '^') || has(s, '_')) s = valid(s) ? without_space_before_scripts(s) : space_before_script.replace(s, "");
    if (has(s, '^')) {
        if (holds(s, "^{")) s = scripts('^', true, sup_group);
        s = scripts('^', false, sup_char);
    }
    if (has(s, '_')) {
        if (holds(s, "_{")) s = scripts('_', true, sub_group);
        s = scripts('_', false, sub_char);
    }
    if (!has(s, '{') && !has(s, '}')) return s;
    if (!valid(s)) return braces.replace(s, "");
    std::erase_if(s, [](char c) { return c == '{' || c == '}'; });
    return s;
}

namespace {

// The end of the run of letters after the backslash at `at`.
std::size_t letters_end(std::string_view s, std::size_t at) {
    std::size_t end = at + 1;
    while (end < s.size() && std::isalpha(static_cast<unsigned char>(s[end]))) ++end;
    return end;
}

// Whether a backslash in `s` is followed by one of `names` and no further
// letter.
template <std::size_t N>
bool has_command(std::string_view s, const std::string_view (&names)[N]) {
    for (std::size_t at = s.find('\\'); at != std::string_view::npos; at = s.find('\\', at + 1)) {
        const std::string_view name = s.substr(at + 1, letters_end(s, at) - at - 1);
        if (std::find(std::begin(names), std::end(names), name) != std::end(names)) return true;
    }
    return false;
}

}  // namespace

// "{}" when a match stands right after a command name of letters: the
// content put in the match's place must not run into that name (\leq\log
// would read as one unknown command \leqlog). The braces go with the others.
std::string_view after_command(const Util::Match& m) {
    std::string_view before = m.subject().substr(0, m.start());
    std::size_t i = before.size();
    while (i > 0 && std::isalpha(static_cast<unsigned char>(before[i - 1]))) --i;
    return i < before.size() && i > 0 && before[i - 1] == '\\' ? "{}" : "";
}

std::string unwrap_named_commands(std::string_view tex) {
    if (tex.find('\\') == std::string_view::npos) return std::string(tex);
    static const Util::Regex dressed(
        R"(\\(?:operatorname\*?|math(?:rm|it|bf|sf|tt|cal|bb|frak|scr)|text(?:rm|it|bf|sf|tt|normal)?|)"
        R"(mbox|boldsymbol|bm)\s*\{([^{}]*)\})");
    static const Util::Regex operator_name(
        R"(\\(arc(?:sin|cos|tan)|sinh|cosh|tanh|coth|sin|cos|tan|cot|sec|csc|log|ln|lg|exp|)"
        R"(limsup|liminf|lim|max|min|sup|inf|det|dim|ker|deg|gcd|arg|Pr|hom)(?![A-Za-z]))");
    // An accent over one letter becomes that letter with the combining mark;
    // over more, the letters alone.
    static const Util::Regex accent(R"(\\(hat|widehat|bar|overline|tilde|widetilde|vec|dot|ddot)\s*\{([^{}]*)\})");
    static const std::pair<std::string_view, std::string_view> marks[] = {
        {"hat", "\u0302"},       {"widehat", "\u0302"}, {"bar", "\u0304"}, {"overline", "\u0305"}, {"tilde", "\u0303"},
        {"widetilde", "\u0303"}, {"vec", "\u20D7"},     {"dot", "\u0307"}, {"ddot", "\u0308"},
    };
    // A dressing command without braces takes the one letter or command
    // after it (\mathbf X, \boldsymbol\theta): it goes, the rest stays.
    static const Util::Regex bare(
        R"(\\(?:math(?:rm|it|bf|sf|tt|cal|bb|frak|scr)|boldsymbol|bm)(?![A-Za-z])\s*(?=[A-Za-z0-9\\]))");
    // The names each pattern takes (the whole run of letters after a
    // backslash): a text that holds none of them is no match for it, and
    // is not run through it.
    static constexpr std::string_view dressed_names[] = {
        "operatorname", "mathrm",   "mathit",     "mathbf", "mathsf",     "mathtt", "mathcal",
        "mathbb",       "mathfrak", "mathscr",    "text",   "textrm",     "textit", "textbf",
        "textsf",       "texttt",   "textnormal", "mbox",   "boldsymbol", "bm"};
    static constexpr std::string_view bare_names[] = {"mathrm",  "mathit",     "mathbf", "mathsf",
                                                      "mathtt",  "mathcal",    "mathbb", "mathfrak",
                                                      "mathscr", "boldsymbol", "bm"};
    static constexpr std::string_view accent_names[] = {"hat",       "widehat", "bar", "overline", "tilde",
                                                        "widetilde", "vec",     "dot", "ddot"};
    static constexpr std::string_view operator_names[] = {
        "arcsin", "arccos", "arctan", "sinh", "cosh", "tanh", "coth",   "sin",    "cos", "tan", "cot",
        "sec",    "csc",    "log",    "ln",   "lg",   "exp",  "limsup", "liminf", "lim", "max", "min",
        "sup",    "inf",    "det",    "dim",  "ker",  "deg",  "gcd",    "arg",    "Pr",  "hom"};
    auto content = [](const Util::Match& m) { return std::string(after_command(m)) + std::string(m.group(1)); };
    // Accents and the commands that dress a group all take one in braces;
    // the dressing goes first, so that an accent over a dressed letter
    // (\hat{\mathbf{y}}) has the letter alone to go over.
    const bool group = tex.find('{') != std::string_view::npos;
    std::string s = group && has_command(tex, dressed_names) ? dressed.replace(tex, content) : std::string(tex);
    if (has_command(s, bare_names))
        s = bare.replace(s, [](const Util::Match& m) { return std::string(after_command(m)); });
    if (group && has_command(s, accent_names))
        s = accent.replace(s, [](const Util::Match& m) {
            std::string letters = std::string(after_command(m)) + std::string(m.group(2));
            if (Util::Utf8::length(m.group(2)) != 1) return letters;
            for (const auto& [name, mark] : marks)
                if (name == m.group(1)) return letters + std::string(mark);
            return letters;
        });
    return has_command(s, operator_names) ? operator_name.replace(s, content) : s;
}

namespace {

// The commands of LATEX_SYMBOLS in valid UTF-8 replaced by their text, as
// replacing every match of commands_regex() does, without the pattern: its
// names are runs of letters, which take the whole run after a backslash
// (a longer name the table lacks stays whole), and single characters.
std::string replace_symbol_commands(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    for (std::size_t at = s.find('\\'); at != std::string_view::npos;) {
        std::size_t end = letters_end(s, at);
        if (end == at + 1 && end < s.size()) ++end;
        const std::optional<std::string_view> text = symbol_text(s.substr(at, end - at));
        if (!text) {
            at = s.find('\\', at + 1);
            continue;
        }
        out.append(s.substr(copied, at - copied));
        out += *text;
        copied = end;
        at = s.find('\\', end);
    }
    out.append(s.substr(copied));
    return out;
}

}  // namespace

std::string latex_to_text(std::string_view tex) {
    static const std::pair<std::string_view, std::string_view> entities[] = {
        {"&emsp;", "\u2003"}, {"&thinsp;", "\u2009"}, {"&#123;", "{"}, {"&#125;", "}"}, {"&#95;", "_"},
        {"&#94;", "^"},       {"&#36;", "$"},         {"&#35;", "#"},  {"&#37;", "%"},  {"&amp;", "&"},
    };

    std::string s = unwrap_named_commands(tex);
    // Every command and every entity below begins with its one character.
    // (The pattern reads text that is not UTF-8 as repaired, which the
    // scan does not: such text keeps to the pattern.)
    if (s.find('\\') != std::string::npos)
        s = Util::Utf8::is_valid(s) ? replace_symbol_commands(s)
                                    : commands_regex().replace(s, [](const Util::Match& m) {
                                          const std::optional<std::string_view> text = symbol_text(m.group());
                                          return std::string(text ? *text : m.group());
                                      });
    // The column marks of an alignment ("&=", "&\Rightarrow"), which a
    // display formula too wide for its lines still has when it is written
    // on one; the entity forms the symbol step wrote stay.
    static const Util::Regex alignment(R"(&(?!(?:emsp|thinsp|amp|#[0-9]+);))");
    if (s.find('&') != std::string::npos) s = alignment.replace(s, "");
    s = apply_structure_rules(s, [](std::string_view content, std::string_view written, bool sup) {
        auto form = sup ? superscript(content) : subscript(content);
        return form ? *form : std::string(written);
    });
    if (s.find('&') != std::string::npos)
        for (const auto& [form, text] : entities) s = Util::replace_all(s, form, text);
    return s;
}

}  // namespace MathRender
