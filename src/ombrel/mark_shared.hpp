#pragma once
// What the Markdown writer's parts share (private to ombrel): small tests
// of characters and nodes, and the fixed texts the writer uses.
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include <sorrel/node.hpp>
#include <util/regex.hpp>
#include <util/utf8.hpp>

namespace Sorrel::mark_detail {

using T = Node::Type;

constexpr std::int32_t kMaxListNumber = 999'999'999;  // nine digits at most read back

// A link reference definition that nothing refers to (the writer escapes
// every bracket of text, and writes links inline): it says nothing, yet
// makes its lines a paragraph. It is the only form of a paragraph whose
// first line holds a lone tag (else an HTML block), of an empty item
// that interrupts a paragraph or a table, and of two tables one right under
// the other.
constexpr std::string_view kInertDefinition = "[//]: #";

// The white space that an empty paragraph is written with.
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

inline bool is_ascii_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
inline bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// White space as written: a line feed or carriage return inside a text is
// written as a reference, which opens with "&".
inline bool is_space(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_inline_parent(const Node* n) {
    return n && (n->type == T::Paragraph || n->type == T::Heading || n->type == T::TableCell);
}
inline bool is_break(const Node* n) { return n && (n->type == T::SoftBreak || n->type == T::LineBreak); }

inline std::string numeric_reference(char32_t cp) { return "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";"; }

// The byte length of a control character at `i` that is written back as a
// numeric reference, else 0: C0 controls other than tab and line feed, DEL,
// and the C1 controls that a reference reads back as (the others read back
// as Windows-1252 characters, so they can only stay as they are). Written
// raw, they would drive the terminal of whoever prints the formatted file.
inline std::size_t control_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) {
        cp = b;
        return 1;
    }
    if (b == 0xC2 && i + 1 < s.size()) {
        const auto c = static_cast<unsigned char>(s[i + 1]);
        if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) {
            cp = c;
            return 2;
        }
    }
    return 0;
}

// Appends the character at `i` as a reference when it is such a control
// character; returns the bytes it took (0: nothing appended).
inline std::size_t append_control(std::string& out, std::string_view s, std::size_t i) {
    char32_t cp = 0;
    const std::size_t n = control_at(s, i, cp);
    if (n) out += numeric_reference(cp);
    return n;
}

// White space as a delimiter run sees it beside itself: ASCII white space
// and the no-break space (other white space counts as a letter there).
inline bool space_at(std::string_view s, std::size_t i) {
    const auto d = Util::Utf8::decode(s, i);
    return d.valid && ((d.cp >= 0x09 && d.cp <= 0x0D) || d.cp == ' ' || d.cp == 0xA0);
}

// Whether writing the character at `i` as a numeric reference changes how
// a delimiter run beside it reads: any whole character (not a stray byte)
// but ASCII punctuation, which the reference's ";" stands for already.
inline bool reference_fits(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    const auto d = Util::Utf8::decode(s, i);
    return d.valid && d.cp != 0 && d.cp != '\n' && !(d.cp < 0x80 && is_ascii_punct(static_cast<char>(d.cp)));
}

// "&name;" or "&#123;" from `i` on would read back as a character reference.
inline bool entity_like(std::string_view s, std::size_t i) {
    std::size_t k = i + 1;
    while (k < s.size() && (is_alnum(s[k]) || s[k] == '#')) ++k;
    return k > i + 1 && k < s.size() && s[k] == ';';
}

// In a destination, title or info string the reader decodes references
// before it removes backslash escapes, also numeric ones without their ";":
// an "&" that would start one there is written as "&amp;" (a backslash
// would not stop the decoding).
inline bool reference_like_in_string(std::string_view s, std::size_t i) {
    if (entity_like(s, i)) return true;
    if (i + 2 >= s.size() || s[i + 1] != '#') return false;
    if (is_digit(s[i + 2])) return true;
    return (s[i + 2] == 'x' || s[i + 2] == 'X') && i + 3 < s.size() &&
           std::isxdigit(static_cast<unsigned char>(s[i + 3]));
}

inline void append_string_char(std::string& out, std::string_view s, std::size_t i) {
    if (s[i] == '&' && reference_like_in_string(s, i))
        out += "&amp;";
    else
        out += s[i];
}

inline int longest_run(std::string_view s, char c) {
    int best = 0;
    const char* p = s.data();
    const char* const end = s.data() + s.size();
    while ((p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p))))) {
        const char* run = p;
        while (p < end && *p == c) ++p;
        best = std::max(best, static_cast<int>(p - run));
    }
    return best;
}

inline std::size_t count_newlines(std::string_view s) {
    std::size_t n = 0;
    for (const char *p = s.data(), *end = s.data() + s.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
        ++n;
    return n;
}

inline bool list_is_tight(const Node* list) {
    if (!list) return true;
    return list->get_bool("tight").value_or(true);
}

inline std::string_view list_type(const Node& n) { return n.get_string("type").value_or("ordered"); }

// Blocks that only a blank line ends: a list or alert would otherwise take
// the next line as a lazy continuation, an HTML block as one more line. (A
// block quote owes a line feed of its own when it ends.)
inline bool needs_blank_line_after(const Node* prev) {
    return prev && (prev->type == T::List || prev->type == T::Alert || prev->type == T::HTMLBlock);
}


// Whether a heading is written underlined: its text spans lines, which only
// an underline of level 1 or 2 can hold.
inline bool underlined(const Node& heading) {
    if (heading.get_int("level").value_or(1) > 2) return false;
    if (!heading.first_child()) {
        std::string_view raw = heading.text;
        while (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
        return raw.find('\n') != std::string_view::npos;
    }
    auto walker = const_cast<Node&>(heading).walker();
    while (auto ev = walker.next())
        if (is_break(ev->node) || (ev->node->type == T::HTMLInline && ev->node->text.find('\n') != std::string::npos))
            return true;
    return false;
}

// Raw HTML that, at the start of a line, would open an HTML block even in
// the middle of a paragraph.
inline const Util::Regex& interrupting_html() {
    static const Util::Regex re(
        R"(\A<(?:[!?]|/?(?:script|pre|style|textarea|address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|source|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:[\s/>]|\z)))",
        Util::kCaseless);
    return re;
}

}  // namespace Sorrel::mark_detail
