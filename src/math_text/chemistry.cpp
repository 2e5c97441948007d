// Chemical formulas and equations as \ce writes them, turned into TeX:
// "2H2O" is a coefficient, then H with the count 2 as a subscript, then O;
// "SO4^2-" and "Na+" carry charges; "(aq)" after a formula is its state;
// "^{14}_{6}C" is a nuclide;
// "->", "<-", "<->" and "<=>" are reaction arrows, the first two with
// optional labels "[above][below]". Anything outside this is an Error, so
// that the formula is shown some other way instead of being set wrong.
#include <optional>
#include <string>
#include <string_view>

#include "math_text/tex_macros.hpp"
#include "util/utf8.hpp"

namespace TexSyntax {
namespace {

bool upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool lower(char32_t c) { return c >= U'a' && c <= U'z'; }
bool digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

struct Arrow {
    std::u32string_view text;
    const char* plain;     // without labels
    const char* labelled;  // the stretching arrow, or null: labels go over and under
};

// Longest first, so that "<=>" is not read as "<=" and ">".
constexpr Arrow ARROWS[] = {
    {U"<->", "\\longleftrightarrow", nullptr},
    {U"<=>", "\\rightleftharpoons", nullptr},
    {U"->", "\\longrightarrow", "\\xrightarrow"},
    {U"<-", "\\longleftarrow", "\\xleftarrow"},
};

class Converter {
public:
    explicit Converter(std::u32string text, bool label = false) : s_(std::move(text)), label_(label) {}

    std::string run() {
        std::string out;
        while (i_ < s_.size()) {
            if (blank(s_[i_])) {
                ++i_;
                continue;
            }
            if (!out.empty()) out += label_ ? "\\ " : " ";
            if (const Arrow* a = arrow_at(i_)) {
                if (label_) throw Error("arrow inside an arrow label in \\ce");
                i_ += a->text.size();
                out += arrow(*a);
                continue;
            }
            const std::size_t end = word_end(i_);
            out += piece(i_, end);
            i_ = end;
        }
        if (out.empty()) throw Error("empty \\ce");
        return out;
    }

private:
    const Arrow* arrow_at(std::size_t at) const {
        for (const Arrow& a : ARROWS)
            if (s_.compare(at, a.text.size(), a.text) == 0) return &a;
        return nullptr;
    }

    // A word ends at white space or where an arrow begins.
    std::size_t word_end(std::size_t from) const {
        std::size_t j = from;
        int depth = 0;
        while (j < s_.size() && !blank(s_[j]) && !(j > from && depth == 0 && arrow_at(j))) {
            if (s_[j] == U'{') ++depth;
            if (s_[j] == U'}') --depth;
            ++j;
        }
        return j;
    }

    std::string arrow(const Arrow& a) {
        std::optional<std::u32string> above = label(), below;
        if (above) below = label();
        if (!above) return a.plain;
        std::string over = label_tex(*above);
        std::string under = below ? label_tex(*below) : std::string();
        if (a.labelled)
            return std::string(a.labelled) + (under.empty() ? "" : "[" + under + "]") + "{" + over + "}";
        std::string out = a.plain;
        if (!under.empty()) out = "\\underset{" + under + "}{" + out + "}";
        if (!over.empty()) out = "\\overset{" + over + "}{" + out + "}";
        return out;
    }

    // A label is chemistry, or TeX math when it holds a command or "$...$".
    static std::string label_tex(const std::u32string& label) {
        if (label.find_first_not_of(U" ") == std::u32string::npos) return {};
        if (label.find(U'$') == std::u32string::npos && label.find(U'\\') == std::u32string::npos)
            return Converter(label, true).run();
        std::u32string math;
        for (char32_t c : label)
            if (c != U'$') math += c;
        return Util::Utf8::from_u32(math);
    }

    // "[...]" right after an arrow, without its brackets.
    std::optional<std::u32string> label() {
        if (i_ >= s_.size() || s_[i_] != U'[') return std::nullopt;
        const std::size_t close = s_.find(U']', i_);
        if (close == std::u32string::npos) throw Error("missing ] after an arrow in \\ce");
        std::u32string inside = s_.substr(i_ + 1, close - i_ - 1);
        i_ = close + 1;
        return inside;
    }

    // One word: "+" between formulas, a precipitate or gas mark, a number,
    // or a formula.
    std::string piece(std::size_t from, std::size_t end) const {
        const std::u32string_view w(s_.data() + from, end - from);
        if (w == U"+") return "+";
        if (w == U"v") return "\\downarrow";
        if (w == U"^") return "\\uparrow";
        return formula(from, end);
    }

    std::string digits(std::size_t& j, std::size_t end) const {
        std::string out;
        while (j < end && (digit(s_[j]) || (s_[j] == U'.' && j + 1 < end && digit(s_[j + 1])))) {
            out += static_cast<char>(s_[j]);
            ++j;
        }
        return out;
    }

    // A charge after "^": "{2+}", "2-", "+", "3" and the like.
    std::string charge(std::size_t& j, std::size_t end) const {
        std::size_t from = j, to;
        if (j < end && s_[j] == U'{') {
            to = s_.find(U'}', j);
            if (to == std::u32string::npos || to >= end) throw Error("missing } in a charge in \\ce");
            ++from;
            j = to + 1;
        } else {
            while (j < end && digit(s_[j])) ++j;
            while (j < end && (s_[j] == U'+' || s_[j] == U'-')) ++j;
            if (j == from && j < end && (lower(s_[j]) || upper(s_[j]))) ++j;  // an oxidation state such as ^x
            to = j;
        }
        if (to == from) throw Error("empty charge in \\ce");
        std::string out;
        for (std::size_t k = from; k < to; ++k) {
            const char32_t c = s_[k];
            if (!(digit(c) || c == U'+' || c == U'-' || lower(c) || upper(c) || c == U'.' || c == U'•'))
                throw Error("unsupported charge in \\ce");
            if (c == U'•')
                out += "\\bullet ";
            else
                out += static_cast<char>(c);
        }
        return "^{" + out + "}";
    }

    // A state such as (aq), (s), (l) or (g) at `at`: its end, else 0.
    std::size_t state_end(std::size_t at, std::size_t end) const {
        std::size_t j = at + 1;
        while (j < end && lower(s_[j])) ++j;
        const std::size_t letters = j - at - 1;
        if (letters == 0 || letters > 3 || j >= end || s_[j] != U')') return 0;
        return j + 1 == end ? j + 1 : 0;
    }

    std::string formula(std::size_t from, std::size_t end) const {
        std::string out;
        std::size_t j = from;
        // A coefficient: a number before the formula.
        if (digit(s_[j])) {
            out += digits(j, end);
            if (j < end && s_[j] == U'/' && j + 1 < end && digit(s_[j + 1])) {
                ++j;
                out = "\\frac{" + out + "}{" + digits(j, end) + "}";
            }
            if (j == end) return out;
            out += "\\,";
        }
        bool counted = false;  // digits now are a count (after a symbol or a bracket)
        int depth = 0;
        while (j < end) {
            const char32_t c = s_[j];
            if (upper(c) || lower(c)) {
                std::size_t k = j + 1;
                if (upper(c))
                    while (k < end && lower(s_[k]) && k - j < 3) ++k;
                else
                    while (k < end && lower(s_[k])) ++k;
                out += "\\mathrm{" + Util::Utf8::from_u32(s_.substr(j, k - j)) + "}";
                j = k;
                counted = true;
            } else if (digit(c)) {
                std::string n = digits(j, end);
                out += counted ? "_{" + n + "}" : n + "\\,";
            } else if (c == U'(' || c == U'[') {
                if (c == U'(' && depth == 0 && j > from)
                    if (std::size_t e = state_end(j, end)) {
                        out += "\\mathrm{" + Util::Utf8::from_u32(s_.substr(j, e - j)) + "}";
                        j = e;
                        continue;
                    }
                out += static_cast<char>(c);
                ++depth;
                ++j;
                counted = false;
            } else if (c == U')' || c == U']') {
                if (--depth < 0) throw Error("unbalanced brackets in \\ce");
                out += static_cast<char>(c);
                ++j;
                counted = true;
            } else if (c == U'^') {
                ++j;
                out += charge(j, end);
                counted = false;
            } else if (c == U'_' && !counted) {
                // The atomic number of a nuclide, under its mass number:
                // ^{14}_{6}C.
                ++j;
                const bool braced = j < end && s_[j] == U'{';
                if (braced) ++j;
                std::string n = digits(j, end);
                if (n.empty() || (braced && (j >= end || s_[j++] != U'}'))) throw Error("bad atomic number in \\ce");
                // The two numbers end at the same place: the shorter is
                // padded with room for the digits it lacks (digits are
                // equally wide).
                const std::size_t at = out.rfind("^{");
                const std::string mass = at == std::string::npos ? "" : out.substr(at + 2, out.size() - at - 3);
                if (!mass.empty() && mass.find_first_not_of("0123456789") == std::string::npos) {
                    if (mass.size() > n.size())
                        n = "\\phantom{" + mass.substr(0, mass.size() - n.size()) + "}" + n;
                    else if (n.size() > mass.size())
                        out.insert(at + 2, "\\phantom{" + n.substr(0, n.size() - mass.size()) + "}");
                }
                out += "_{" + n + "}";
            } else if (c == U'+' || c == U'-') {
                // Signs that end the formula are its charge; a dash inside
                // it is a single bond.
                std::size_t k = j;
                while (k < end && (s_[k] == U'+' || s_[k] == U'-')) ++k;
                if (k == end) {
                    out += "^{" + Util::Utf8::from_u32(s_.substr(j, k - j)) + "}";
                    j = k;
                } else if (c == U'-' && k == j + 1) {
                    out += "{-}";
                    ++j;
                } else {
                    throw Error("unsupported sign in \\ce");
                }
                counted = false;
            } else if (c == U'=') {
                out += "{=}";
                ++j;
                counted = false;
            } else if (c == U'#') {
                out += "{\\equiv}";
                ++j;
                counted = false;
            } else if (c == U'*' || c == U'.' || c == U'·') {
                // The dot of a hydrate; a number after it is a coefficient.
                out += "\\cdot ";
                ++j;
                counted = false;
            } else {
                throw Error("unsupported character in \\ce");
            }
        }
        if (depth != 0) throw Error("unbalanced brackets in \\ce");
        return out;
    }

    std::u32string s_;
    std::size_t i_ = 0;
    bool label_;
};

}  // namespace

std::string chemistry_to_tex(std::string_view ce) {
    if (ce.size() > 4096) throw Error("\\ce too long");
    return Converter(Util::Utf8::to_u32(ce)).run();
}

}  // namespace TexSyntax
