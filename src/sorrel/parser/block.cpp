#include <sorrel/parser/block.hpp>

#include <sorrel/utils.hpp>
#include <util/byte_scan.hpp>
#include <util/regex.hpp>
#include <util/strings.hpp>
#include <util/utf8.hpp>

#include "label_places.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <queue>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Sorrel {

using Type = Node::Type;
using Rule::ContinueStatus;
using Rule::MatchValue;

namespace {

// Footnote bodies are documents of their own; a body that holds another
// definition is parsed again, so hostile input could nest without end.
constexpr int kMaxFootnoteDepth = 16;

// The byte length of the character at i as the UTF-8 decoder reads it: a
// well-formed sequence counts whole, any other byte alone. Written out here
// because lines of non-Latin text pass through it byte for byte.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return k < s.size() && byte(k) >= lo && byte(k) <= hi;
    };
    unsigned char b = byte(i);
    if (b < 0xC2) return 1;
    if (b < 0xE0) return cont(i + 1) ? 2 : 1;
    if (b < 0xF0) {
        unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = b == 0xED ? 0x9F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 1;
    }
    if (b < 0xF5) {
        unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 1;
    }
    return 1;
}

#if defined(__SSE2__)
// Characters in s[i, ...) counted sixteen bytes at a time while the bytes are
// ASCII or whole three-byte characters with a lead byte from E1 to EC, EE or
// EF (the forms the loop below also takes without decoding, Chinese and
// Japanese text among them); `i` is left at the first block that holds
// anything else, or fewer than sixteen bytes before the end.
std::int32_t count_common_characters(std::string_view s, std::size_t& i) {
    std::int32_t n = 0;
    const __m128i continuation_end = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i lead_low = _mm_set1_epi8(static_cast<char>(0xE0)), lead_high = _mm_set1_epi8(static_cast<char>(0xED));
    const __m128i ee = _mm_set1_epi8(static_cast<char>(0xEE)), ef = _mm_set1_epi8(static_cast<char>(0xEF));
    while (i + 16 <= s.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (!high) {
            i += 16;
            n += 16;
            continue;
        }
        // (Signed comparisons: bytes from 0x80 up are negative, in order.)
        const unsigned ascii = ~high & 0xFFFF;
        const unsigned cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, continuation_end)) & high);
        const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_and_si128(_mm_cmpgt_epi8(v, lead_low), _mm_cmplt_epi8(v, lead_high)),
            _mm_or_si128(_mm_cmpeq_epi8(v, ee), _mm_cmpeq_epi8(v, ef)))));
        // Up to a character that runs past the block: the block's end, or a
        // lead byte in its last two places. Every lead byte before that has
        // its two continuation bytes before that too, and no other byte is
        // a continuation byte.
        const unsigned cut = lead & 0xC000 ? static_cast<unsigned>(__builtin_ctz(lead & 0xC000)) : 16;
        const unsigned within = (1u << cut) - 1;
        const unsigned starts = lead & within;
        const unsigned expected = starts << 1 | starts << 2;
        if (((ascii | cont | lead) & within) != within || (cont & within) != expected) break;
        // Each lead byte stands for three bytes and one character.
        unsigned leads = starts - ((starts >> 1) & 0x5555);  // bits set, counted in place
        leads = (leads & 0x3333) + ((leads >> 2) & 0x3333);
        leads = (leads + (leads >> 4)) & 0x0F0F;
        leads = (leads + (leads >> 8)) & 0x1F;
        n += static_cast<std::int32_t>(cut - 2 * leads);
        i += cut;
    }
    return n;
}
#endif

// Whether every byte of s is ASCII: the bytes ORed together, sixteen or
// eight at a time, the last block overlapping the one before it, so that a
// line costs a few loads and no loop that stops at a byte.
bool all_ascii(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    if (n >= 16) {
#if defined(__SSE2__)
        __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
        for (std::size_t i = 0; i + 16 <= n; i += 16)
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        return _mm_movemask_epi8(any) == 0;
#else
        std::uint64_t any = 0, word;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&word, p + i, 8);
            any |= word;
        }
        std::memcpy(&word, p + n - 8, 8);
        return !((any | word) & 0x8080808080808080ull);
#endif
    }
    if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + n - 8, 8);
        return !((a | b) & 0x8080808080808080ull);
    }
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return !((a | b) & 0x80808080u);
    }
    unsigned any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    return any < 0x80;
}

std::int32_t char_length(std::string_view s) {
    // Most lines are ASCII: one byte, one character.
    if (all_ascii(s)) return static_cast<std::int32_t>(s.size());
    std::int32_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
#if defined(__SSE2__)
        n += count_common_characters(s, i);
        // The block where that stopped (or the last bytes) is read here.
        const std::size_t until = std::min(s.size(), i + 16);
#else
        const std::size_t until = s.size();
#endif
        while (i < until) {
            // Lines are mostly ASCII: take eight such bytes at a time.
            if (i + 8 <= s.size()) {
                std::uint64_t word;
                std::memcpy(&word, s.data() + i, 8);
                if (!(word & 0x8080808080808080ull)) {
                    i += 8;
                    n += 8;
                    continue;
                }
            }
            // Most other characters are three bytes with no special lead
            // byte (the CJK ranges, for one): told without the full decoding.
            const auto b = static_cast<unsigned char>(s[i]);
            if (b >= 0xE1 && b <= 0xEF && b != 0xED && i + 2 < s.size() &&
                (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
                i += 3;
            } else {
                i += b < 0x80 ? 1 : sequence_length(s, i);
            }
            ++n;
        }
    }
    return n;
}

std::size_t char_len_at(std::string_view s, std::size_t i) { return sequence_length(s, i); }

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whitespace in the wide (Unicode) sense at byte i; its length, or 0.
std::size_t unicode_space_at(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
    Util::Utf8::Decoded d = Util::Utf8::decode(s, i);
    return d.valid && Util::is_unicode_space(d.cp) ? d.length : 0;
}

std::size_t skip_unicode_space(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        std::size_t n = unicode_space_at(s, i);
        if (!n) break;
        i += n;
    }
    return i;
}

bool only_ascii_whitespace(std::string_view s) {
    for (char c : s)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')) return false;
    return true;
}

bool has_unescaped_pipe_in(std::string_view s) {
    for (std::size_t i = Util::ByteScan::find(s, '|'); i < s.size(); i = Util::ByteScan::find(s, '|', i + 1))
        if (i == 0 || s[i - 1] != '\\') return true;
    return false;
}

// "#" to "######" followed by a space, a tab or the end: the marker's
// byte length (blanks after it included) and the level, or 0.
std::size_t atx_marker(std::string_view r, int& level) {
    std::size_t n = 0;
    while (n < r.size() && r[n] == '#') ++n;
    if (n < 1 || n > 6) return 0;
    if (n < r.size() && !is_space_or_tab(r[n])) return 0;
    level = static_cast<int>(n);
    while (n < r.size() && is_space_or_tab(r[n])) ++n;
    return n;
}

// A heading's text without its closing run of "#".
std::string_view atx_content(std::string_view s) {
    // Nothing but "#" (and blanks) left: an empty heading.
    std::size_t i = 0;
    while (i < s.size() && is_space_or_tab(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] == '#') ++j;
    if (j > i) {
        std::size_t k = j;
        while (k < s.size() && is_space_or_tab(s[k])) ++k;
        if (k == s.size()) s = s.substr(0, 0);
    }
    // Blanks, "#"s and blanks at the end.
    std::size_t e = s.size();
    while (e > 0 && is_space_or_tab(s[e - 1])) --e;
    std::size_t h = e;
    while (h > 0 && s[h - 1] == '#') --h;
    if (h < e && h > 0 && is_space_or_tab(s[h - 1])) {
        std::size_t b = h;
        while (b > 0 && is_space_or_tab(s[b - 1])) --b;
        s = s.substr(0, b);
    }
    return s;
}


// "===" or "---" underline, blanks after it allowed.
int setext_level(std::string_view r) {
    if (r.empty() || (r[0] != '=' && r[0] != '-')) return 0;
    char c = r[0];
    std::size_t i = 0;
    while (i < r.size() && r[i] == c) ++i;
    while (i < r.size() && is_space_or_tab(r[i])) ++i;
    if (i != r.size()) return 0;
    return c == '=' ? 1 : 2;
}

// Three or more of one of "*", "_", "-", with blanks between.
bool thematic_break(std::string_view r) {
    if (r.empty() || (r[0] != '*' && r[0] != '_' && r[0] != '-')) return false;
    char c = r[0];
    int count = 0;
    for (char x : r) {
        if (x == c)
            ++count;
        else if (!is_space_or_tab(x))
            return false;
    }
    return count >= 3;
}

// An opening fence: its length, or 0. A backtick fence may not be followed
// by another backtick on its line.
std::size_t opening_fence(std::string_view r) {
    if (r.empty() || (r[0] != '`' && r[0] != '~')) return 0;
    char c = r[0];
    std::size_t n = 0;
    while (n < r.size() && r[n] == c) ++n;
    if (n < 3) return 0;
    if (c == '`' && r.find('`', n) != std::string_view::npos) return 0;
    return n;
}

// A closing fence of character c: its length, or 0.
std::size_t closing_fence(std::string_view r, char c) {
    std::size_t n = 0;
    while (n < r.size() && r[n] == c) ++n;
    if (n < 3) return 0;
    for (std::size_t i = n; i < r.size(); ++i)
        if (r[i] != ' ') return 0;
    return n;
}

// Optional "|", blanks, optional ":", one "-", optional ":", blanks; one
// group per dash; then "|" or nothing.
bool table_delimiter_row(std::string_view s) {
    // Mostly no blank follows: told without the wide-sense look.
    auto blanks = [&s](std::size_t g) {
        if (g < s.size() && static_cast<unsigned char>(s[g]) > ' ' && static_cast<unsigned char>(s[g]) < 0x80) return g;
        return skip_unicode_space(s, g);
    };
    std::size_t i = 0;
    int groups = 0;
    for (;;) {
        std::size_t g = i;
        if (g < s.size() && s[g] == '|') ++g;
        g = blanks(g);
        if (g < s.size() && s[g] == ':') ++g;
        if (g >= s.size() || s[g] != '-') break;
        ++g;
        // The dashes right after it are groups of their own with nothing
        // between them: taken at once.
        while (g < s.size() && s[g] == '-') ++g;
        if (g < s.size() && s[g] == ':') ++g;
        g = blanks(g);
        i = g;
        ++groups;
    }
    if (groups == 0) return false;
    std::string_view tail = s.substr(i);
    if (tail == "|") return true;
    return skip_unicode_space(tail, 0) == tail.size();
}

// A line that begins another block: a quote marker, "#", three backticks,
// a tab, four blanks, a bullet and a blank, or digits and ".".
bool block_start(std::string_view s) {
    if (s.empty()) return false;
    char c = s[0];
    if (c == '>' || c == '#' || c == '\t') return true;
    if (s.substr(0, 3) == "```") return true;
    std::size_t i = 0;
    for (int k = 0; k < 4; ++k) {
        std::size_t n = i < s.size() ? unicode_space_at(s, i) : 0;
        if (!n) break;
        i += n;
        if (k == 3) return true;
    }
    if ((c == '*' || c == '+' || c == '-') && s.size() > 1 && unicode_space_at(s, 1)) return true;
    std::size_t d = 0;
    while (d < s.size() && is_digit(s[d])) ++d;
    return d > 0 && d < s.size() && s[d] == '.';
}

// "[^label]:" followed by white space or the end of the line.
bool footnote_definition_start(std::string_view s) {
    if (s.size() < 5 || s[0] != '[' || s[1] != '^') return false;
    std::size_t close = s.find(']', 2);
    if (close == std::string_view::npos || close == 2) return false;
    if (close + 1 >= s.size() || s[close + 1] != ':') return false;
    std::size_t after = close + 2;
    return after == s.size() || unicode_space_at(s, after) > 0;
}

// Calls `cell` on each cell of one table line, before stripping, until it
// returns false.
template <class Cell>
void for_each_table_cell(std::string_view line, Cell cell) {
    line = Util::strip(line);
    std::size_t b = 0;
    while (b < line.size() && line[b] == '|') ++b;
    std::size_t e = line.size();
    bool escaped_end = line.size() >= 2 && line[line.size() - 1] == '|' && line[line.size() - 2] == '\\';
    if (!escaped_end)
        while (e > b && line[e - 1] == '|') --e;
    std::size_t start = b;
    for (std::size_t i = b; i < e; ++i) {
        if (line[i] == '|' && !(i > 0 && line[i - 1] == '\\')) {
            if (!cell(line.substr(start, i - start))) return;
            start = i + 1;
        }
    }
    cell(line.substr(start, e - start));
}

}  // namespace

bool Parser::opens_footnote_definition(std::string_view line) { return footnote_definition_start(line); }

std::optional<std::string_view> Parser::atx_heading_text(std::string_view line) {
    int level = 0;
    const std::size_t marker = atx_marker(line, level);
    if (marker == 0) return std::nullopt;
    return atx_content(line.substr(marker));
}

std::vector<std::string_view> Parser::table_cells(std::string_view line, std::size_t max) {
    std::vector<std::string_view> cells;
    for_each_table_cell(line, [&](std::string_view c) {
        cells.push_back(c);
        // Cells beyond the table's columns are dropped anyway.
        return cells.size() < max;
    });
    return cells;
}

namespace {

// How many cells a table line has (no list of them made).
std::size_t table_cell_count(std::string_view line) {
    std::size_t n = 0;
    for_each_table_cell(line, [&](std::string_view) { return ++n != 0; });
    return n;
}

// Util::strip for a table cell: blanks at its ends mostly stand before and
// after printable ASCII, where the wide-sense look is not needed.
std::string_view strip_cell(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    auto plain = [](char c) { return c > ' ' && c < '\x7F'; };
    if (b < e && plain(s[b]) && plain(s[e - 1])) return s.substr(b, e - b);
    return Util::strip(s);
}

std::string_view alignment(std::string_view cell) {
    cell = strip_cell(cell);
    if (cell.empty()) return "";
    bool left = cell.front() == ':';
    bool right = cell.back() == ':';
    if (left && right) return "center";
    if (left) return "left";
    if (right) return "right";
    return "";
}

// The blank lines at the end of a code or HTML block: the suffix made of
// line feeds and spaces, from its first line feed; npos when none.
std::size_t trailing_blank_lines(std::string_view s) {
    std::size_t i = s.size();
    while (i > 0 && (s[i - 1] == '\n' || s[i - 1] == ' ')) --i;
    std::size_t nl = s.find('\n', i);
    return nl;
}

// What the start tests of the first and the sixth kind of HTML block see
// of a line that opens with "<": a tag name of ASCII letters and digits
// (lower-cased), after a "/" or not, and the bytes that follow it. Nothing
// when a byte from 0x80 up stops the name, as those tests also fold a few
// other characters into ASCII letters and take Unicode spaces for blanks:
// such lines are left to them.
struct LeadingTag {
    bool closing = false;
    char name[12] = {};
    std::size_t length = 0;     // 0 when the name is longer than `name`
    std::string_view after;
};

// `r` opens with "<".
std::optional<LeadingTag> leading_tag(std::string_view r) {
    LeadingTag tag;
    std::size_t i = 1;
    if (i < r.size() && r[i] == '/') {
        tag.closing = true;
        ++i;
    }
    const std::size_t from = i;
    auto letter_or_digit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    while (i < r.size() && letter_or_digit(r[i])) ++i;
    if (i < r.size() && static_cast<unsigned char>(r[i]) >= 0x80) return std::nullopt;
    if (i - from <= sizeof tag.name) {
        tag.length = i - from;
        for (std::size_t k = 0; k < tag.length; ++k)
            tag.name[k] = r[from + k] >= 'A' && r[from + k] <= 'Z' ? static_cast<char>(r[from + k] - 'A' + 'a') : r[from + k];
    }
    tag.after = r.substr(i);
    return tag;
}

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The tag of the first kind: "<script", "<pre" or "<style", then a blank,
// ">" or the line's end.
bool opens_raw_text_block(const LeadingTag& tag) {
    static constexpr std::string_view kNames[] = {"script", "pre", "style"};
    const std::string_view name(tag.name, tag.length);
    if (tag.closing || !tag.length || std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames))
        return false;
    return tag.after.empty() || ascii_space(tag.after[0]) || tag.after[0] == '>';
}

// The tag of the sixth kind: one of the block-level names, opening or
// closing, then a blank, ">", "/>" or the line's end.
bool opens_block_tag_block(const LeadingTag& tag) {
    static constexpr std::string_view kNames[] = {
        "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption", "center", "col",
        "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure",
        "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hr", "html",
        "iframe", "legend", "li", "link", "main", "menu", "menuitem", "nav", "noframes", "ol", "optgroup",
        "option", "p", "param", "section", "source", "title", "summary", "table", "tbody", "td", "tfoot", "th",
        "thead", "tr", "track", "ul"};
    const std::string_view name(tag.name, tag.length);
    if (!tag.length || std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) return false;
    const std::string_view a = tag.after;
    return a.empty() || ascii_space(a[0]) || a[0] == '>' || a.substr(0, 2) == "/>";
}

bool html_open(int kind, std::string_view r) {
    switch (kind) {
        case 0: {
            if (auto tag = leading_tag(r)) return opens_raw_text_block(*tag);
            static const Util::Regex re(R"(^<(?:script|pre|style)(?:\s|>|$))", Util::kCaseless);
            return re.contains(r);
        }
        case 1:
            return r.substr(0, 4) == "<!--";
        case 2:
            return r.substr(0, 2) == "<?";
        case 3:
            return r.size() >= 3 && r[1] == '!' && r[2] >= 'A' && r[2] <= 'Z';
        case 4:
            return r.substr(0, 9) == "<![CDATA[";
        case 5: {
            if (auto tag = leading_tag(r)) return opens_block_tag_block(*tag);
            static const Util::Regex re(
                R"(^<[/]?(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[123456]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|section|source|title|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:\s|[/]?[>]|$))",
                Util::kCaseless);
            return re.contains(r);
        }
        case 6: {
            // A whole line of one tag: it ends with ">" and blanks (an ASCII
            // byte last that is neither rules it out; a byte past ASCII may be
            // part of a blank in the wide sense), and a letter, or "/" and a
            // letter, follows the "<". Most lines that open with a tag go on
            // with text: they need no full match.
            auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
            const std::size_t name = r.size() > 1 && r[1] == '/' ? 2 : 1;
            if (name >= r.size() || !letter(r[name])) return false;
            std::size_t last = r.size();
            while (last > 0 && (r[last - 1] == ' ' || (r[last - 1] >= '\t' && r[last - 1] <= '\r'))) --last;
            if (last == 0 || (r[last - 1] != '>' && static_cast<unsigned char>(r[last - 1]) < 0x80)) return false;
            static const Util::Regex re(
                R"(^(?:<[A-Za-z][A-Za-z0-9-]*(?:\s+[a-zA-Z_:][a-zA-Z0-9:._-]*(?:\s*=\s*(?:[^"'=<>`\x00-\x20]+|'[^']*'|"[^"]*"))?)*\s*/?>|</[A-Za-z][A-Za-z0-9-]*\s*[>])\s*$)",
                Util::kCaseless);
            try {
                return re.contains(r);
            } catch (const Util::RegexError&) {
                return false;  // a pathological line is simply no tag
            }
        }
        default:
            return false;
    }
}

bool html_close(int kind, std::string_view s) {
    switch (kind) {
        case 0: {
            static const Util::Regex re(R"(</(?:script|pre|style)>)", Util::kCaseless);
            return s.find("</") != std::string_view::npos && re.contains(s);
        }
        case 1:
            return s.find("-->") != std::string_view::npos;
        case 2:
            return s.find("?>") != std::string_view::npos;
        case 3:
            return s.find('>') != std::string_view::npos;
        case 4:
            return s.find("]]>") != std::string_view::npos;
        default:
            return false;
    }
}

// "> [!WORD]rest": the word (one or more of the alert words run together)
// and what follows the marker; false when the line is no alert marker.
bool alert_marker(std::string_view line, std::string_view& word, std::string_view& after) {
    if (line.substr(0, 4) != "> [!") return false;
    static constexpr std::string_view kWords[] = {"NOTE", "TIP", "IMPORTANT", "CAUTION", "WARNING"};
    std::size_t i = 4;
    for (;;) {
        bool found = false;
        for (std::string_view w : kWords) {
            if (line.substr(i, w.size()) == w) {
                i += w.size();
                found = true;
                break;
            }
        }
        if (!found) break;
    }
    if (i == 4 || i >= line.size() || line[i] != ']') return false;
    std::string_view tail = line.substr(i + 1);
    // The rest of the line is free text, but it must be readable text.
    if (!Util::Utf8::is_valid(tail) || tail.find('\n') != std::string_view::npos) return false;
    word = line.substr(4, i - 4);
    after = tail;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rules

namespace Rule {

MatchValue BlockRule::match(Parser::Block&, Node&) const { return MatchValue::NoMatch; }
void BlockRule::finalize(Parser::Block&, Node&) const {}

namespace {

bool not_item(Type t) { return t != Type::Item; }

class DocumentRule final : public BlockRule {
public:
    ContinueStatus continue_(Parser::Block&, Node&) const override { return ContinueStatus::Continues; }
    bool can_contain(Type t) const override { return not_item(t); }
};

class BlockQuoteRule final : public BlockRule {
public:
    MatchValue match(Parser::Block& p, Node&) const override {
        if (p.indented() || p.peek_nonspace() != '>') return MatchValue::NoMatch;
        p.advance_next_nonspace();
        p.advance_offset(1, false);
        if (is_space_or_tab(p.peek_offset())) p.advance_offset(1, true);
        p.close_unmatched_blocks();
        std::string_view word, after;
        if (p.options().gfm && alert_marker(p.current_line(), word, after)) {
            Node* alert = p.add_child(Type::Alert, p.next_nonspace());
            alert->data().reserve(2);
            alert->set("alert", std::string(word));
            std::string_view title = Util::strip(after);
            alert->set("title", std::string(title.empty() ? word : title));
            p.advance_to_end();
        } else {
            p.add_child(Type::BlockQuote, p.next_nonspace());
        }
        return MatchValue::ContainerStarted;
    }
    ContinueStatus continue_(Parser::Block& p, Node&) const override {
        if (!p.indented() && p.peek_nonspace() == '>') {
            p.advance_next_nonspace();
            p.advance_offset(1, false);
            if (is_space_or_tab(p.peek_offset())) p.advance_offset(1, true);
            return ContinueStatus::Continues;
        }
        return ContinueStatus::Ends;
    }
    bool can_contain(Type t) const override { return not_item(t); }
};

class HeadingRule final : public BlockRule {
public:
    MatchValue match(Parser::Block& p, Node& container) const override {
        if (p.indented()) return MatchValue::NoMatch;
        int level = 0;
        if (std::size_t m = atx_marker(p.rest(), level)) {
            p.advance_next_nonspace();
            p.advance_offset(static_cast<std::int32_t>(m), false);
            p.close_unmatched_blocks();
            Node* h = p.add_child(Type::Heading, p.next_nonspace());
            h->share_data(p.one_entry_data("level", level));
            h->text = p.line_literal(atx_content(p.current_line().substr(p.offset())));
            p.advance_to_end();
            return MatchValue::LeafStarted;
        }
        // (Only under a paragraph is the underline looked for.)
        int setext = container.type == Type::Paragraph ? setext_level(p.rest()) : 0;
        if (setext && container.parent() && container.parent()->type != Type::BlockQuote) {
            p.close_unmatched_blocks();
            p.take_reference_definitions(container);
            if (container.text.empty()) return MatchValue::NoMatch;
            auto heading = Node::make(Type::Heading);
            Node* h = heading.get();
            h->source_pos = container.source_pos;
            h->share_data(p.one_entry_data("level", setext));
            h->text = std::move(container.text);
            container.insert_after(std::move(heading));
            p.retire(container.unlink());
            p.set_tip(h);
            p.advance_to_end();
            return MatchValue::LeafStarted;
        }
        return MatchValue::NoMatch;
    }
    ContinueStatus continue_(Parser::Block&, Node&) const override { return ContinueStatus::Ends; }
    bool can_contain(Type) const override { return false; }
};

class CodeBlockRule final : public BlockRule {
public:
    MatchValue match(Parser::Block& p, Node&) const override {
        if (!p.indented()) {
            std::size_t n = opening_fence(p.rest());
            if (!n) return MatchValue::NoMatch;
            p.close_unmatched_blocks();
            Node* code = p.add_child(Type::CodeBlock, p.next_nonspace());
            code->fenced = true;
            code->fence_char = p.peek_nonspace();
            p.open_fence(static_cast<std::int32_t>(n), p.indent());
            p.advance_next_nonspace();
            p.advance_offset(static_cast<std::int32_t>(n), false);
            return MatchValue::LeafStarted;
        }
        if (p.tip()->type != Type::Paragraph && !p.blank()) {
            p.advance_offset(4, true);
            p.close_unmatched_blocks();
            p.add_child(Type::CodeBlock, p.offset());
            return MatchValue::LeafStarted;
        }
        return MatchValue::NoMatch;
    }
    ContinueStatus continue_(Parser::Block& p, Node& block) const override {
        if (block.fenced) {
            if (p.indent() <= 3 && !block.fence_char.empty() && p.peek_nonspace() == block.fence_char[0]) {
                std::size_t n = closing_fence(p.rest(), block.fence_char[0]);
                if (n && static_cast<std::int32_t>(n) >= p.fence_length()) {
                    p.finalize(block, p.line_number());
                    return ContinueStatus::LineDone;
                }
            }
            for (std::int32_t i = p.fence_offset(); i > 0 && is_space_or_tab(p.peek_offset()); --i)
                p.advance_offset(1, true);
            return ContinueStatus::Continues;
        }
        if (p.indent() >= 4) {
            p.advance_offset(4, true);
            return ContinueStatus::Continues;
        }
        if (p.blank()) {
            p.advance_next_nonspace();
            return ContinueStatus::Continues;
        }
        return ContinueStatus::Ends;
    }
    bool can_contain(Type) const override { return false; }
    bool accepts_lines() const override { return true; }
    void finalize(Parser::Block&, Node& block) const override {
        if (block.fenced) {
            std::size_t nl = block.text.find('\n');
            std::string_view info =
                nl == std::string::npos ? std::string_view(block.text) : std::string_view(block.text).substr(0, nl);
            block.fence_language = Utils::unescape(Util::strip(info));
            if (nl == std::string::npos)
                block.text.clear();
            else
                block.text.erase(0, nl + 1);
        } else {
            std::size_t at = trailing_blank_lines(block.text);
            if (at != std::string::npos) {
                block.text.erase(at);
                block.text += '\n';
            }
        }
    }
};

class HTMLBlockRule final : public BlockRule {
public:
    MatchValue match(Parser::Block& p, Node& container) const override {
        if (p.indented() || p.peek_nonspace() != '<') return MatchValue::NoMatch;
        std::string_view r = p.rest();
        for (int kind = 0; kind <= 6; ++kind) {
            // A lone tag cannot interrupt a paragraph, also not one that the
            // line would continue lazily from an unmatched quote or item.
            if (kind == 6 && (container.type == Type::Paragraph || p.lazy_paragraph_line())) break;
            if (html_open(kind, r)) {
                p.close_unmatched_blocks();
                Node* b = p.add_child(Type::HTMLBlock, p.offset());
                b->share_data(p.one_entry_data("html_block_type", kind));
                return MatchValue::LeafStarted;
            }
        }
        return MatchValue::NoMatch;
    }
    ContinueStatus continue_(Parser::Block& p, Node& block) const override {
        if (p.blank()) {
            auto kind = block.get_int("html_block_type").value_or(0);
            if (kind == 5 || kind == 6) return ContinueStatus::Ends;
        }
        return ContinueStatus::Continues;
    }
    bool can_contain(Type) const override { return false; }
    bool accepts_lines() const override { return true; }
    void finalize(Parser::Block& p, Node& block) const override {
        std::size_t at = trailing_blank_lines(block.text);
        if (at != std::string::npos) block.text.erase(at);
        if (p.options().tagfilter) block.text = Utils::tag_filter(block.text);
    }
};

class ThematicBreakRule final : public BlockRule {
public:
    MatchValue match(Parser::Block& p, Node&) const override {
        if (p.indented() || !p.thematic_break_at_nonspace()) return MatchValue::NoMatch;
        p.close_unmatched_blocks();
        p.add_child(Type::ThematicBreak, p.next_nonspace());
        p.advance_to_end();
        return MatchValue::LeafStarted;
    }
    ContinueStatus continue_(Parser::Block&, Node&) const override { return ContinueStatus::Ends; }
    bool can_contain(Type) const override { return false; }
};

// What a list marker says about its item.
struct ListMarker {
    char bullet;     // "*", "+", "-", or the first digit of an ordered item
    char delimiter;  // "." or ")" of an ordered item, else 0
    int checked;     // a task item's box: -1 none, 0 empty, 1 ticked
    std::int32_t marker_offset;
    std::int32_t padding;
    std::int32_t start;
};

// Reads a list marker at next_nonspace.
std::optional<ListMarker> parse_list_marker(Parser::Block& p, Node& container) {
    if (p.indent() >= 4) return std::nullopt;
    std::string_view r = p.rest();
    if (r.empty()) return std::nullopt;
    // Most lines tried here start no list.
    if (r[0] != '*' && r[0] != '+' && r[0] != '-' && !is_digit(r[0])) return std::nullopt;
    std::size_t w;
    std::size_t box_end = 0;  // for a task item: bytes of r up to past its "]"
    char c = r[0];
    std::int32_t start = 1;
    char delimiter = 0;  // "." or ")" of an ordered item
    int checked = -1;    // a task item's box: 0 empty, 1 ticked
    if (c == '*' || c == '+' || c == '-') {
        w = 1;
        if (p.options().gfm) {
            std::string_view s = Util::lstrip(r.substr(1));
            if (s.substr(0, 3) == "[ ]")
                checked = 0;
            else if (s.substr(0, 3) == "[x]")
                checked = 1;
            if (checked >= 0) box_end = r.find(']') + 1;
            // A box is one only when white space or the line's end follows
            // it; otherwise the character after it would be taken as the
            // space before the content and lost ("- [x](u)" is a link).
            if (box_end && box_end < r.size() && !is_space_or_tab(r[box_end])) {
                checked = -1;
                box_end = 0;
            }
        }
    } else {
        std::size_t n = 0;
        while (n < r.size() && n < 10 && is_digit(r[n])) ++n;
        if (n < 1 || n > 9 || n >= r.size() || (r[n] != '.' && r[n] != ')')) return std::nullopt;
        start = 0;
        for (std::size_t i = 0; i < n; ++i) start = start * 10 + (r[i] - '0');
        if (container.type == Type::Paragraph && start != 1) return std::nullopt;
        delimiter = r[n];
        w = n + 1;
    }
    // The marker must be followed by a blank or the end of the line.
    if (w < r.size() && !is_space_or_tab(r[w])) return std::nullopt;
    // An empty item does not interrupt a paragraph.
    if (container.type == Type::Paragraph && only_ascii_whitespace(r.substr(w))) return std::nullopt;

    std::int32_t marker_offset = p.indent();
    p.advance_next_nonspace();
    p.advance_offset(static_cast<std::int32_t>(w), true);
    if (box_end) {
        // Move on to just after the box's "]".
        std::size_t target = p.offset() + (box_end - w);
        while (p.offset() < target) p.advance_offset(1, false);
    }
    std::size_t p0 = p.offset();
    std::int32_t c0 = p.column();
    p.advance_offset(1, true);
    while (p.column() - c0 < 5 && is_space_or_tab(p.peek_offset())) p.advance_offset(1, true);
    std::int32_t spaces = p.column() - c0;
    std::int32_t padding;
    if (spaces >= 1 && spaces <= 4 && p.offset() < p.current_line().size()) {
        padding = static_cast<std::int32_t>(w) + spaces;
    } else {
        padding = static_cast<std::int32_t>(w) + 1;
        p.restore_position(p0, c0);
        if (is_space_or_tab(p.peek_offset())) p.advance_offset(1, true);
    }

    return ListMarker{c, delimiter, checked, marker_offset, padding, start};
}

std::string_view list_type(const ListMarker& m) {
    return m.delimiter ? "ordered" : m.checked >= 0 ? "checkbox" : "bullet";
}
std::string_view bullet_char(const ListMarker& m) {
    return m.delimiter ? std::string_view() : std::string_view(&m.bullet, 1);
}

Node::DataRef item_data(const ListMarker& m) {
    auto data = Node::DataRef::make(m.checked >= 0 ? 8 : 7);
    auto& d = *data;
    // Keys in their sorted order: each one goes at the end of the map.
    d.append("bullet_char", std::string(bullet_char(m)));
    if (m.checked >= 0) d.append("checked", m.checked == 1);
    if (m.delimiter)
        d.append("delimiter", std::string(1, m.delimiter));
    else
        d.append("delimiter", std::int32_t{0});
    d.append("marker_offset", m.marker_offset);
    d.append("padding", m.padding);
    d.append("start", m.start);
    d.append("tight", true);
    d.append("type", std::string(list_type(m)));
    return data;
}

// The map holds this string, or this number, under `key`.
bool holds(const Node::Data& d, std::string_view key, std::string_view value) {
    Node::Data::Value v = d.value(key);
    return v.kind == Node::Data::Value::Kind::String && v.string == value;
}
bool holds(const Node::Data& d, std::string_view key, std::int32_t value) {
    Node::Data::Value v = d.value(key);
    return v.kind == Node::Data::Value::Kind::Int && v.integer == value;
}
bool holds_delimiter(const Node::Data& d, const ListMarker& m) {
    return m.delimiter ? holds(d, "delimiter", std::string_view(&m.delimiter, 1))
                       : holds(d, "delimiter", std::int32_t{0});
}

// What item_data(m) depends on, as a key: equal keys, equal maps.
Parser::Block::ItemDataKey marker_key(const ListMarker& m) {
    const std::string_view bullet = bullet_char(m);
    return {bullet.empty() ? '\0' : bullet[0], m.delimiter, static_cast<signed char>(m.checked),
            m.marker_offset, m.padding, m.start};
}

// Whether an item with this marker continues the list that has this data.
bool list_match(const Node::Data& list, const ListMarker& m) {
    return holds(list, "type", list_type(m)) && holds_delimiter(list, m) && holds(list, "bullet_char", bullet_char(m));
}

// What list_match compares, as one number (never 0): items whose markers
// come to the same number continue each other's list.
std::uint32_t list_kind(const ListMarker& m) {
    const std::string_view bullet = bullet_char(m);
    return static_cast<std::uint32_t>(static_cast<unsigned char>(m.delimiter)) |
           static_cast<std::uint32_t>(bullet.empty() ? 0 : static_cast<unsigned char>(bullet[0])) << 8 |
           static_cast<std::uint32_t>(!m.delimiter && m.checked >= 0) << 16 | std::uint32_t{1} << 24;
}

bool ends_with_blank_line(Node* n) {
    while (n) {
        if (n->last_line_blank) return true;
        if (n->last_line_checked) return false;
        if (n->type != Type::Item && n->type != Type::List) return false;
        n->last_line_checked = true;
        n = n->last_child();
    }
    return false;
}

class ListRule final : public BlockRule {
public:
    MatchValue match(Parser::Block& p, Node& container) const override {
        auto marker = parse_list_marker(p, container);
        if (!marker) return MatchValue::NoMatch;
        p.close_unmatched_blocks();
        Node* tip = p.tip();
        Node::DataRef data;
        const std::uint32_t kind = list_kind(*marker);
        // (The kind of the open list is known to the parser, unless the
        // chain of open blocks was changed from outside.)
        const std::uint32_t open_kind = tip->type == Type::List ? p.open_list_kind(*tip) : 0;
        if (tip->type == Type::List &&
            (open_kind != 0 ? open_kind == kind : tip->data_if_any() && list_match(*tip->data_if_any(), *marker))) {
            // Items nearly always have the data of others before them: a
            // later item shares one map with every later item whose marker
            // data are equal (never the list's own map, which closing the
            // list changes).
            Node::DataRef& shared = p.later_item_data(marker_key(*marker));
            if (!shared) shared = std::move(item_data(*marker).freeze());
            data = shared;
        } else {
            // Building a map entry by entry costs far more than copying one.
            Node::DataRef& first = p.first_item_data(marker_key(*marker));
            if (!first) first = item_data(*marker);
            data = first.clone();
            Node* list = p.add_child(Type::List, p.next_nonspace());
            list->share_data(data);
            p.set_open_list_kind(*list, kind);
        }
        Node* item = p.add_child(Type::Item, p.next_nonspace());
        item->share_data(std::move(data));
        p.set_open_item_indent(*item, marker->marker_offset + marker->padding);
        return MatchValue::ContainerStarted;
    }
    ContinueStatus continue_(Parser::Block&, Node&) const override { return ContinueStatus::Continues; }
    bool can_contain(Type t) const override { return t == Type::Item; }
    void finalize(Parser::Block&, Node& list) const override {
        for (Node* item = list.first_child(); item; item = item->next()) {
            if (ends_with_blank_line(item) && item->next()) {
                list.set("tight", false);
                break;
            }
            for (Node* sub = item->first_child(); sub; sub = sub->next()) {
                if (ends_with_blank_line(sub) && (item->next() || sub->next())) {
                    list.set("tight", false);
                    break;
                }
            }
        }
    }
};

class ItemRule final : public BlockRule {
public:
    ContinueStatus continue_(Parser::Block& p, Node& item) const override {
        if (p.blank()) {
            if (!item.first_child()) return ContinueStatus::Ends;
            p.advance_next_nonspace();
            return ContinueStatus::Continues;
        }
        std::int32_t m = p.item_content_indent(item);
        if (p.indent() >= m) {
            p.advance_offset(m, true);
            return ContinueStatus::Continues;
        }
        return ContinueStatus::Ends;
    }
    bool can_contain(Type t) const override { return not_item(t); }
};

class ParagraphRule final : public BlockRule {
public:
    ContinueStatus continue_(Parser::Block& p, Node&) const override {
        return p.blank() ? ContinueStatus::Ends : ContinueStatus::Continues;
    }
    bool can_contain(Type) const override { return false; }
    bool accepts_lines() const override { return true; }
    void finalize(Parser::Block& p, Node& block) const override {
        // A paragraph left empty by the definitions at its start goes away.
        // (One can also be emptied before closing, when its definitions are
        // taken ahead of a heading underline or a table.)
        bool took = p.take_reference_definitions(block);
        if (block.text.empty() || (took && only_ascii_whitespace(block.text))) p.retire(block.unlink());
    }
};

void finalize_paragraph(Parser::Block& p, Node& block) {
    static const ParagraphRule rule;
    rule.finalize(p, block);
}

// A table starts on its delimiter row: the paragraph line above it is the
// header row, and both must have the same number of cells. The lines of the
// paragraph before the header stay a paragraph.
class TableRule final : public BlockRule {
public:
    MatchValue match(Parser::Block& p, Node& container) const override {
        if (!p.options().gfm || p.indented() || container.type != Type::Paragraph) return MatchValue::NoMatch;
        if (p.tip() != &container) return MatchValue::NoMatch;
        std::string_view r = p.rest();
        if (!table_delimiter_row(r)) return MatchValue::NoMatch;
        std::string_view text = container.text;
        if (text.empty() || text.back() != '\n') return MatchValue::NoMatch;
        std::size_t prev_nl = text.rfind('\n', text.size() - 2);
        std::size_t header_start = prev_nl == std::string_view::npos ? 0 : prev_nl + 1;
        std::string_view header = text.substr(header_start, text.size() - 1 - header_start);
        std::string_view hs = Util::strip(header);
        if (!(hs.substr(0, 1) == "|" || has_unescaped_pipe_in(hs)) || char_length(hs) < 3) return MatchValue::NoMatch;
        if (table_cell_count(header) != table_cell_count(r)) return MatchValue::NoMatch;
        std::string header_line(header);

        p.close_unmatched_blocks();
        p.take_reference_definitions(container);
        if (container.text.size() < header_line.size() + 1) return MatchValue::NoMatch;
        container.text.resize(container.text.size() - header_line.size() - 1);
        // The delimiter row goes in without the indentation before it, as
        // the header row did (a paragraph line); indented, it would no
        // longer read as a delimiter row when the table is closed.
        p.advance_next_nonspace();

        auto table = Node::make(Type::Table);
        Node* t = table.get();
        t->source_pos.start_line = p.line_number() - 1;
        t->source_pos.start_column = 1;
        t->text = header_line + "\n";
        if (only_ascii_whitespace(container.text)) {
            // The paragraph was only the header row.
            container.insert_after(std::move(table));
            p.retire(container.unlink());
        } else {
            Node* parent = container.parent();
            std::int32_t saved = p.last_line_length();
            p.set_last_line_length(p.line_length_before_last());
            p.finalize(container, p.line_number() - 2);
            p.set_last_line_length(saved);
            parent->append_child(std::move(table));
        }
        p.set_tip(t);
        return MatchValue::LeafStarted;
    }
    ContinueStatus continue_(Parser::Block& p, Node&) const override {
        if (p.blank()) return ContinueStatus::Ends;
        std::string_view r = p.rest();
        std::string_view whole = p.current_line();
        if ((!p.indented() && !r.empty() && r[0] == '|') || p.has_unescaped_pipe()) return ContinueStatus::Continues;
        if (!p.indented()) {
            int level;
            // (A quote or list marker after the indentation of a list item
            // starts a block there too, not only at the start of the line.)
            if (thematic_break(r) || atx_marker(r, level) || opening_fence(r) || block_start(r))
                return ContinueStatus::Ends;
            // An HTML block that may interrupt a paragraph interrupts a
            // table too; a lone tag (which may not) stays a row.
            if (!r.empty() && r[0] == '<')
                for (int kind = 0; kind <= 5; ++kind)
                    if (html_open(kind, r)) return ContinueStatus::Ends;
        }
        if (block_start(whole)) return ContinueStatus::Ends;
        return ContinueStatus::Continues;
    }
    bool can_contain(Type t) const override { return !Node::is_container(t); }
    bool accepts_lines() const override { return true; }
    void finalize(Parser::Block& p, Node& table) const override {
        // The document keeps the table's text once; cells without an escaped
        // pipe view their slice of it instead of each owning a copy.
        std::optional<std::string_view> kept = Node::keep_bytes(table.text);
        if (kept) table.text = NodeText::borrowed(*kept);
        std::string_view stripped = Util::strip(table.text);
        std::vector<std::string_view> lines = Util::split(stripped, '\n');
        // The cells of each line are read where they lie, one at a time: no
        // list of a wide row's cells is made (on a table of thousands of
        // columns those lists, grown as they fill, were most of its fresh
        // memory).
        const std::size_t columns = lines.empty() ? 0 : table_cell_count(lines[0]);
        // The delimiter row's alignments, one per cell: as many as the
        // header's cells for a table.
        constexpr std::string_view kAligns[] = {"", "left", "center", "right"};
        std::vector<std::uint8_t> aligns;
        if (lines.size() >= 2 && table_delimiter_row(lines[1])) {
            aligns.reserve(columns);
            for_each_table_cell(lines[1], [&](std::string_view cell) {
                std::string_view a = alignment(cell);
                aligns.push_back(static_cast<std::uint8_t>(std::find(std::begin(kAligns), std::end(kAligns), a) -
                                                           std::begin(kAligns)));
                return true;
            });
        }
        if (lines.size() < 2 || aligns.empty() || columns != aligns.size()) {
            // Not a table after all: ordinary paragraph text.
            table.type = Type::Paragraph;
            finalize_paragraph(p, table);
            return;
        }
        bool has_body = lines.size() >= 3;
        table.set("has_body", has_body);
        // Rows and cells only ever read their attributes, and a wide or long
        // table repeats the same few values on every one: the header row,
        // the body rows and the cells of each alignment in each share one
        // map rather than each allocating its own.
        auto shared = [](std::initializer_list<std::pair<std::string_view, Node::DataValue>> items) {
            Node::DataRef d = Node::DataRef::make(items.size());
            for (const auto& [key, value] : items) d->append(key, value);
            return d;
        };
        Node::DataRef row_data[2];
        Node::DataRef cell_data[2][std::size(kAligns)];
        for (std::size_t li = 0; li < lines.size(); ++li) {
            if (li == 1) continue;
            bool heading = li == 0;
            auto row = Node::make(Type::TableRow);
            Node::DataRef& rd = row_data[heading];
            if (!rd) rd = shared({{"heading", heading}, {"has_body", has_body}});
            row->share_data(rd);
            std::size_t ci = 0;
            // The cell of column `ci`: its text when the line has one, else
            // empty. Cells beyond the table's columns are dropped.
            auto add_cell = [&](const std::string_view* source) {
                auto cell = Node::make(Type::TableCell);
                if (source) {
                    std::string_view text = strip_cell(*source);
                    if (kept && text.find("\\|") == std::string_view::npos)
                        cell->text = NodeText::borrowed(text);
                    else
                        cell->text = Util::replace_all(text, "\\|", "|");
                }
                Node::DataRef& cd = cell_data[heading][aligns[ci]];
                if (!cd) cd = shared({{"align", std::string(kAligns[aligns[ci]])}, {"heading", heading}});
                cell->share_data(cd);
                row->append_child(std::move(cell));
                return ++ci < columns;
            };
            if (columns > 0) for_each_table_cell(lines[li], [&](std::string_view c) { return add_cell(&c); });
            while (ci < columns) add_cell(nullptr);
            table.append_child(std::move(row));
        }
    }
};

class FootnoteDefinitionRule final : public BlockRule {
public:
    MatchValue match(Parser::Block& p, Node&) const override {
        if (p.indented() || !p.options().gfm || !footnote_definition_start(p.current_line()))
            return MatchValue::NoMatch;
        p.close_unmatched_blocks();
        p.add_footnote_definition(p.add_child(Type::FootnoteDefinition, 0));
        return MatchValue::LeafStarted;
    }
    ContinueStatus continue_(Parser::Block& p, Node&) const override {
        if (p.blank() || p.indent() >= 4) return ContinueStatus::Continues;
        return ContinueStatus::Ends;
    }
    bool can_contain(Type) const override { return true; }
    bool accepts_lines() const override { return true; }
    void finalize(Parser::Block&, Node& def) const override {
        std::vector<std::string_view> lines = Util::split(def.text, '\n');
        std::string out;
        out.reserve(def.text.size());
        std::string_view first = lines.empty() ? std::string_view() : lines[0];
        std::size_t mark = first.find("]:");
        std::string_view label = mark == std::string_view::npos ? first : first.substr(0, mark);
        while (!label.empty() && (label[0] == '[' || label[0] == '^')) label.remove_prefix(1);
        def.set("title", std::string(label));
        std::string_view body = mark == std::string_view::npos ? std::string_view() : first.substr(mark + 2);
        out.append(Util::lstrip(body));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            out += '\n';
            std::string_view line = lines[i];
            if (only_ascii_whitespace(line)) continue;
            // Remove the four columns of indentation that continued the
            // definition (a tab reaches the next tab stop).
            int col = 0;
            std::size_t k = 0;
            while (k < line.size() && col < 4 && is_space_or_tab(line[k])) {
                int next = line[k] == '\t' ? col + 4 - col % 4 : col + 1;
                if (next > 4) {
                    out.append(static_cast<std::size_t>(next - 4), ' ');
                    col = next;
                    ++k;
                    break;
                }
                col = next;
                ++k;
            }
            out.append(line.substr(k));
        }
        def.text = std::move(out);
    }
};

const DocumentRule kDocument;
const BlockQuoteRule kBlockQuote;
const HeadingRule kHeading;
const CodeBlockRule kCodeBlock;
const HTMLBlockRule kHTMLBlock;
const ThematicBreakRule kThematicBreak;
const ListRule kList;
const ItemRule kItem;
const ParagraphRule kParagraph;
const TableRule kTable;
const FootnoteDefinitionRule kFootnoteDefinition;

// The start tests, in the order they are tried. The table test only fires
// on the delimiter row under a paragraph line, so it runs first: that row
// may also look like a setext underline or a thematic break.
const std::array<const BlockRule*, 8> kStartOrder = {
    &kTable, &kBlockQuote, &kHeading, &kCodeBlock, &kHTMLBlock, &kThematicBreak, &kList, &kFootnoteDefinition,
};

// The start tests, a bit each in that order, that can succeed on a line not
// indented as code, by the byte after its indentation (every other test
// fails on it without looking further, and without changing anything).
// A footnote definition is told by the first byte of the whole line.
constexpr unsigned kTableStart = 1u << 0, kQuoteStart = 1u << 1, kHeadingStart = 1u << 2, kFenceStart = 1u << 3,
                   kHTMLStart = 1u << 4, kBreakStart = 1u << 5, kListStart = 1u << 6, kFootnoteStart = 1u << 7;
// Indented as code, only an indented code block can start.
constexpr unsigned kIndentedStarts = kFenceStart;
constexpr std::array<std::uint8_t, 256> kStartsByByte = [] {
    std::array<std::uint8_t, 256> a{};
    auto add = [&](unsigned char c, unsigned bits) { a[c] = static_cast<std::uint8_t>(a[c] | bits); };
    // A delimiter row may begin with blanks in the wide sense, which the
    // indentation did not take (control characters, non-ASCII spaces).
    for (unsigned c = 0; c <= ' '; ++c) add(static_cast<unsigned char>(c), kTableStart);
    for (unsigned c = 0x80; c <= 0xFF; ++c) add(static_cast<unsigned char>(c), kTableStart);
    add('|', kTableStart);
    add(':', kTableStart);
    add('-', kTableStart | kHeadingStart | kBreakStart | kListStart);
    add('>', kQuoteStart);
    add('#', kHeadingStart);
    add('=', kHeadingStart);
    add('`', kFenceStart);
    add('~', kFenceStart);
    add('<', kHTMLStart);
    add('*', kBreakStart | kListStart);
    add('_', kBreakStart);
    add('+', kListStart);
    for (unsigned char c = '0'; c <= '9'; ++c) add(c, kListStart);
    return a;
}();

const std::array<const BlockRule*, Node::TYPE_COUNT> kRules = [] {
    std::array<const BlockRule*, Node::TYPE_COUNT> a{};
    a[static_cast<int>(Type::Document)] = &kDocument;
    a[static_cast<int>(Type::BlockQuote)] = &kBlockQuote;
    a[static_cast<int>(Type::Alert)] = &kBlockQuote;
    a[static_cast<int>(Type::Heading)] = &kHeading;
    a[static_cast<int>(Type::CodeBlock)] = &kCodeBlock;
    a[static_cast<int>(Type::HTMLBlock)] = &kHTMLBlock;
    a[static_cast<int>(Type::ThematicBreak)] = &kThematicBreak;
    a[static_cast<int>(Type::List)] = &kList;
    a[static_cast<int>(Type::Item)] = &kItem;
    a[static_cast<int>(Type::Paragraph)] = &kParagraph;
    a[static_cast<int>(Type::Table)] = &kTable;
    a[static_cast<int>(Type::FootnoteDefinition)] = &kFootnoteDefinition;
    return a;
}();

}  // namespace

namespace {
// Kept out of rule_for, which every line asks several times: small enough
// to be inlined without the message building.
[[noreturn, gnu::cold, gnu::noinline]] void missing_rule(Type type) {
    throw std::out_of_range("Missing hash key: Sorrel::Node::Type::" + std::string(Node::type_name(type)));
}
}  // namespace

const BlockRule& rule_for(Type type) {
    const auto i = static_cast<std::uint32_t>(type);
    const BlockRule* r = i < Node::TYPE_COUNT ? kRules[i] : nullptr;
    if (!r) [[unlikely]]
        missing_rule(type);
    return *r;
}

namespace {
// What the rules answer for each kind, asked once: every line asks whether
// its block takes lines, and every new block whether the tip may hold it,
// and those answers never change.
struct RuleAnswers {
    std::array<bool, Node::TYPE_COUNT> takes_lines{};
    std::array<std::uint32_t, Node::TYPE_COUNT> may_hold{};  // bit per kind of child
};
const RuleAnswers kAnswers = [] {
    RuleAnswers a;
    for (int i = 0; i < Node::TYPE_COUNT; ++i) {
        const BlockRule* r = kRules[static_cast<std::size_t>(i)];
        if (!r) continue;
        a.takes_lines[static_cast<std::size_t>(i)] = r->accepts_lines();
        for (int k = 0; k < Node::TYPE_COUNT; ++k)
            if (r->can_contain(static_cast<Type>(k))) a.may_hold[static_cast<std::size_t>(i)] |= std::uint32_t{1} << k;
    }
    return a;
}();

// rule_for(type).accepts_lines(), from the table. (Asked on every line:
// inlined.)
[[gnu::always_inline]] inline bool takes_lines(Type type) {
    const auto i = static_cast<std::uint32_t>(type);
    if (i < Node::TYPE_COUNT && kRules[i]) return kAnswers.takes_lines[i];
    return rule_for(type).accepts_lines();  // (no rule: throws)
}

// rule_for(parent).can_contain(child), from the table.
[[gnu::always_inline]] inline bool may_hold(Type parent, Type child) {
    const auto i = static_cast<std::uint32_t>(parent), k = static_cast<std::uint32_t>(child);
    if (i < Node::TYPE_COUNT && kRules[i] && k < Node::TYPE_COUNT) return (kAnswers.may_hold[i] >> k) & 1;
    return rule_for(parent).can_contain(child);
}
}  // namespace

}  // namespace Rule

// ---------------------------------------------------------------------------
// The parser

namespace Parser {

namespace {
bool maybe_special(char c) {
    switch (c) {
        case '#':
        case '`':
        case '~':
        case '*':
        case '+':
        case '_':
        case '=':
        case '<':
        case '>':
        case '-':
        case '|':
        case '[':
            return true;
        default:
            return false;
    }
}

const char* kNoTip = "Sorrel::Parser::Block#tip cannot be nil";

class PhaseTimer {
public:
    PhaseTimer(bool on, const char* label) : on_(on), label_(label) {
        if (on_) start_ = std::chrono::steady_clock::now();
    }
    ~PhaseTimer() {
        if (!on_) return;
        auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
        Utils::print_timing(label_, static_cast<double>(ns) / 1'000'000.0);
    }

private:
    bool on_;
    const char* label_;
    std::chrono::steady_clock::time_point start_;
};
}  // namespace

std::unique_ptr<Node> Block::make_document(Node::Arena*& arena) {
    Node::ArenaScope scope;
    arena = scope.arena();
    return Node::make(Type::Document);
}

Block::Block(const Options& options)
    : options_(options),
      document_owner_(make_document(arena_)),
      document_(document_owner_.get()),
      tip_(document_),
      inline_parser_(options),
      oldtip_(document_),
      last_matched_container_(document_) {}

Block::~Block() = default;

std::unique_ptr<Node> Block::parse(std::string_view source) {
    // (Once the document is handed out, its arena is no longer ours to use.)
    Node::ArenaScope scope(document_owner_ ? arena_ : nullptr);
    return parse_open(source, false);
}

std::unique_ptr<Node> Block::parse(std::string&& source) {
    // Refused before the text is taken, so that the caller keeps it.
    if (used_) throw std::runtime_error(kNoTip);
    Node::ArenaScope scope(document_owner_ ? arena_ : nullptr);
    if (auto kept = Node::keep_text(std::move(source))) return parse_open(*kept, true);
    return parse_open(source, false);
}

std::unique_ptr<Node> Block::parse_borrowed(std::string_view source) {
    Node::ArenaScope scope(document_owner_ ? arena_ : nullptr);
    return parse_open(source, true);
}

std::unique_ptr<Node> Block::parse_open(std::string_view source, bool kept) {
    {
        PhaseTimer timer(options_.time, "block parsing");
        parse_blocks(source, kept);
    }
    return finish_whole();
}

std::unique_ptr<Node> Block::finish_whole() {
    if (options_.gfm && !footnote_definitions_.empty()) reparse_footnote_bodies(true);
    {
        PhaseTimer timer(options_.time, "inline parsing");
        process_inlines();
    }
    // Without definitions or references there is nothing to bind.
    if (options_.gfm && (!footnote_definitions_.empty() || !inline_parser_.footnotes_made().empty()))
        process_footnotes();
    retired_.clear();
    return std::move(document_owner_);
}

// What parse_borrowed_each keeps while it hands blocks over as they close.
struct Block::Streaming {
    explicit Streaming(const BlockHandler& handler) : each(handler) {}
    const BlockHandler& each;
    // Where top-level blocks start: their first line and its offset in the
    // source, oldest first, from the block handed over next on.
    struct Start {
        std::int32_t line;
        std::size_t from;
    };
    // (A queue: the ones before `first` are gone; dropped from the array
    // in bulk once they are most of it.)
    std::vector<Start> starts;
    std::size_t first = 0;
    std::size_t waiting_starts() const { return starts.size() - first; }
    void drop_first() {
        if (++first >= 1024 && first * 2 >= starts.size()) {
            starts.erase(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(first));
            first = 0;
        }
    }
    // The block whose inlines are parsed and that waits for labels that may
    // yet be defined further down (the blocks after it wait behind it).
    // It waits for the places that may define them one after the other,
    // not for the last of them at once: a label looked up in vain near the
    // top whose last such place is near the end would otherwise hold the
    // whole document back as a tree.
    struct Waiting {
        Node* block;
        std::vector<std::string> labels;  // looked up, not found, maybe defined further down
        // The next place that may define each label not seen defined yet
        // (just past its opening bracket), nearest first.
        std::priority_queue<std::pair<std::size_t, std::size_t>, std::vector<std::pair<std::size_t, std::size_t>>,
                            std::greater<>>
            next;
        std::size_t next_any = 0;  // the next place that may define any label, or 0
        std::size_t from;          // where its first line starts
        std::int32_t from_line;
        // Past the next place still to be read, or 0 when none is left.
        std::size_t until() const {
            const std::size_t own = next.empty() ? 0 : next.top().first;
            return own == 0 || (next_any != 0 && next_any < own) ? next_any : own;
        }
    };
    std::optional<Waiting> waiting;
    // The labels the block being parsed looked up in vain.
    std::vector<std::string> misses;
    // Places in the source that may define a label, found at the first miss
    // (once, from there to the end).
    LabelPlaces places;

    // Moves `w` past every place up to `read`: a label seen defined waits
    // no more; the others wait for their next place.
    template <class Defined>
    void advance(Waiting& w, std::size_t read, Defined defined) const {
        while (!w.next.empty() && w.next.top().first <= read) {
            const std::size_t label = w.next.top().second;
            w.next.pop();
            if (defined(w.labels[label])) continue;
            if (std::size_t at = places.next_for(w.labels[label], read)) w.next.emplace(at, label);
        }
        w.next_any = places.next_any(read);
    }
};

void Block::parse_borrowed_each(std::string_view source, const BlockHandler& each) {
    const auto each_of = [&](Node& doc) {
        for (Node* block = doc.first_child(); block; block = block->next()) each(*block);
    };
    // A timed run is read whole, its phases one after the other.
    if (options_.time) {
        each_of(*parse_borrowed(source));
        return;
    }
    Node::ArenaScope scope(document_owner_ ? arena_ : nullptr);
    if (!options_.gfm) {
        // Without footnotes, blocks go as they close.
        streaming_ = std::make_unique<Streaming>(each);
        inline_parser_.set_outer_refmaps({&refmap_});
        inline_parser_.record_misses(&streaming_->misses);
        parse_blocks(source, true);
        inline_parser_.record_misses(nullptr);
        inline_parser_.set_later_labels(nullptr);
        streaming_.reset();
        retired_.clear();
        Node::discard(std::move(document_owner_));
        return;
    }
    parse_blocks(source, true);
    if (!footnote_definitions_.empty()) {
        each_of(*finish_whole());
        return;
    }
    std::unique_ptr<Node> doc = std::move(document_owner_);
    inline_parser_.set_refmap(std::move(refmap_));
    while (Node* block = doc->first_child()) {
        parse_inlines_under(*block);
        // With no definitions, every footnote reference is left as text.
        if (!inline_parser_.footnotes_made().empty()) {
            process_footnotes();
            inline_parser_.forget_footnotes_made();
        }
        retired_.clear();
        each(*block);
        Node::discard(block->unlink());
    }
}

void Block::hand_over_closed_blocks(bool at_end) {
    Streaming& s = *streaming_;
    // Where the open top-level block (always the last) starts, or `none`.
    const auto open_from = [&](std::size_t none) {
        const Node* open = document_->last_child();
        return open && open->open && s.waiting_starts() != 0 ? s.starts.back().from : none;
    };
    const auto let_go = [&](Node& block) {
        leaf_block_ = nullptr;
        Node::discard(block.unlink());
    };
    const auto defined = [&](const std::string& label) { return refmap_.contains(label); };
    for (;;) {
        if (s.waiting) {
            // It goes once every line that may define its labels has been
            // read into a closed block.
            if (!at_end) {
                const std::size_t read = open_from(next_line_from_);
                const std::size_t until = s.waiting->until();
                if (until > read) return;
                if (until != 0) {
                    s.advance(*s.waiting, read, defined);
                    if (s.waiting->until() != 0) return;
                }
            }
            // (A label defined is defined for good: the first definition counts.)
            if (std::ranges::any_of(s.waiting->labels, defined))
                hand_over_read_again(*s.waiting->block, s.waiting->from, s.waiting->from_line);
            else
                s.each(*s.waiting->block);
            let_go(*s.waiting->block);
            s.waiting.reset();
        }
        // The next closed block: its inlines, then out, or it waits (and
        // the blocks after it wait with their inlines unparsed).
        Node* block = document_->first_child();
        if (!block || block->open) return;
        while (s.waiting_starts() > 1 && s.starts[s.first + 1].line <= block->source_pos.start_line) s.drop_first();
        const Streaming::Start start = s.waiting_starts() == 0 ? Streaming::Start{1, 0} : s.starts[s.first];
        s.misses.clear();
        parse_inlines_under(*block);
        if (!s.misses.empty() && !at_end) {
            // Definitions not taken yet can only be in the open block or
            // further down: every block before it is closed.
            if (!s.places.scanned()) {
                s.places.scan(source_, open_from(line_from_), source_has_nul_);
                // From now on a label that no place may define and no
                // definition read names is not looked up.
                inline_parser_.set_later_labels(&s.places.label_ends());
            }
            const std::size_t read = open_from(next_line_from_);
            Streaming::Waiting w{block, {}, {}, s.places.next_any(read), start.from, start.line};
            // (A label of blanks only is defined nowhere.)
            for (std::string& label : s.misses)
                if (!label.empty() && (w.next_any != 0 || s.places.next_for(label, read) != 0))
                    w.labels.push_back(std::move(label));
            if (!w.labels.empty()) {
                std::ranges::sort(w.labels);
                w.labels.erase(std::unique(w.labels.begin(), w.labels.end()), w.labels.end());
                for (std::size_t i = 0; i < w.labels.size(); ++i)
                    if (std::size_t at = s.places.next_for(w.labels[i], read)) w.next.emplace(at, i);

                s.waiting = std::move(w);
                continue;
            }
        }
        s.each(*block);
        let_go(*block);
    }
}

void Block::hand_over_read_again(Node& block, std::size_t from, std::int32_t from_line) {
    // The block's lines, from its first through the end of its last.
    std::size_t to = from;
    for (std::int32_t line = from_line; line <= block.source_pos.end_line && to < source_.size(); ++line) {
        std::size_t nl = source_.find('\n', to);
        to = nl == std::string_view::npos ? source_.size() : nl + 1;
    }
    Block again(options_);
    again.inline_parser_.set_outer_refmaps({&refmap_});
    again.inline_parser_.look_outside_first();
    // Numbered as in the whole document, for source positions.
    again.line_number_ = from_line - 1;
    std::unique_ptr<Node> doc = again.parse_borrowed(source_.substr(from, to - from));
    for (Node* b = doc->first_child(); b; b = b->next()) streaming_->each(*b);
    Node::discard(std::move(doc));
}

std::unique_ptr<Node> Block::parse_blocks_only(std::string_view source) {
    Node::ArenaScope scope(document_owner_ ? arena_ : nullptr);
    parse_blocks(source);
    if (options_.gfm && !footnote_definitions_.empty()) reparse_footnote_bodies(false);
    retired_.clear();
    return std::move(document_owner_);
}

void Block::parse_blocks(std::string_view source, bool kept) {
    // A parser reads one text; its tree has been handed out.
    if (used_) throw std::runtime_error(kNoTip);
    used_ = true;
    // The document keeps the whole text (taken from the caller, or one copy
    // made at once); the text of most blocks is then a view of it instead
    // of a string built line by line and copied to the document again for
    // the inline phase. A copy goes in pieces of whole lines, each in a
    // chunk of the document's text storage.
    source_ = source;
    constexpr std::size_t kPiece = std::size_t{256} << 10;
    if (kept) kept_.push_back(KeptPiece{0, source});
    for (std::size_t from = 0; !kept && from < source.size();) {
        std::size_t cut = source.size();
        if (source.size() - from > kPiece) {
            std::size_t nl = source.find('\n', from + kPiece);
            if (nl != std::string_view::npos) cut = nl + 1;
        }
        // Longer than a literal can be: such lines are copied as before.
        if (cut - from >= UINT32_MAX) break;
        auto piece = Node::keep_bytes(source.substr(from, cut - from));
        if (!piece) break;
        kept_.push_back(KeptPiece{from, *piece});
        from = cut;
    }
    // One look for NUL characters over the whole text instead of one per line.
    source_has_nul_ = source.find('\0') != std::string_view::npos;
    std::size_t start = 0;
    Util::ByteScan::Occurrences line_feeds(source, '\n');
    // Kept whole (the usual case), a line ended by a lone line feed lies
    // with that line feed at the same place in the kept copy.
    const char* kept_whole = kept_.size() == 1 && kept_.front().from == 0 && kept_.front().bytes.size() == source.size()
                                 ? kept_.front().bytes.data()
                                 : nullptr;
    while (start < source.size()) {
        std::size_t nl = line_feeds.next(start);
        line_from_ = start;
        line_kept_ = nullptr;
        std::string_view line;
        if (nl == source.size()) {
            line = source.substr(start);
            start = source.size();
        } else {
            line = source.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            else if (kept_whole && line.size() < UINT32_MAX)
                line_kept_ = kept_whole + line_from_;
            start = nl + 1;
        }
        incorporate_line(line);
        // The body of a fenced code block or of an HTML block needs no
        // line by line reading.
        if (tip_ && ((tip_->type == Type::CodeBlock && tip_->fenced) || tip_->type == Type::HTMLBlock))
            start = take_leaf_lines(source, start);
        // (Most lines close no top-level block: one look at the first.)
        if (streaming_) {
            next_line_from_ = start;
            const Node* first = document_->first_child();
            if (streaming_->waiting || (first && !first->open)) hand_over_closed_blocks(false);
        }
    }
    // Blocks still open end on the last line of the text, whether or not a
    // line feed closes that line.
    std::int32_t last = line_number_;
    while (tip_) finalize(*tip_, last);
    if (streaming_) hand_over_closed_blocks(true);
}

namespace {
// Where the first line at or after `from` (a line start) that opens with at
// most three spaces and then `c` starts, or the end of `s`: the only lines
// that may close a fence of `c` at the top of the document.
std::size_t fence_candidate(std::string_view s, std::size_t from, char c) {
    for (std::size_t i = from;;) {
        const std::size_t at = Util::ByteScan::find(s.data(), i, s.size(), c);
        if (at == s.size()) return at;
        std::size_t line = at;
        while (line > from && at - line < 3 && s[line - 1] == ' ') --line;
        if (line == from || s[line - 1] == '\n') return line;
        i = at + 1;
    }
}

// Where the first line at or after `from` (a line start) that may end an
// HTML block of `kind` right under the document starts, or the end of `s`:
// for the first five kinds, the line that holds their end marker; for the
// others, a blank line.
std::size_t html_block_end(std::string_view s, std::size_t from, std::int32_t kind) {
    auto line_start = [&](std::size_t at) {
        while (at > from && s[at - 1] != '\n') --at;
        return at;
    };
    auto line_end = [&](std::size_t at) {
        const std::size_t nl = s.find('\n', at);
        return nl == std::string_view::npos ? s.size() : nl;
    };
    static constexpr std::string_view kMarkers[] = {"</", "-->", "?>", ">", "]]>"};
    if (kind >= 0 && kind <= 4) {
        for (std::size_t at = from;;) {
            const std::size_t hit = s.find(kMarkers[kind], at);
            if (hit == std::string_view::npos) return s.size();
            const std::size_t begin = line_start(hit);
            if (kind != 0) return begin;
            // The first kind's marker needs a closer look, at the whole
            // line as it would be read.
            const std::size_t end = line_end(hit);
            std::string_view line = s.substr(begin, end - begin);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (html_close(0, line)) return begin;
            if (end == s.size()) return end;
            at = end + 1;
        }
    }
    for (std::size_t at = from; at < s.size();) {
        std::size_t i = at;
        while (i < s.size() && is_space_or_tab(s[i])) ++i;
        if (i == s.size() || s[i] == '\n' || s[i] == '\r') return at;
        const std::size_t end = line_end(i);
        if (end == s.size()) return end;
        at = end + 1;
    }
    return s.size();
}

// The line feeds in s: sixteen bytes at a time, the last sixteen
// overlapping the ones before them, and the hits of each block counted
// without a loop (a block of code has a few of them in no pattern).
std::size_t count_line_feeds(std::string_view s) {
    auto bits = [](unsigned m) {
        m = m - ((m >> 1) & 0x5555);
        m = (m & 0x3333) + ((m >> 2) & 0x3333);
        m = (m + (m >> 4)) & 0x0F0F;
        return static_cast<std::size_t>((m + (m >> 8)) & 0x1F);
    };
    std::size_t n = 0, i = 0;
    for (; i + 16 <= s.size(); i += 16) n += bits(Util::ByteScan::equal_mask(s.data() + i, '\n'));
    if (i == s.size()) return n;
    if (s.size() >= 16) return n + bits(Util::ByteScan::equal_mask(s.data() + s.size() - 16, '\n') >> (16 - (s.size() - i)));
    for (; i < s.size(); ++i) n += s[i] == '\n';
    return n;
}
}  // namespace

std::size_t Block::take_leaf_lines(std::string_view source, std::size_t start) {
    // Only a block right under the document (and a fence that was not
    // indented): no container can end it and no indentation is taken off
    // its lines, so every line before the first that may end it is its own,
    // byte for byte with its line feed.
    if (chain_stale_ || chain_.size() != 2 || chain_[1].node != tip_ || kept_.empty() || start >= source.size())
        return start;
    const bool code = tip_->type == Type::CodeBlock;
    if (code && (fence_offset_ != 0 || tip_->fence_char.empty())) return start;
    const std::int32_t html_kind = code ? -1 : tip_->get_int("html_block_type").value_or(0);
    if (leaf_block_ != tip_ || leaf_line_ != tip_->source_pos.start_line || leaf_stop_ < start) {
        leaf_block_ = tip_;
        leaf_line_ = tip_->source_pos.start_line;
        leaf_stop_ = code ? fence_candidate(source, start, tip_->fence_char[0]) : html_block_end(source, start, html_kind);
    }
    std::size_t stop = leaf_stop_;
    // The lines that the document keeps in the piece that holds `start`.
    while (kept_at_ < kept_.size() && kept_[kept_at_].from + kept_[kept_at_].bytes.size() <= start) ++kept_at_;
    if (kept_at_ == kept_.size() || start < kept_[kept_at_].from) return start;
    const KeptPiece& piece = kept_[kept_at_];
    stop = std::min({stop, piece.from + piece.bytes.size(), start + (std::size_t{1} << 30)});
    // Lines with a carriage return or a NUL character are read one by one
    // (their text is not the source's bytes), and so is a last line without
    // a line feed.
    const std::size_t odd = source_has_nul_ ? Util::ByteScan::find_either(source.data(), start, stop, '\r', '\0')
                                            : Util::ByteScan::find(source.data(), start, stop, '\r');
    if (odd < stop) stop = odd;
    if (stop < source.size() || source.back() != '\n') {
        const std::size_t nl = source.substr(start, stop - start).rfind('\n');
        if (nl == std::string_view::npos) return start;
        stop = start + nl + 1;
    }
    if (stop <= start) return start;
    const std::string_view lines = source.substr(start, stop - start);
    const std::string_view kept = piece.bytes.substr(start - piece.from, lines.size());
    NodeText& text = tip_->text;
    if (text.empty() && !text.owned())
        text = NodeText::borrowed(kept);
    else
        text.append(kept);
    line_number_ += static_cast<std::int32_t>(count_line_feeds(lines));
    // The last two lines as incorporate_line would have left them.
    auto line_before = [&](std::size_t end) {  // the line that ends at lines[end], a line feed
        const std::size_t nl = lines.substr(0, end).rfind('\n');
        return nl == std::string_view::npos ? 0 : nl + 1;
    };
    const std::size_t last_start = line_before(lines.size() - 1);
    const std::string_view last = lines.substr(last_start, lines.size() - 1 - last_start);
    if (last_start == 0) {
        line_before_last_ = last_line_;
    } else {
        const std::size_t before_start = line_before(last_start - 1);
        line_before_last_ = LineLength{lines.substr(before_start, last_start - 1 - before_start), 0, false};
    }
    last_line_ = LineLength{last, 0, false};
    // A blank line ends an HTML block of the last two kinds, so only the
    // others can have taken one last.
    set_last_line_blank(*tip_, !code && last.find_first_not_of(" \t") == std::string_view::npos);
    return stop;
}

void Block::reparse_footnote_bodies(bool inlines) {
    if (footnote_depth_ >= kMaxFootnoteDepth) return;
    for (Node* n : footnote_definitions_) {
        if (n->text.empty()) continue;
        std::string body = n->text.str();
        n->text.clear();
        Block sub(options_);
        sub.footnote_depth_ = footnote_depth_ + 1;
        // A body's links may name definitions anywhere in the document,
        // all known once the block phase is over.
        if (inlines) {
            std::vector<const RefMap*> outer = inline_parser_.outer_refmaps();
            outer.push_back(&refmap_);
            sub.inline_parser_.set_outer_refmaps(std::move(outer));
        }
        std::unique_ptr<Node> doc = inlines ? sub.parse(body) : sub.parse_blocks_only(body);
        if (!sub.footnote_definitions_.empty()) footnotes_nested_ = true;
        while (Node* child = doc->first_child()) n->append_child(child);
    }
}

void Block::process_inlines() {
    inline_parser_.set_refmap(std::move(refmap_));
    parse_inlines_under(*document_);
    refmap_ = std::move(inline_parser_.refmap());
    inline_parser_.set_refmap({});
}

void Block::parse_inlines_under(Node& root) {
    // The blocks in document order, not looking into those parsed (nothing
    // but the inlines just made lies under them).
    for (Node* n = &root; n;) {
        if (n->type == Type::Heading || n->type == Type::Paragraph || n->type == Type::TableCell) {
            inline_parser_.parse(*n);
        } else if (Node* first = Node::is_container(n->type) ? n->first_child() : nullptr) {
            n = first;
            continue;
        }
        while (n != &root && !n->next()) n = n->parent();
        n = n == &root ? nullptr : n->next();
    }
}

bool Block::thematic_break_at_nonspace() {
    // Nested list markers ("- - - - x") ask this once per marker; the answer
    // comes from the line's suffix of marker characters and blanks, found
    // once per line, so the line is not rescanned every time.
    std::string_view line = current_line_;
    std::size_t i = next_nonspace_;
    if (i >= line.size()) return false;
    char c = line[i];
    if (c != '*' && c != '_' && c != '-') return false;
    if (tb_char_ != c) {
        tb_char_ = c;
        std::size_t s = line.size();
        while (s > 0 && (line[s - 1] == c || is_space_or_tab(line[s - 1]))) --s;
        tb_suffix_start_ = s;
    }
    if (i < tb_suffix_start_) return false;
    int count = 0;
    for (std::size_t k = i; k < line.size() && count < 3; ++k)
        if (line[k] == c) ++count;
    return count >= 3;
}

bool Block::has_unescaped_pipe() {
    if (pipe_state_ < 0) pipe_state_ = has_unescaped_pipe_in(current_line_) ? 1 : 0;
    return pipe_state_ == 1;
}

std::int32_t Block::LineLength::count() {
    if (!counted) {
        length = char_length(line);
        counted = true;
    }
    return length;
}

void Block::record_line_length() {
    // Field by field: copied whole, the struct went through the stack in
    // overlapping pieces that stalled every line's stores.
    line_before_last_.line = last_line_.line;
    line_before_last_.length = last_line_.length;
    line_before_last_.counted = last_line_.counted;
    last_line_.line = current_line_;
    last_line_.length = 0;
    last_line_.counted = false;
    // A line with NUL characters lives in line_buffer_, which the next such
    // line overwrites.
    if (current_line_.data() == line_buffer_.data()) last_line_.count();
}

void Block::incorporate_line(std::string_view line) {
    if (!tip_) throw std::runtime_error(kNoTip);
    Node* container = document_;
    oldtip_ = tip_;
    offset_ = 0;
    char_offset_ = 0;
    column_ = 0;
    blank_ = false;
    partially_consumed_tab_ = false;
    pipe_state_ = -1;
    tb_char_ = 0;
    ++line_number_;
    scan_from_ = SIZE_MAX;
    if (source_has_nul_ && line.find('\0') != std::string_view::npos) {
        line_buffer_.clear();
        for (char c : line) {
            if (c == '\0')
                line_buffer_ += "\xEF\xBF\xBD";
            else
                line_buffer_ += c;
        }
        current_line_ = line_buffer_;
    } else {
        current_line_ = line;
    }

    // Continue the open blocks.
    if (chain_stale_ || chain_.back().node != tip_) rebuild_chain();
    for (std::size_t depth = 1; depth < chain_.size(); ++depth) {
        OpenBlock& open = chain_[depth];
        container = open.node;
        find_next_nonspace();
        continuing_ = &open;
        ContinueStatus status = open.rule->continue_(*this, *container);
        continuing_ = nullptr;
        if (status == ContinueStatus::Continues) continue;
        if (status == ContinueStatus::LineDone) {
            record_line_length();
            return;
        }
        container = chain_[depth - 1].node;
        break;
    }

    all_closed_ = container == oldtip_;
    last_matched_container_ = container;

    bool matched_leaf = container->type != Type::Paragraph && Rule::takes_lines(container->type);
    if (!matched_leaf) {
        for (;;) {
            find_next_nonspace();
            // Only the start tests that the line's first byte leaves possible
            // run (the others would each be a call that fails at once).
            unsigned candidates = Rule::kIndentedStarts;
            if (!indented_) {
                if (next_nonspace_ >= current_line_.size()) {
                    advance_next_nonspace();
                    break;
                }
                char c = current_line_[next_nonspace_];
                candidates = Rule::kStartsByByte[static_cast<unsigned char>(c)];
                if (current_line_[0] == '[') candidates |= Rule::kFootnoteStart;
                if (!candidates || (!maybe_special(c) && !is_digit(c) &&
                                    !(c == ':' && options_.gfm && container->type == Type::Paragraph) &&
                                    !has_unescaped_pipe())) {
                    advance_next_nonspace();
                    break;
                }
            }
            MatchValue res = MatchValue::NoMatch;
            for (; candidates; candidates &= candidates - 1) {
                res = Rule::kStartOrder[static_cast<std::size_t>(__builtin_ctz(candidates))]->match(*this, *container);
                if (res != MatchValue::NoMatch) break;
            }
            if (res == MatchValue::NoMatch) {
                advance_next_nonspace();
                break;
            }
            container = tip_;
            if (res == MatchValue::LeafStarted) break;
        }
    }

    // The rest of the line.
    if (!all_closed_ && !blank_ && tip_->type == Type::Paragraph) {
        add_line();  // lazy continuation
        return;
    }
    close_unmatched_blocks();
    if (blank_ && container->last_child()) container->last_child()->last_line_blank = true;
    Type k = container->type;
    bool last_line_blank =
        blank_ && !(k == Type::BlockQuote || (k == Type::CodeBlock && container->fenced) ||
                    (k == Type::Item && !container->first_child() && container->source_pos.start_line == line_number_));
    set_last_line_blank(*container, last_line_blank);
    if (Rule::takes_lines(k)) {
        add_line();
        if (k == Type::HTMLBlock) {
            auto kind = container->get_int("html_block_type").value_or(0);
            if (kind >= 0 && kind <= 4 &&
                html_close(kind, current_line_.substr(std::min(offset_, current_line_.size())))) {
                // The block ends on this line: its end column is this line's
                // length, so the line is recorded before the block closes.
                record_line_length();
                finalize(*container, line_number_);
                return;
            }
        }
    } else if (offset_ < current_line_.size() && !blank_) {
        add_child(Type::Paragraph, offset_);
        advance_next_nonspace();
        add_line();
    }
    record_line_length();
}

void Block::rebuild_chain() {
    chain_.clear();
    for (Node* n = document_; n && n->open; n = n->last_child())
        chain_.push_back(OpenBlock{n, &Rule::rule_for(n->type), -1});
    if (chain_.empty()) throw std::runtime_error(kNoTip);
    chain_stale_ = false;
    blank_depth_ = 0;
}

void Block::set_last_line_blank(Node& container, bool value) {
    if (chain_stale_ || chain_.back().node != &container) {
        for (Node* n = &container; n; n = n->parent()) n->last_line_blank = value;
        blank_depth_ = 0;
        return;
    }
    // The blocks that stayed open since an earlier line already hold the
    // value that line gave them; only the ones below are written. Nothing
    // else writes the flag of an open block.
    std::size_t known = value == blank_value_ ? std::min(blank_depth_, chain_.size()) : 0;
    for (std::size_t i = chain_.size(); i-- > known;) chain_[i].node->last_line_blank = value;
    blank_value_ = value;
    blank_depth_ = chain_.size();
}

std::int32_t Block::item_content_indent(const Node& item) {
    if (continuing_ && continuing_->node == &item && continuing_->item_indent >= 0) return continuing_->item_indent;
    std::int32_t m = item.get_int("marker_offset").value_or(0) + item.get_int("padding").value_or(0);
    if (continuing_ && continuing_->node == &item) continuing_->item_indent = m;
    return m;
}

void Block::scan_next_nonspace() {
    std::string_view line = current_line_;
    std::size_t i = offset_;
    std::int32_t cols = column_;
    scan_from_ = offset_;
    if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        // No indentation here, the usual case: nothing to count.
        blank_ = line[i] == '\n' || line[i] == '\r';
        next_nonspace_ = i;
        next_nonspace_chars_ = char_offset_;
        next_nonspace_column_ = cols;
        indent_ = 0;
        indented_ = false;
        return;
    }
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ') {
            ++i;
            ++cols;
        } else if (c == '\t') {
            ++i;
            cols += 4 - (cols % 4);
        } else {
            break;
        }
    }
    blank_ = i >= line.size() || line[i] == '\n' || line[i] == '\r';
    next_nonspace_ = i;
    next_nonspace_chars_ = char_offset_ + static_cast<std::int32_t>(i - offset_);  // blanks are one byte
    next_nonspace_column_ = cols;
    indent_ = cols - column_;
    indented_ = indent_ >= 4;
}

void Block::advance_offset_through(std::int32_t count, bool columns) {
    std::string_view line = current_line_;
    while (count > 0 && offset_ < line.size()) {
        char c = line[offset_];
        if (c == '\t') {
            std::int32_t w = 4 - (column_ % 4);
            if (columns) {
                partially_consumed_tab_ = w > count;
                std::int32_t step = std::min(w, count);
                column_ += step;
                if (!partially_consumed_tab_) {
                    ++offset_;
                    ++char_offset_;
                }
                count -= step;
            } else {
                partially_consumed_tab_ = false;
                column_ += w;
                ++offset_;
                ++char_offset_;
                --count;
            }
        } else {
            partially_consumed_tab_ = false;
            offset_ += char_len_at(line, offset_);
            ++char_offset_;
            ++column_;
            --count;
        }
    }
}

void Block::advance_next_nonspace() {
    offset_ = next_nonspace_;
    char_offset_ = next_nonspace_chars_;
    column_ = next_nonspace_column_;
    partially_consumed_tab_ = false;
}

void Block::advance_to_end() {
    // Columns no longer matter once the line is used up.
    partially_consumed_tab_ = false;
    char_offset_ += char_length(current_line_.substr(std::min(offset_, current_line_.size())));
    offset_ = current_line_.size();
}

void Block::restore_position(std::size_t offset, std::int32_t column) {
    if (offset != offset_) char_offset_ -= char_length(current_line_.substr(offset, offset_ - offset));
    offset_ = offset;
    column_ = column;
    partially_consumed_tab_ = false;
}

void Block::close_unmatched_blocks() {
    if (all_closed_) return;
    while (oldtip_ && oldtip_ != last_matched_container_) {
        Node* parent = oldtip_->parent();
        finalize(*oldtip_, line_number_ - 1);
        oldtip_ = parent;
    }
    all_closed_ = true;
}

Node* Block::add_child(Type type, std::size_t position) {
    if (!tip_) throw std::runtime_error(kNoTip);
    while (!Rule::may_hold(tip_->type, type)) finalize(*tip_, line_number_ - 1);
    Node* n = tip_->append_new(type);
    n->source_pos.start_line = line_number_;
    std::int32_t chars;
    if (position == offset_)
        chars = char_offset_;
    else if (position == next_nonspace_)
        chars = next_nonspace_chars_;
    else
        chars = char_length(current_line_.substr(0, std::min(position, current_line_.size())));
    n->source_pos.start_column = chars + 1;
    if (streaming_ && tip_ == document_) streaming_->starts.push_back({line_number_, line_from_});
    tip_ = n;
    if (!chain_stale_) chain_.push_back(OpenBlock{n, &Rule::rule_for(type), -1});
    return n;
}

void Block::add_line() {
    if (partially_consumed_tab_) {
        ++offset_;
        tip_->text.append(static_cast<std::size_t>(4 - (column_ % 4)), ' ');
    }
    std::size_t from = std::min(offset_, current_line_.size());
    // (A literal's length has 32 bits: longer lines are copied, and refused.)
    if (std::string_view piece = kept_line_rest(from); !piece.empty() && piece.size() < UINT32_MAX) {
        // The rest of the line and its line feed, as the document keeps
        // them: the block's text views them, and the lines of a block that
        // follow each other in the source extend that one view.
        NodeText& text = tip_->text;
        if (text.empty() && !text.owned())
            text = NodeText::borrowed(piece);
        else
            text.append(piece);
        return;
    }
    if (offset_ < current_line_.size()) tip_->text.append(current_line_.substr(offset_));
    tip_->text += '\n';
}

NodeText Block::line_literal(std::string_view part) {
    const char* line = current_line_.data();
    if (!part.empty() && part.size() < UINT32_MAX && part.data() >= line &&
        part.data() + part.size() <= line + current_line_.size()) {
        std::string_view rest = kept_line_rest(static_cast<std::size_t>(part.data() - line));
        if (rest.size() > part.size()) return NodeText::borrowed(rest.substr(0, part.size()));
    }
    return NodeText(part);
}

std::string_view Block::kept_line_rest(std::size_t from) {
    if (line_kept_ && current_line_.data() == source_.data() + line_from_)
        return std::string_view(line_kept_ + from, current_line_.size() + 1 - from);
    // Only a line read straight from the source and ended by a lone line
    // feed there has its rest and line feed side by side in the kept copy.
    if (kept_.empty()) return {};
    const char* line = current_line_.data();
    if (line < source_.data() || line + current_line_.size() > source_.data() + source_.size()) return {};
    std::size_t line_start = static_cast<std::size_t>(line - source_.data());
    std::size_t end = line_start + current_line_.size();
    if (end >= source_.size() || source_[end] != '\n') return {};
    // Lines come in order: the piece that holds this one is the current
    // piece or a later one.
    while (kept_at_ < kept_.size() && kept_[kept_at_].from + kept_[kept_at_].bytes.size() <= line_start) ++kept_at_;
    if (kept_at_ == kept_.size()) return {};
    const KeptPiece& piece = kept_[kept_at_];
    if (line_start < piece.from || end + 1 > piece.from + piece.bytes.size()) return {};
    std::size_t start = line_start + from;
    return piece.bytes.substr(start - piece.from, end + 1 - start);
}

void Block::finalize(Node& block, std::int32_t line_number) {
    if (!chain_stale_) {
        if (!chain_.empty() && chain_.back().node == &block) {
            chain_.pop_back();
            blank_depth_ = std::min(blank_depth_, chain_.size());
        } else
            chain_stale_ = true;
    }
    Node* above = block.parent();
    block.open = false;
    block.source_pos.end_line = line_number;
    block.source_pos.end_column = last_line_.count();
    Rule::rule_for(block.type).finalize(*this, block);
    tip_ = above;
}

const Node::DataRef& Block::one_entry_data(std::string_view key, std::int32_t value) {
    for (const auto& [k, v, map] : one_entry_data_)
        if (v == value && k == key) return map;  // (the number first: it differs more often, and costs less)
    // (Keys and values come from the rules: a dozen pairs at most.)
    Node::DataRef map = Node::DataRef::make(1);
    map->append(key, value);
    return std::get<2>(one_entry_data_.emplace_back(key, value, std::move(map.freeze())));
}

bool Block::take_reference_definitions(Node& paragraph) {
    NodeText& text = paragraph.text;
    if (text.empty() || text[0] != '[') return false;
    inline_parser_.forget_scans();
    std::size_t taken = 0;
    while (taken < text.size() && text[taken] == '[') {
        std::int32_t n = inline_parser_.scan_reference_definition(std::string_view(text).substr(taken), refmap_);
        if (n <= 0) break;
        taken += static_cast<std::size_t>(n);
    }
    inline_parser_.set_text({});
    if (taken == 0) return false;
    text.erase(0, taken);
    return true;
}

void Block::retire(std::unique_ptr<Node> node) {
    if (node) retired_.push_back(std::move(node));
}

}  // namespace Parser
}  // namespace Sorrel
