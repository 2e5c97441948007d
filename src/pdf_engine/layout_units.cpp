/*
 * Rewrites the lengths in CSS and HTML text as whole layout units before the layout engine parses
 * it. Both scalers copy their input through Rewriter, which keeps a read position and an output
 * buffer. Each step decides how far to copy unchanged and where to splice in a rewritten value.
 * CssScaler walks comments, strings, escapes, hashes, numbers and identifiers, and tracks the
 * property of the current declaration so border width keywords can be replaced. HtmlScaler walks
 * tags and attributes: it hands style elements and style attributes to scale_css_lengths and turns
 * plain pixel values of length attributes into units, all through to_units.
 */
#include <util/strings.hpp>
#include <pdf_engine/layout_units.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace PdfEngine {
namespace {

// No length is written larger than this: the layout engine adds lengths up
// in int and would wrap round.
constexpr double kMaxUnits = 1 << 30;

// One entry of a lookup table: a name matched case-insensitively and its size in points
// (kBorderWidths stores CSS pixels, which print as points).
struct Unit {
    std::string_view name;
    double points;  // one of it, in points
};

// A CSS pixel prints as a point: the built-in styles were drawn that way.
constexpr std::array<Unit, 7> kUnits = {{{"px", 1.0},
                                         {"pt", 1.0},
                                         {"pc", 12.0},
                                         {"in", 72.0},
                                         {"cm", 72.0 / 2.54},
                                         {"mm", 72.0 / 25.4},
                                         {"q", 72.0 / 101.6}}};

// The layout engine's widths of the border width keywords, in CSS pixels.
constexpr std::array<Unit, 3> kBorderWidths = {{{"thin", 1.0}, {"medium", 3.0}, {"thick", 5.0}}};

bool ident_char(char c) {
    // Bytes of 0x80 and above count as identifier characters, so every byte of a multi-byte UTF-8
    // character stays inside the identifier it belongs to.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Linear case-insensitive search of either table, so 12PT matches pt; it returns nullptr for a
// name that is not listed, such as em or vh.
const Unit* find_unit(std::string_view name, const auto& table) {
    for (const Unit& u : table)
        if (Util::iequals_ascii(name, u.name)) return &u;
    return nullptr;
}

// Writes a length as whole layout units with a px suffix, the engine's own pixel: 12pt is 12
// points, which is 6000 units, written 6000px.
void append_units(std::string& out, double points) {
    out += std::to_string(to_units(points));
    out += "px";
}

// A property whose keywords thin, medium and thick are widths.
bool border_width_property(std::string_view property) {
    // For example, border-top-width and border leave a rest of -top-width and nothing, so both
    // take keywords, while border-left-color ends in -color and does not.
    if (property.size() < 6 || !Util::iequals_ascii(property.substr(0, 6), "border")) return false;
    std::string_view rest = property.substr(6);
    for (std::string_view other : {"-style", "-color", "-colour", "-radius", "-collapse", "-spacing", "-image"})
        if (rest.size() >= other.size() && Util::iequals_ascii(rest.substr(rest.size() - other.size()), other)) return false;
    return true;
}

// A text copied to an output as it is read, with rewrites on the way.
class Rewriter {
protected:
    // Reserves an eighth more than the input, because a rewritten length can be longer than the
    // text it replaces, as when 12pt becomes 6000px.
    explicit Rewriter(std::string_view text) : s_(text) { out_.reserve(text.size() + text.size() / 8); }

    // Copies the unread text up to end and moves the read position there; end must not lie before
    // i_.
    void copy_to(std::size_t end) {
        out_.append(s_.substr(i_, end - i_));
        i_ = end;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::string out_;
};

// Each step consumes one token at i_ and either copies it or writes its rewrite. Only a number
// with a listed unit, or a border width keyword under a border width property, is rewritten.
class CssScaler : Rewriter {
public:
    explicit CssScaler(std::string_view css) : Rewriter(css) {}

    std::string run() {
        while (i_ < s_.size()) step();
        return std::move(out_);
    }

private:
    // The branch order matters. Comments, strings, escapes and hashes are copied whole first, so
    // digits inside them, such as those of a hex colour, are never read as lengths.
    void step() {
        const char c = s_[i_];
        if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
            const std::size_t end = s_.find("*/", i_ + 2);
            // An unclosed comment runs to the end of the text.
            copy_to(end == std::string_view::npos ? s_.size() : end + 2);
        } else if (c == '"' || c == '\'') {
            // Copies a quoted string unchanged and skips escaped characters. An unclosed string
            // stops at its newline and copies it.
            std::size_t j = i_ + 1;
            while (j < s_.size() && s_[j] != c && s_[j] != '\n') j += s_[j] == '\\' ? 2 : 1;
            copy_to(std::min(j + 1, s_.size()));
        } else if (c == '\\') {
            // An escape is copied together with the character after it, so the escaped character
            // never starts a token.
            copy_to(std::min(i_ + 2, s_.size()));
        } else if (c == '#') {
            std::size_t j = i_ + 1;
            while (j < s_.size() && ident_char(s_[j])) ++j;
            copy_to(j);
        } else if (starts_number()) {
            number();
        } else if (ident_char(c)) {
            ident();
        } else {
            // Any other single character. A {, ; or } starts a new declaration, and a colon after
            // a candidate name makes that name the current property.
            if (c == '{' || c == ';' || c == '}') {
                declaration_start_ = true;
                property_ = {};
            } else if (c == ':' && !pending_.empty()) {
                property_ = pending_;
            }
            // White space keeps the candidate name, so border-width : thin still finds its
            // property; any other character drops it.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') pending_ = {};
            copy_to(i_ + 1);
        }
    }

    bool starts_number() const {
        std::size_t j = i_;
        if (s_[j] == '+' || s_[j] == '-') ++j;
        if (j < s_.size() && s_[j] == '.') ++j;
        return j < s_.size() && digit(s_[j]);
    }

    // Reads an optional sign, digits and a fraction, then letters as the unit. 1.5in gives text
    // 1.5 and unit in: 108 points, written 54000px. A unit not in the table (2em) or one followed
    // by more identifier characters (3px2) is copied as written.
    void number() {
        const std::size_t start = i_;
        std::size_t j = i_;
        if (s_[j] == '+' || s_[j] == '-') ++j;
        while (j < s_.size() && digit(s_[j])) ++j;
        // A dot belongs to the number only when a digit follows it.
        if (j + 1 < s_.size() && s_[j] == '.' && digit(s_[j + 1])) {
            ++j;
            while (j < s_.size() && digit(s_[j])) ++j;
        }
        const std::size_t unit_start = j;
        while (j < s_.size() && std::isalpha(static_cast<unsigned char>(s_[j]))) ++j;
        const std::string_view unit = s_.substr(unit_start, j - unit_start);
        const Unit* u = j < s_.size() && ident_char(s_[j]) ? nullptr : find_unit(unit, kUnits);
        if (!u) {
            copy_to(j);
            return;
        }
        // text holds only the sign and digits, so strtod never sees the unit.
        std::string text(s_.substr(start, unit_start - start));
        if (!text.empty() && text[0] == '+') text.erase(0, 1);
        double value = std::strtod(text.c_str(), nullptr);
        append_units(out_, value * u->points);
        // A scaled number also ends any candidate property name.
        i_ = j;
        pending_ = {};
    }

    // Reads an identifier. A url( argument is copied up to its closing parenthesis. Under a border
    // width property, thin, medium and thick become 500px, 1500px and 2500px.
    void ident() {
        std::size_t j = i_;
        while (j < s_.size() && ident_char(s_[j])) ++j;
        const std::string_view word = s_.substr(i_, j - i_);
        if (Util::iequals_ascii(word, "url") && j < s_.size() && s_[j] == '(') {
            // A file name is no length.
            const std::size_t end = s_.find(')', j);
            copy_to(end == std::string_view::npos ? s_.size() : end + 1);
            return;
        }
        const Unit* keyword = border_width_property(property_) ? find_unit(word, kBorderWidths) : nullptr;
        if (keyword) {
            append_units(out_, keyword->points);
            i_ = j;
        } else {
            copy_to(j);
        }
        // Only the first identifier of a declaration can name its property; the later words of a
        // value never become candidates.
        pending_ = declaration_start_ ? word : std::string_view();
        declaration_start_ = false;
    }

    bool declaration_start_ = true;  // a style attribute holds declarations only
    std::string_view pending_;       // the identifier that may name a property
    // Kept until the next {, ; or }, so every keyword of a value, as in border: thin solid, still
    // sees its property.
    std::string_view property_;      // the property of the declaration being read
};

// A plain number of pixels, as the length attributes give them.
std::optional<double> attribute_pixels(std::string_view v) {
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    // The px suffix is stripped only when something comes before it. What remains must be digits
    // and dots, so 50%, -5 and auto give nothing and are copied as written.
    if (v.size() > 2 && Util::iequals_ascii(v.substr(v.size() - 2), "px")) v.remove_suffix(2);
    if (v.empty() || v.size() > 32 || !std::all_of(v.begin(), v.end(), [](char c) { return digit(c) || c == '.'; }))
        return std::nullopt;
    return std::strtod(std::string(v).c_str(), nullptr);
}

// Case-insensitive match against the HTML attributes whose values are read as plain pixels.
bool length_attribute(std::string_view name) {
    for (std::string_view a : {"width", "height", "border", "cellspacing", "cellpadding", "hspace", "vspace"})
        if (Util::iequals_ascii(name, a)) return true;
    return false;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Finds "</name" from `from`, ignoring case; npos when there is none.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
    // Checks each </ in turn and compares the name after it case-insensitively, so </STYLE matches
    // style; the size test keeps the comparison inside the text.
    for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2))
        if (html.size() - at - 2 >= name.size() && Util::iequals_ascii(html.substr(at + 2, name.size()), name)) return at;
    return std::string_view::npos;
}

// Copies the text between tags as it is and rewrites only inside start tags and the content of
// style elements.
class HtmlScaler : Rewriter {
public:
    explicit HtmlScaler(std::string_view html) : Rewriter(html) {}

    std::string run() {
        while (i_ < s_.size()) {
            const std::size_t lt = s_.find('<', i_);
            if (lt == std::string_view::npos) {
                copy_to(s_.size());
                break;
            }
            copy_to(lt);
            // A comment is copied whole, so no tag inside it is read; an unclosed comment runs to
            // the end.
            if (s_.substr(lt).starts_with("<!--")) {
                const std::size_t end = s_.find("-->", lt + 4);
                copy_to(end == std::string_view::npos ? s_.size() : end + 3);
            } else if (lt + 1 < s_.size() && std::isalpha(static_cast<unsigned char>(s_[lt + 1]))) {
                tag();
            } else {
                copy_to(lt + 1);
            }
        }
        return std::move(out_);
    }

private:
    // Copies the tag name, then handles attributes until >, copying the white space and slashes
    // between them.
    void tag() {
        std::size_t j = i_ + 1;
        while (j < s_.size() && !space(s_[j]) && s_[j] != '>' && s_[j] != '/') ++j;
        const std::string_view name = s_.substr(i_ + 1, j - i_ - 1);
        copy_to(j);
        while (i_ < s_.size() && s_[i_] != '>') {
            if (space(s_[i_]) || s_[i_] == '/') {
                copy_to(i_ + 1);
                continue;
            }
            attribute();
        }
        copy_to(std::min(i_ + 1, s_.size()));
        // The content of style and script elements is raw text up to the end tag, so it is taken
        // in one piece. Style content goes through the CSS scaler and script content is copied, so
        // no < inside a script starts a tag.
        for (std::string_view raw : {"style", "script"}) {
            if (!Util::iequals_ascii(name, raw)) continue;
            const std::size_t end = find_end_tag(s_, i_, raw);
            const std::size_t stop = end == std::string_view::npos ? s_.size() : end;
            if (raw == "style")
                out_ += scale_css_lengths(s_.substr(i_, stop - i_));
            else
                out_.append(s_.substr(i_, stop - i_));
            i_ = stop;
        }
    }

    // Reads one attribute name, an optional = and a value, quoted or not. A name with no = is left
    // with its trailing spaces for tag() to copy.
    void attribute() {
        std::size_t j = i_;
        while (j < s_.size() && !space(s_[j]) && s_[j] != '>' && s_[j] != '/' && s_[j] != '=') ++j;
        // At least one character is taken even when i_ sits on a stray =, so the loop in tag()
        // always moves on.
        const std::string_view name = s_.substr(i_, std::max(j, i_ + 1) - i_);
        copy_to(std::max(j, i_ + 1));
        std::size_t k = i_;
        while (k < s_.size() && space(s_[k])) ++k;
        if (k >= s_.size() || s_[k] != '=') return;
        ++k;
        while (k < s_.size() && space(s_[k])) ++k;
        copy_to(k);
        if (i_ >= s_.size()) return;
        std::size_t value_start = i_, value_end;
        const char quote = s_[i_];
        // A quoted value ends at the same quote or, when unclosed, at the end of the text; an
        // unquoted value ends at white space or >.
        if (quote == '"' || quote == '\'') {
            ++value_start;
            const std::size_t close = s_.find(quote, value_start);
            value_end = close == std::string_view::npos ? s_.size() : close;
        } else {
            value_end = value_start;
            while (value_end < s_.size() && !space(s_[value_end]) && s_[value_end] != '>') ++value_end;
        }
        copy_to(value_start);
        const std::string_view value = s_.substr(value_start, value_end - value_start);
        if (Util::iequals_ascii(name, "style")) {
            out_ += scale_css_lengths(value);
        } else if (auto px = length_attribute(name) ? attribute_pixels(value) : std::nullopt) {
            out_ += std::to_string(to_units(*px));
        } else {
            out_.append(value);
        }
        i_ = value_end;
        // The closing quote is copied after the rewritten value.
        if (i_ < s_.size() && (quote == '"' || quote == '\'')) copy_to(i_ + 1);
    }
};

}  // namespace

// Rounds to the nearest unit: 12.345 points times 500 is 6172.5, which rounds to 6173. NaN gives 0
// because it differs from itself. Values past kMaxUnits, infinities included, are clamped before
// the cast so it cannot overflow int.
int to_units(double points) {
    const double u = std::round(points * kUnitsPerPoint);
    if (!(u == u)) return 0;
    return static_cast<int>(std::clamp(u, -kMaxUnits, kMaxUnits));
}

std::string scale_css_lengths(std::string_view css) { return CssScaler(css).run(); }

std::string scale_html_lengths(std::string_view html) { return HtmlScaler(html).run(); }

}  // namespace PdfEngine
