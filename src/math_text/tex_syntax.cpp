/*
 * Turns TeX math source into tokens and answers the lookups about symbols and commands that
 * parsing needs. tokenize reads the text as code points: it groups each backslash command into one
 * token, folds whitespace runs into one Space, drops % comments, rejects characters it cannot
 * show, and always ends with an End token. The symbol table is sorted and copied into fixed-size
 * entries at compile time, so find_symbol is a binary search. Big operators, operator names and
 * negations are small arrays scanned in order by entry_of. pair_brackets takes a token vector such
 * as tokenize returns and marks which opening brackets have a matching closer.
 */
#include "math_text/tex_syntax.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "util/utf8.hpp"

namespace TexSyntax {

using namespace std::string_view_literals;

// ---------------------------------------------------------------------------
// Tokens

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Throws Error for a backslash at the very end, for any '$' and for unsupported characters. For
// example, "\alpha_1" gives Command "alpha", Sub, Char '1', End.
std::vector<Token> tokenize(std::string_view tex) {
    // Working on code points makes a multibyte character one Char token and lets a command name
    // end at any non-letter code point.
    std::u32string s = Util::Utf8::to_u32(tex);
    std::vector<Token> out;
    // At most one token a character, and the end (room for an ordinary
    // formula at once; a longer one grows as usual).
    out.reserve(std::min<std::size_t>(s.size() + 1, 1024));
    // The loop header does not advance i: each branch moves it past what it consumed.
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = s[i];
        // A command name is a run of ASCII letters, or else the single character after the
        // backslash.
        if (c == U'\\') {
            if (i + 1 >= s.size()) throw Error("stray \\ at the end");
            std::size_t j = i + 1;
            // In "\alpha2" the name stops before the digit, so '2' becomes its own Char token.
            if (is_ascii_letter(s[j])) {
                while (j < s.size() && is_ascii_letter(s[j])) ++j;
            } else {
                ++j;
            }
            // The name is stored as UTF-8 and excludes the backslash, so "\\" gives the name "\",
            // the same name \newline is mapped to below.
            std::string name = Util::Utf8::from_u32(s.substr(i + 1, j - i - 1));
            // \newline ends a row as \\ does, in an alignment and in a
            // display formula alike.
            if (name == "newline") name = "\\";
            out.push_back({Tok::Command, 0, std::move(name)});
            i = j;
            continue;
        }
        // i is advanced before the switch, so each case that continues has already consumed c, and
        // the comment scan starts just after the '%'.
        ++i;
        switch (c) {
            case U'{':
                out.push_back({Tok::Open});
                continue;
            case U'}':
                out.push_back({Tok::Close});
                continue;
            case U'^':
                out.push_back({Tok::Sup});
                continue;
            case U'_':
                out.push_back({Tok::Sub});
                continue;
            case U'&':
                out.push_back({Tok::Amp});
                continue;
            case U'~':
                out.push_back({Tok::Tilde});
                continue;
            // The scan stops on the newline without consuming it, so the next pass turns that
            // newline into a Space token.
            case U'%':
                while (i < s.size() && s[i] != U'\n') ++i;
                continue;
            case U'#':
                out.push_back({Tok::Param});
                continue;
            case U'$':
                throw Error("math shift inside math");
            default:
                break;
        }
        // Consecutive whitespace gives one token: "a  \n b" yields Char, Space, Char. Spaces after
        // a command also produce a Space token here.
        if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r') {
            if (out.empty() || out.back().type != Tok::Space) out.push_back({Tok::Space});
            continue;
        }
        // Rejects C0 controls, DEL, C1 controls and any character the width function reports as
        // taking no columns; the message names the code point, such as "U+0007".
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || Util::Utf8::char_width(c) == 0) {
            char hex[16];
            // %04X pads to at least four hex digits; 16 bytes hold "U+", up to eight digits and
            // the terminator.
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
            throw Error(std::string("unsupported character ") + hex);
        }
        out.push_back({Tok::Char, c});
    }
    // Every result ends with End, so empty input gives exactly one token.
    out.push_back({Tok::End});
    return out;
}

// ---------------------------------------------------------------------------
// Symbols

namespace {

// A source entry pairing a command name with its symbol; the shown code reads these only in the
// compile-time computations below.
struct NamedSymbol {
    std::string_view name;
    Symbol symbol;
};

// Order here does not matter, as the table is sorted below, but a name may appear only once
// (checked at compile time). Different names may share text and class, as "le" and "leq" do.
constexpr NamedSymbol kSymbols[] = {
        // Greek
        {"alpha", {"α", Cls::Ord}},
        {"beta", {"β", Cls::Ord}},
        {"gamma", {"γ", Cls::Ord}},
        {"delta", {"δ", Cls::Ord}},
        {"epsilon", {"ε", Cls::Ord}},
        {"varepsilon", {"ε", Cls::Ord}},
        {"zeta", {"ζ", Cls::Ord}},
        {"eta", {"η", Cls::Ord}},
        {"theta", {"θ", Cls::Ord}},
        {"vartheta", {"ϑ", Cls::Ord}},
        {"iota", {"ι", Cls::Ord}},
        {"kappa", {"κ", Cls::Ord}},
        {"lambda", {"λ", Cls::Ord}},
        {"mu", {"μ", Cls::Ord}},
        {"nu", {"ν", Cls::Ord}},
        {"xi", {"ξ", Cls::Ord}},
        {"omicron", {"ο", Cls::Ord}},
        {"pi", {"π", Cls::Ord}},
        {"varpi", {"ϖ", Cls::Ord}},
        {"rho", {"ρ", Cls::Ord}},
        {"varrho", {"ϱ", Cls::Ord}},
        {"sigma", {"σ", Cls::Ord}},
        {"varsigma", {"ς", Cls::Ord}},
        {"tau", {"τ", Cls::Ord}},
        {"upsilon", {"υ", Cls::Ord}},
        {"phi", {"φ", Cls::Ord}},
        {"varphi", {"φ", Cls::Ord}},
        {"chi", {"χ", Cls::Ord}},
        {"psi", {"ψ", Cls::Ord}},
        {"omega", {"ω", Cls::Ord}},
        {"Gamma", {"Γ", Cls::Ord}},
        {"Delta", {"Δ", Cls::Ord}},
        {"Theta", {"Θ", Cls::Ord}},
        {"Lambda", {"Λ", Cls::Ord}},
        {"Xi", {"Ξ", Cls::Ord}},
        {"Pi", {"Π", Cls::Ord}},
        {"Sigma", {"Σ", Cls::Ord}},
        {"Upsilon", {"Υ", Cls::Ord}},
        {"Phi", {"Φ", Cls::Ord}},
        {"Psi", {"Ψ", Cls::Ord}},
        {"Omega", {"Ω", Cls::Ord}},
        // Binary operators
        {"pm", {"±", Cls::Bin}},
        {"mp", {"∓", Cls::Bin}},
        {"times", {"×", Cls::Bin}},
        {"div", {"÷", Cls::Bin}},
        {"cdot", {"⋅", Cls::Bin}},
        {"ast", {"∗", Cls::Bin}},
        {"star", {"⋆", Cls::Bin}},
        {"circ", {"∘", Cls::Bin}},
        {"bullet", {"∙", Cls::Bin}},
        {"oplus", {"⊕", Cls::Bin}},
        {"ominus", {"⊖", Cls::Bin}},
        {"otimes", {"⊗", Cls::Bin}},
        {"cup", {"∪", Cls::Bin}},
        {"cap", {"∩", Cls::Bin}},
        {"setminus", {"∖", Cls::Bin}},
        {"land", {"∧", Cls::Bin}},
        {"lor", {"∨", Cls::Bin}},
        {"wedge", {"∧", Cls::Bin}},
        {"vee", {"∨", Cls::Bin}},
        {"bmod", {"mod", Cls::Bin}},
        // Relations
        {"leq", {"≤", Cls::Rel}},
        {"le", {"≤", Cls::Rel}},
        {"geq", {"≥", Cls::Rel}},
        {"ge", {"≥", Cls::Rel}},
        {"neq", {"≠", Cls::Rel}},
        {"ne", {"≠", Cls::Rel}},
        {"ll", {"≪", Cls::Rel}},
        {"gg", {"≫", Cls::Rel}},
        {"approx", {"≈", Cls::Rel}},
        {"equiv", {"≡", Cls::Rel}},
        {"sim", {"∼", Cls::Rel}},
        {"simeq", {"≃", Cls::Rel}},
        {"cong", {"≅", Cls::Rel}},
        {"propto", {"∝", Cls::Rel}},
        {"in", {"∈", Cls::Rel}},
        {"notin", {"∉", Cls::Rel}},
        {"ni", {"∋", Cls::Rel}},
        {"subset", {"⊂", Cls::Rel}},
        {"supset", {"⊃", Cls::Rel}},
        {"subseteq", {"⊆", Cls::Rel}},
        {"supseteq", {"⊇", Cls::Rel}},
        {"perp", {"⊥", Cls::Rel}},
        {"parallel", {"∥", Cls::Rel}},
        {"mid", {"∣", Cls::Rel}},
        {"coloneqq", {"≔", Cls::Rel}},
        {"models", {"⊨", Cls::Rel}},
        {"vdash", {"⊢", Cls::Rel}},
        {"to", {"→", Cls::Rel}},
        {"rightarrow", {"→", Cls::Rel}},
        {"leftarrow", {"←", Cls::Rel}},
        {"gets", {"←", Cls::Rel}},
        {"leftrightarrow", {"↔", Cls::Rel}},
        {"Rightarrow", {"⇒", Cls::Rel}},
        {"Leftarrow", {"⇐", Cls::Rel}},
        {"Leftrightarrow", {"⇔", Cls::Rel}},
        {"implies", {"⟹", Cls::Rel}},
        {"iff", {"⟺", Cls::Rel}},
        {"mapsto", {"↦", Cls::Rel}},
        {"uparrow", {"↑", Cls::Rel}},
        {"downarrow", {"↓", Cls::Rel}},
        {"longrightarrow", {"⟶", Cls::Rel}},
        {"longleftarrow", {"⟵", Cls::Rel}},
        // Ordinary symbols
        {"infty", {"∞", Cls::Ord}},
        {"partial", {"∂", Cls::Ord}},
        {"nabla", {"∇", Cls::Ord}},
        {"forall", {"∀", Cls::Ord}},
        {"exists", {"∃", Cls::Ord}},
        {"nexists", {"∄", Cls::Ord}},
        {"emptyset", {"∅", Cls::Ord}},
        {"varnothing", {"∅", Cls::Ord}},
        {"neg", {"¬", Cls::Ord}},
        {"lnot", {"¬", Cls::Ord}},
        {"angle", {"∠", Cls::Ord}},
        {"ell", {"ℓ", Cls::Ord}},
        {"hbar", {"ℏ", Cls::Ord}},
        {"Re", {"ℜ", Cls::Ord}},
        {"Im", {"ℑ", Cls::Ord}},
        {"aleph", {"ℵ", Cls::Ord}},
        {"degree", {"°", Cls::Ord}},
        {"prime", {"′", Cls::Ord}},
        {"dots", {"…", Cls::Ord}},
        {"ldots", {"…", Cls::Ord}},
        {"cdots", {"⋯", Cls::Ord}},
        {"vdots", {"⋮", Cls::Ord}},
        {"ddots", {"⋱", Cls::Ord}},
        {"top", {"⊤", Cls::Ord}},
        {"bot", {"⊥", Cls::Ord}},
        {"triangle", {"△", Cls::Ord}},
        {"square", {"□", Cls::Ord}},
        {"checkmark", {"✓", Cls::Ord}},
        {"surd", {"√", Cls::Ord}},
        {"vert", {"|", Cls::Ord}},
        {"Vert", {"‖", Cls::Ord}},
        {"|", {"‖", Cls::Ord}},
        {"backslash", {"\\", Cls::Ord}},
        // Brackets
        {"langle", {"⟨", Cls::Open}},
        {"rangle", {"⟩", Cls::Close}},
        {"lceil", {"⌈", Cls::Open}},
        {"rceil", {"⌉", Cls::Close}},
        {"lfloor", {"⌊", Cls::Open}},
        {"rfloor", {"⌋", Cls::Close}},
        {"lvert", {"|", Cls::Open}},
        {"rvert", {"|", Cls::Close}},
        {"lVert", {"‖", Cls::Open}},
        {"rVert", {"‖", Cls::Close}},
        {"{", {"{", Cls::Open}},
        {"}", {"}", Cls::Close}},
        {"lbrace", {"{", Cls::Open}},
        {"rbrace", {"}", Cls::Close}},
        {"lbrack", {"[", Cls::Open}},
        {"rbrack", {"]", Cls::Close}},
        // More arrows, relations, operators and symbols
        {"Longrightarrow", {"⟹", Cls::Rel}},
        {"Longleftarrow", {"⟸", Cls::Rel}},
        {"Longleftrightarrow", {"⟺", Cls::Rel}},
        {"longleftrightarrow", {"⟷", Cls::Rel}},
        {"longmapsto", {"⟼", Cls::Rel}},
        {"hookrightarrow", {"↪", Cls::Rel}},
        {"hookleftarrow", {"↩", Cls::Rel}},
        {"leadsto", {"⇝", Cls::Rel}},
        {"rightleftharpoons", {"⇌", Cls::Rel}},
        {"Uparrow", {"⇑", Cls::Rel}},
        {"Downarrow", {"⇓", Cls::Rel}},
        {"updownarrow", {"↕", Cls::Rel}},
        {"Updownarrow", {"⇕", Cls::Rel}},
        {"nearrow", {"↗", Cls::Rel}},
        {"searrow", {"↘", Cls::Rel}},
        {"swarrow", {"↙", Cls::Rel}},
        {"nwarrow", {"↖", Cls::Rel}},
        {"leqslant", {"⩽", Cls::Rel}},
        {"geqslant", {"⩾", Cls::Rel}},
        {"prec", {"≺", Cls::Rel}},
        {"succ", {"≻", Cls::Rel}},
        {"preceq", {"⪯", Cls::Rel}},
        {"succeq", {"⪰", Cls::Rel}},
        {"sqsubseteq", {"⊑", Cls::Rel}},
        {"sqsupseteq", {"⊒", Cls::Rel}},
        {"doteq", {"≐", Cls::Rel}},
        {"asymp", {"≍", Cls::Rel}},
        {"bowtie", {"⋈", Cls::Rel}},
        {"dashv", {"⊣", Cls::Rel}},
        {"lesssim", {"≲", Cls::Rel}},
        {"gtrsim", {"≳", Cls::Rel}},
        {"nleq", {"≰", Cls::Rel}},
        {"ngeq", {"≱", Cls::Rel}},
        {"nsubseteq", {"⊈", Cls::Rel}},
        {"because", {"∵", Cls::Rel}},
        {"therefore", {"∴", Cls::Rel}},
        {"dagger", {"†", Cls::Bin}},
        {"ddagger", {"‡", Cls::Bin}},
        {"odot", {"⊙", Cls::Bin}},
        {"oslash", {"⊘", Cls::Bin}},
        {"uplus", {"⊎", Cls::Bin}},
        {"sqcup", {"⊔", Cls::Bin}},
        {"sqcap", {"⊓", Cls::Bin}},
        {"amalg", {"⨿", Cls::Bin}},
        {"diamond", {"⋄", Cls::Bin}},
        {"wr", {"≀", Cls::Bin}},
        {"triangleleft", {"◁", Cls::Bin}},
        {"triangleright", {"▷", Cls::Bin}},
        {"wp", {"℘", Cls::Ord}},
        {"complement", {"∁", Cls::Ord}},
        {"imath", {"ı", Cls::Ord}},
        {"jmath", {"ȷ", Cls::Ord}},
        {"Box", {"□", Cls::Ord}},
        {"flat", {"♭", Cls::Ord}},
        {"sharp", {"♯", Cls::Ord}},
        {"natural", {"♮", Cls::Ord}},
        {"nmid", {"∤", Cls::Rel}},
        {"nparallel", {"∦", Cls::Rel}},
        {"triangleq", {"≜", Cls::Rel}},
        {"intercal", {"⊺", Cls::Bin}},
        {"digamma", {"ϝ", Cls::Ord}},
        {"clubsuit", {"♣", Cls::Ord}},
        {"diamondsuit", {"♢", Cls::Ord}},
        {"heartsuit", {"♡", Cls::Ord}},
        {"spadesuit", {"♠", Cls::Ord}},
        {"beth", {"ℶ", Cls::Ord}},
        {"gimel", {"ℷ", Cls::Ord}},
        {"mho", {"℧", Cls::Ord}},
        {"varkappa", {"ϰ", Cls::Ord}},
        {"S", {"§", Cls::Ord}},
        {"P", {"¶", Cls::Ord}},
        {"dotsc", {"…", Cls::Ord}},
        {"dotsb", {"⋯", Cls::Ord}},
        {"vartriangle", {"△", Cls::Ord}},
        {"blacksquare", {"■", Cls::Ord}},
        {"lozenge", {"◊", Cls::Ord}},
        {"cdotp", {"·", Cls::Punct}},
        // Escaped characters
        {"_", {"_", Cls::Ord}},
        {"%", {"%", Cls::Ord}},
        {"$", {"$", Cls::Ord}},
        {"#", {"#", Cls::Ord}},
        {"&", {"&", Cls::Ord}},
        {"colon", {":", Cls::Punct}},
};

// The longest name and text of the table, and room for each with its end.
constexpr std::size_t kNameRoom = [] {
    std::size_t n = 0;
    for (const NamedSymbol& s : kSymbols) n = std::max(n, s.name.size());
    return n + 1;
}();
constexpr std::size_t kTextRoom = [] {
    std::size_t n = 0;
    // Sizes are in UTF-8 bytes, not characters: "≤" counts 3 bytes.
    for (const NamedSymbol& s : kSymbols) n = std::max(n, std::string_view(s.symbol.text).size());
    return n + 1;
}();

// An entry with its name and text held in place rather than pointed to: a
// table of pointers is relocated at every start of the program, a page of
// it written for every 4 KiB.
struct StoredSymbol {
    char name[kNameRoom];
    // The table is value-initialised before copying, and each array has one byte more than its
    // longest entry, so every text is followed by a zero byte and can be returned as a C string.
    char text[kTextRoom];
    // Fits in one byte because of the static_assert below, which bounds every name at 255 bytes.
    std::uint8_t name_size;
    Cls cls;
    // Uses the stored size rather than the zero padding to delimit the name.
    constexpr std::string_view name_view() const { return {name, name_size}; }
};
static_assert(kNameRoom <= 0x100, "a name too long to store");

// The table sorted by name when the program is compiled: a lookup is a
// binary search, and no run builds a hash table of it first.
constexpr auto kSortedSymbols = [] {
    // An insertion sort run during compilation. It compares string_views byte by byte, the same
    // order lower_bound uses in find_symbol, so uppercase names such as "Gamma" sort before
    // "alpha".
    std::array<NamedSymbol, std::size(kSymbols)> sorted{};
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        std::size_t j = i;
        // Shifts each later-sorting entry one place right until the slot for kSymbols[i] is found.
        for (; j > 0 && kSymbols[i].name < sorted[j - 1].name; --j) sorted[j] = sorted[j - 1];
        sorted[j] = kSymbols[i];
    }
    // The empty braces zero every byte, which gives the padding after each copied name and text.
    std::array<StoredSymbol, std::size(kSymbols)> stored{};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const std::string_view text(sorted[i].symbol.text);
        std::copy(sorted[i].name.begin(), sorted[i].name.end(), stored[i].name);
        std::copy(text.begin(), text.end(), stored[i].text);
        stored[i].name_size = static_cast<std::uint8_t>(sorted[i].name.size());
        stored[i].cls = sorted[i].symbol.cls;
    }
    return stored;
}();
// Sorting puts equal names next to each other, so an adjacent pair with the same name is enough to
// detect a duplicate.
static_assert(std::adjacent_find(kSortedSymbols.begin(), kSortedSymbols.end(),
                                 [](const StoredSymbol& a, const StoredSymbol& b) {
                                     return a.name_view() == b.name_view();
                                 }) == kSortedSymbols.end(),
              "a symbol named twice");

}  // namespace

// Looks up a command name (without backslash) by binary search and needs an exact match: "alph"
// finds the entry "alpha", whose name differs, so the result is nullopt. The returned text points
// into the static table.
std::optional<Symbol> find_symbol(std::string_view name) {
    auto it = std::lower_bound(kSortedSymbols.begin(), kSortedSymbols.end(), name,
                               [](const StoredSymbol& e, std::string_view n) { return e.name_view() < n; });
    if (it == kSortedSymbols.end() || it->name_view() != name) return std::nullopt;
    return Symbol{it->text, it->cls};
}

// Class of a character typed directly.
Cls char_class(char32_t c) {
    // Classes a character typed directly; letters, digits and anything unlisted are Ord. ':' is
    // Rel here, while the \colon command is Punct, and '!' and '?' are Close, as ')' is.
    switch (c) {
        case U'+':
        case U'-':
        case U'*':
        case U'±':
        case U'×':
        case U'÷':
        case U'·':
        case U'⋅':
        case U'∓':
        case U'∪':
        case U'∩':
        case U'∧':
        case U'∨':
            return Cls::Bin;
        case U'=':
        case U'<':
        case U'>':
        case U':':
        case U'≤':
        case U'≥':
        case U'≠':
        case U'≈':
        case U'≡':
        case U'∈':
        case U'∉':
        case U'→':
        case U'←':
        case U'⇒':
        case U'⇔':
        case U'∼':
        case U'⊂':
        case U'⊆':
        case U'⊃':
        case U'⊇':
            return Cls::Rel;
        case U',':
        case U';':
            return Cls::Punct;
        case U'(':
        case U'[':
            return Cls::Open;
        case U')':
        case U']':
        case U'!':
        case U'?':
            return Cls::Close;
        default:
            return Cls::Ord;
    }
}

namespace {

// Looked up by name with a linear scan through entry_of; big_ops exposes the array in this order.
constexpr BigOp BIG_OPS[] = {
    {"sum", "∑", {}, 0, true},
    {"prod", "∏", {}, 0, true},
    {"coprod", "∐", {}, 0, true},
    {"bigcup", "⋃", {}, 0, true},
    {"bigcap", "⋂", {}, 0, true},
    {"bigoplus", "⨁", {}, 0, true},
    {"bigotimes", "⨂", {}, 0, true},
    {"bigvee", "⋁", {}, 0, true},
    {"bigwedge", "⋀", {}, 0, true},
    {"int", "∫", {"⌠", "⎮", "⌡"}, 1, false},
    {"iint", "∬", {"⌠⌠", "⎮⎮", "⌡⌡"}, 1, false},
    {"iiint", "∭", {"⌠⌠⌠", "⎮⎮⎮", "⌡⌡⌡"}, 1, false},
    {"oint", "∮", {"⌠", "∮", "⌡"}, 1, false},
    {"oiint", "∯", {"⌠⌠", "∯", "⌡⌡"}, 1, false},
    {"oiiint", "∰", {"⌠⌠⌠", "∰", "⌡⌡⌡"}, 1, false},
};

// The printed text can differ from the command name: \limsup prints "lim sup" with a space.
constexpr OperatorName OPERATOR_NAMES[] = {
    {"sin", "sin", false},       {"cos", "cos", false},   {"tan", "tan", false},       {"cot", "cot", false},
    {"sec", "sec", false},       {"csc", "csc", false},   {"arcsin", "arcsin", false}, {"arccos", "arccos", false},
    {"arctan", "arctan", false}, {"sinh", "sinh", false}, {"cosh", "cosh", false},     {"tanh", "tanh", false},
    {"coth", "coth", false},     {"log", "log", false},   {"ln", "ln", false},         {"lg", "lg", false},
    {"exp", "exp", false},       {"deg", "deg", false},   {"dim", "dim", false},       {"ker", "ker", false},
    {"hom", "hom", false},       {"arg", "arg", false},   {"lim", "lim", true},        {"limsup", "lim sup", true},
    {"liminf", "lim inf", true}, {"max", "max", true},    {"min", "min", true},        {"sup", "sup", true},
    {"inf", "inf", true},        {"det", "det", true},    {"gcd", "gcd", true},        {"Pr", "Pr", true},
};

// A relation is keyed either by the typed character ("=") or by a command name ("in"), so one
// table serves both forms.
struct Negation {
    std::string_view relation;
    const char* negated;
};

// For example, find_negation("leq") gives "≰", and find_negation("neq") gives null because "neq"
// is not a key.
constexpr Negation NEGATIONS[] = {
    {"=", "≠"},      {"<", "≮"},        {">", "≯"},        {"in", "∉"},  {"equiv", "≢"},
    {"subset", "⊄"}, {"supset", "⊅"},   {"leq", "≰"},      {"geq", "≱"}, {"sim", "≁"},
    {"approx", "≉"}, {"subseteq", "⊈"}, {"supseteq", "⊉"}, {"mid", "∤"}, {"parallel", "∦"},
};

// The entry of a short table whose key is `key`, or null: each table is a
// few dozen entries, read where they lie instead of hashed at first use.
template <typename Entry, std::size_t N, typename Key>
const Entry* entry_of(const Entry (&table)[N], Key key, std::string_view name) {
    // The scan compares the member named by the pointer-to-member key; the first match wins, and
    // null means no entry.
    for (const Entry& e : table)
        if (e.*key == name) return &e;
    return nullptr;
}

}  // namespace

// The span views a static array, so it stays valid for the life of the program.
std::span<const BigOp> big_ops() { return BIG_OPS; }

const BigOp* find_big_op(std::string_view name) { return entry_of(BIG_OPS, &BigOp::name, name); }

const OperatorName* find_operator_name(std::string_view name) {
    return entry_of(OPERATOR_NAMES, &OperatorName::name, name);
}

const char* find_negation(std::string_view relation) {
    const Negation* n = entry_of(NEGATIONS, &Negation::relation, relation);
    return n ? n->negated : nullptr;
}

// Recognises \left, \right, \middle and the \big family, each taking a delimiter as its next
// token. "beta" passes the first-letter test but is not in the list, so the result is false.
bool is_delimiter_command(const std::string& n) {
    // Every name begins with one of these letters; most commands are
    // turned away by that alone.
    if (n.empty() || (n[0] != 'l' && n[0] != 'r' && n[0] != 'm' && n[0] != 'b' && n[0] != 'B')) return false;
    static const char* const names[] = {"left",  "right", "middle", "big",   "Big",   "bigg",  "Bigg",
                                        "bigl",  "bigr",  "Bigl",   "Bigr",  "biggl", "biggr", "Biggl",
                                        "Biggr", "bigm",  "Bigm",   "biggm", "Biggm"};
    return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

// Pairs "(" with ")", "[" with "]" and "\{" with "\}" inside one group, cell
// or \left...\right, so a bracketed group can grow with its content; brackets
// without a partner ("[0, 1)") stay plain characters.
void pair_brackets(std::vector<Token>& t) {
    struct Open {
        std::size_t at;
        char32_t closer;
    };
    // One list of unmatched openers for each nesting level. The bottom frame is never popped,
    // because of the size checks, so a stray closing brace or \right cannot empty the stack.
    std::vector<std::vector<Open>> frames(1);
    // This makes "\left( x \right)" leave both parentheses out of pairing.
    bool skip_next = false;  // the delimiter after \left and friends
    for (std::size_t i = 0; i < t.size(); ++i) {
        Token& k = t[i];
        // Spaces are passed over before skip_next is checked, so in "\left (" the parenthesis is
        // still the skipped delimiter.
        if (k.type == Tok::Space) continue;
        if (skip_next) {
            skip_next = false;
            continue;
        }
        // opener holds the character that would close the bracket just read; closer holds the
        // closing character itself.
        char32_t opener = 0, closer = 0;
        if (k.type == Tok::Char) {
            if (k.ch == U'(')
                opener = U')';
            else if (k.ch == U'[')
                opener = U']';
            else if (k.ch == U')' || k.ch == U']')
                closer = k.ch;
        } else if (k.type == Tok::Command) {
            // Either spelling opens or closes, so "\{ ... \rbrace" pairs.
            if (k.name == "{"sv || k.name == "lbrace"sv)
                opener = U'}';
            else if (k.name == "}"sv || k.name == "rbrace"sv)
                closer = U'}';
            else if (k.name == "left"sv || k.name == "begin"sv)
                frames.emplace_back();
            else if ((k.name == "right"sv || k.name == "end"sv) && frames.size() > 1)
                frames.pop_back();
            else if (k.name == "\\"sv || k.name == "cr"sv)
                frames.back().clear();
            // Set for \left and \right too, so their delimiters are skipped after the frame is
            // pushed or popped.
            if (is_delimiter_command(k.name)) skip_next = true;
        } else if (k.type == Tok::Open) {
            frames.emplace_back();
        } else if (k.type == Tok::Close) {
            if (frames.size() > 1) frames.pop_back();
        } else if (k.type == Tok::Amp) {
            frames.back().clear();
        }
        if (opener) frames.back().push_back({i, opener});
        if (closer) {
            auto& open = frames.back();
            // The innermost opener of the same kind; openers above it stay
            // unpaired.
            for (std::size_t j = open.size(); j-- > 0;) {
                if (open[j].closer == closer) {
                    // Only the opening token records its partner, the index of its closer; the
                    // closing token's partner is not set here.
                    t[open[j].at].partner = i;
                    open.resize(j);
                    break;
                }
            }
        }
    }
}

// Tests raw UTF-8 text for the command `name` at byte `at`. "\left" matches "left", but
// "\leftarrow" does not, because a letter follows the name. With `at` equal to s.size(), the first
// compare sees an empty substring and the result is false.
bool command_at(std::string_view s, std::size_t at, std::string_view name) {
    if (s.compare(at, 1, "\\") != 0 || s.compare(at + 1, name.size(), name) != 0) return false;
    const std::size_t after = at + 1 + name.size();
    // The name ends at the end of the text or at a byte that is not an ASCII letter. Bytes of
    // multibyte UTF-8 characters are 0x80 or above once cast, so they never count as letters.
    return after >= s.size() || !is_ascii_letter(static_cast<unsigned char>(s[after]));
}

}  // namespace TexSyntax
