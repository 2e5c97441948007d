#include "ombrel/mark_renderer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include <math_text/prepass.hpp>
#include <sorrel/parser/block.hpp>
#include <sorrel/utils.hpp>
#include <util/byte_scan.hpp>
#include <util/regex.hpp>
#include <util/strings.hpp>
#include <util/utf8.hpp>

namespace Sorrel {

namespace {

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

bool is_ascii_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// White space as written: a line feed or carriage return inside a text is
// written as a reference, which opens with "&".
bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_inline_parent(const Node* n) {
    return n && (n->type == T::Paragraph || n->type == T::Heading || n->type == T::TableCell);
}
bool is_break(const Node* n) { return n && (n->type == T::SoftBreak || n->type == T::LineBreak); }

std::string numeric_reference(char32_t cp) { return "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";"; }

// The byte length of a control character at `i` that is written back as a
// numeric reference, else 0: C0 controls other than tab and line feed, DEL,
// and the C1 controls that a reference reads back as (the others read back
// as Windows-1252 characters, so they can only stay as they are). Written
// raw, they would drive the terminal of whoever prints the formatted file.
std::size_t control_at(std::string_view s, std::size_t i, char32_t& cp) {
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
std::size_t append_control(std::string& out, std::string_view s, std::size_t i) {
    char32_t cp = 0;
    const std::size_t n = control_at(s, i, cp);
    if (n) out += numeric_reference(cp);
    return n;
}

// White space as a delimiter run sees it beside itself: ASCII white space
// and the no-break space (other white space counts as a letter there).
bool space_at(std::string_view s, std::size_t i) {
    const auto d = Util::Utf8::decode(s, i);
    return d.valid && ((d.cp >= 0x09 && d.cp <= 0x0D) || d.cp == ' ' || d.cp == 0xA0);
}

// Whether writing the character at `i` as a numeric reference changes how
// a delimiter run beside it reads: any whole character (not a stray byte)
// but ASCII punctuation, which the reference's ";" stands for already.
bool reference_fits(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    const auto d = Util::Utf8::decode(s, i);
    return d.valid && d.cp != 0 && d.cp != '\n' && !(d.cp < 0x80 && is_ascii_punct(static_cast<char>(d.cp)));
}

// "&name;" or "&#123;" from `i` on would read back as a character reference.
bool entity_like(std::string_view s, std::size_t i) {
    std::size_t k = i + 1;
    while (k < s.size() && (is_alnum(s[k]) || s[k] == '#')) ++k;
    return k > i + 1 && k < s.size() && s[k] == ';';
}

// In a destination, title or info string the reader decodes references
// before it removes backslash escapes, also numeric ones without their ";":
// an "&" that would start one there is written as "&amp;" (a backslash
// would not stop the decoding).
bool reference_like_in_string(std::string_view s, std::size_t i) {
    if (entity_like(s, i)) return true;
    if (i + 2 >= s.size() || s[i + 1] != '#') return false;
    if (is_digit(s[i + 2])) return true;
    return (s[i + 2] == 'x' || s[i + 2] == 'X') && i + 3 < s.size() &&
           std::isxdigit(static_cast<unsigned char>(s[i + 3]));
}

void append_string_char(std::string& out, std::string_view s, std::size_t i) {
    if (s[i] == '&' && reference_like_in_string(s, i))
        out += "&amp;";
    else
        out += s[i];
}

int longest_run(std::string_view s, char c) {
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

std::size_t count_newlines(std::string_view s) {
    std::size_t n = 0;
    for (const char *p = s.data(), *end = s.data() + s.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
        ++n;
    return n;
}

bool list_is_tight(const Node* list) {
    if (!list) return true;
    return list->get_bool("tight").value_or(true);
}

std::string_view list_type(const Node& n) { return n.get_string("type").value_or("ordered"); }

const Util::Regex& absolute_uri() {
    static const Util::Regex re(R"(\A[A-Za-z][A-Za-z0-9+.\-]{1,31}:[^\x00-\x20<>\\&\x7f]*\z)");
    return re;
}
const Util::Regex& email_address() {
    static const Util::Regex re(
        R"(\A[a-zA-Z0-9.!#$%'*+/=?^_`{|}~\-]+@[a-zA-Z0-9](?:[a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?)*\z)");
    return re;
}

// Blocks that only a blank line ends: a list or alert would otherwise take
// the next line as a lazy continuation, an HTML block as one more line. (A
// block quote owes a line feed of its own when it ends.)
bool needs_blank_line_after(const Node* prev) {
    return prev && (prev->type == T::List || prev->type == T::Alert || prev->type == T::HTMLBlock);
}

}  // namespace

// ---------------------------------------------------------------------------
// Escaping

namespace {

// Bytes that escape_text must look at: everything else is copied as it is,
// a run at a time. (Control bytes, DEL and the lead byte of the C1
// controls may become references; the rest may need a backslash.)
constexpr std::array<bool, 256> kEscapeAttention = [] {
    std::array<bool, 256> table{};
    for (int b = 0; b < 0x20; ++b) table[static_cast<std::size_t>(b)] = b != '\t';
    for (unsigned char c : std::string_view("\\`[]~|*_<&!:#")) table[c] = true;
    table[0x7F] = true;
    table[0xC2] = true;
    return table;
}();

}  // namespace

std::string MarkRenderer::escape_text(std::string_view s, const TextContext& ctx) {
    std::string out;
    append_escaped(out, s, ctx);
    return out;
}

void MarkRenderer::append_escaped(std::string& out, std::string_view s, const TextContext& ctx) {
    out.reserve(out.size() + s.size() + 8);
    const std::size_t n = s.size();
    // Trailing white space at a line end would be dropped by the reader (and
    // by the tidy step): the last such character becomes a reference.
    std::size_t end = n;
    std::string_view tail;
    std::string tail_reference;
    if (ctx.before_soft_break && n > 0 && s[n - 1] == ' ') {
        // The reader drops the spaces that end the last text before a line
        // feed: a reference of its own ends the line and is dropped instead.
        tail = "&#32;";
    } else if ((ctx.line_end || ctx.last_as_reference) && n > 0) {
        const std::size_t last = Util::Utf8::char_start(s, n - 1);
        const auto d = Util::Utf8::decode(s, last);
        // (Only a whole character: a stray continuation byte at the end is
        // no part of the space before it.)
        if (d.valid && last + d.length == n &&
            (Util::is_unicode_space(d.cp) || (ctx.last_as_reference && reference_fits(s, last)))) {
            end = last;
            tail_reference = numeric_reference(d.cp);
            tail = tail_reference;
        }
    }
    std::size_t i = 0;
    if (ctx.first_as_reference && end > 0 && reference_fits(s, 0)) {
        const auto d = Util::Utf8::decode(s, 0);
        if (d.length <= end) {
            out += numeric_reference(d.cp);
            i = d.length;
        }
    }
    if (ctx.opens_link && i == 0 && end > 0 && s[0] == '^') {
        out += "\\^";
        i = 1;
    }
    if (ctx.line_start && end > 0 && i == 0) {
        // Block syntax is recognised at the start of a line only.
        const char c = s[0];
        const auto d = Util::Utf8::decode(s, 0);
        std::size_t k = 0;
        if (ctx.bare_space_first) {
            // (Written as it is, below.)
        } else if (d.valid && Util::is_unicode_space(d.cp)) {
            out += numeric_reference(d.cp);
            i = d.length;
        } else if (ctx.after_hashes) {
            // Only white space, which the reader strips, matters there.
        } else if (c == '#' || c == '>' || c == '-' || c == '=' || c == '|' ||
                   (c == ':' && n > 1 && s[1] == '-') ||  // a table's delimiter row
                   (c == '+' && (n == 1 || s[1] == ' ' || s[1] == '\t'))) {
            out += '\\';
            out += c;
            i = 1;
        } else if (is_digit(c)) {
            while (k < n && is_digit(s[k])) ++k;
            if (k <= 9 && k < n && (s[k] == '.' || s[k] == ')') &&
                (k + 1 == n || s[k + 1] == ' ' || s[k + 1] == '\t')) {
                out.append(s.substr(0, k));
                out += '\\';
                out += s[k];
                i = k + 1;
            }
        }
    }
    // The runs of "*" or "_" at the ends that belong to the runs beside them.
    auto same_run = [&](std::size_t from, int step) {
        std::size_t k = 0;
        while (k < n && s[from + static_cast<std::size_t>(step) * k] == s[from]) ++k;
        return k;
    };
    const std::size_t bare_head = ctx.raw_first && n > 0 ? same_run(0, 1) : 0;
    const std::size_t bare_tail = ctx.raw_last && n > 0 ? same_run(n - 1, -1) : 0;
    while (i < end) {
        if (!kEscapeAttention[static_cast<unsigned char>(s[i])]) {
            std::size_t run = i + 1;
            while (run < end && !kEscapeAttention[static_cast<unsigned char>(s[run])]) ++run;
            out.append(s.data() + i, run - i);
            i = run;
            continue;
        }
        const char c = s[i];
        switch (c) {
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\\': {
                // Also before what is written as a reference ("&", "\n" and
                // control characters), which the backslash would escape.
                char32_t cp = 0;
                if (i + 1 >= n || is_ascii_punct(s[i + 1]) || s[i + 1] == '\n' || s[i + 1] == '\r' ||
                    control_at(s, i + 1, cp) || (i + 1 == end && !tail.empty()))
                    out += "\\\\";
                else
                    out += c;
                break;
            }
            case '`':
            case '[':
            case ']':
            case '~':
                out += '\\';
                out += c;
                break;
            case '|':
                // Only a line that a table could take as a row or header
                // needs it guarded: a line's first "|", a heading's text
                // above its underline, and lines right under a table (which
                // the block writes with a definition line before them).
                if (!ctx.in_cell && !ctx.in_paragraph) out += '\\';
                out += c;
                break;
            case '*': {
                const bool inert = (i > 0 && is_space(s[i - 1]) && i + 1 < n && is_space(s[i + 1])) ||
                                   (i + 1 == n && ctx.star_run_follows) || (i < bare_head) || (i >= n - bare_tail);
                if (!inert) out += '\\';
                out += c;
                break;
            }
            case '_': {
                const bool inert =
                    (i > 0 && i + 1 < n &&
                     ((is_alnum(s[i - 1]) && is_alnum(s[i + 1])) || (is_space(s[i - 1]) && is_space(s[i + 1])))) ||
                    (i < bare_head) || (i >= n - bare_tail);
                if (!inert) out += '\\';
                out += c;
                break;
            }
            case '<':
                if (!(i + 1 < n && (s[i + 1] == ' ' || s[i + 1] == '\t'))) out += '\\';
                out += c;
                break;
            case '&':
                if (i + 1 >= n || entity_like(s, i)) out += '\\';
                out += c;
                break;
            case '!':
                if (i + 1 == n && ctx.before_link) out += '\\';
                out += c;
                break;
            case ':':
                if (i == 0 && ctx.after_footnote) out += '\\';
                out += c;
                break;
            case '#':
                if (i + 1 == n && ctx.in_heading) out += '\\';
                out += c;
                break;
            default:
                if (const std::size_t k = append_control(out, s, i)) {
                    i += k;
                    continue;
                }
                out += c;
        }
        ++i;
    }
    out += tail;
}

std::string MarkRenderer::code_span(std::string_view literal) {
    if (literal.empty()) return "` `";
    const std::string fence(static_cast<std::size_t>(longest_run(literal, '`') + 1), '`');
    const bool all_spaces = literal.find_first_not_of(' ') == std::string_view::npos;
    const bool pad = literal.front() == '`' || literal.back() == '`' ||
                     (!all_spaces && literal.front() == ' ' && literal.back() == ' ');
    std::string out = fence;
    if (pad) out += ' ';
    out.append(literal);
    if (pad) out += ' ';
    out += fence;
    return out;
}

namespace {

// Characters a reader cannot see or tell apart from a space: they stay
// percent-encoded in a destination.
bool invisible(char32_t cp) {
    return (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x115F || cp == 0x1160 ||
           cp == 0x17B4 || cp == 0x17B5 || (cp >= 0x180B && cp <= 0x180F) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3164 || cp == 0xFEFF ||
           cp == 0xFFA0 || (cp >= 0xFFF0 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE0FFF) ||
           Util::is_unicode_space(cp);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The reader keeps a destination percent-encoded beyond ASCII ("#快速开始"
// becomes "#%E5%BF%AB..."). Written back as such, every address in a
// document of another script turns unreadable: the encoded characters are
// written as themselves where they read back to the same destination, and
// where they are visible.
std::string MarkRenderer::readable_destination(std::string_view destination) {
    if (destination.find('%') == std::string_view::npos) return std::string(destination);
    std::string out;
    out.reserve(destination.size());
    std::string bytes;
    for (std::size_t i = 0; i < destination.size();) {
        // A run of encoded bytes beyond ASCII, decoded where it is text.
        bytes.clear();
        std::size_t end = i;
        while (end + 2 < destination.size() && destination[end] == '%') {
            const int hi = hex_value(destination[end + 1]), lo = hex_value(destination[end + 2]);
            if (hi < 8 || lo < 0) break;
            bytes += static_cast<char>(hi * 16 + lo);
            end += 3;
        }
        if (bytes.empty()) {
            out += destination[i++];
            continue;
        }
        for (std::size_t k = 0, from = i; k < bytes.size();) {
            const auto d = Util::Utf8::decode(bytes, k);
            if (d.valid && d.length > 1 && !invisible(d.cp))
                out.append(bytes, k, d.length);
            else
                out.append(destination.substr(from, 3 * d.length));
            from += 3 * d.length;
            k += d.length;
        }
        i = end;
    }
    // Read back, the characters are encoded again as the reader does: the
    // same destination, or the encoded form stays.
    if (Sorrel::Utils::normalize_uri(out) != destination) return std::string(destination);
    return out;
}

std::string MarkRenderer::link_tail(std::string_view destination, std::string_view title) {
    std::string out;
    append_link_tail(out, destination, title);
    return out;
}

void MarkRenderer::append_link_tail(std::string& out, std::string_view encoded, std::string_view title) {
    const std::string readable = readable_destination(encoded);
    const std::string_view destination = readable;
    out += '(';
    const bool pointy = destination.empty() || destination.front() == '<' ||
                        std::any_of(destination.begin(), destination.end(),
                                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
    if (pointy) {
        out += '<';
        for (std::size_t i = 0; i < destination.size(); ++i) {
            const char c = destination[i];
            if (c == '\n')
                out += "%0A";
            else if (c == '\r')
                out += "%0D";
            else if (const std::size_t k = append_control(out, destination, i))
                i += k - 1;
            else {
                if (c == '<' || c == '>' || c == '\\') out += '\\';
                append_string_char(out, destination, i);
            }
        }
        out += '>';
    } else {
        std::size_t i = 0;
        while (i < destination.size()) {
            std::size_t run = i;
            while (run < destination.size() && destination[run] != '(' && destination[run] != ')' &&
                   destination[run] != '\\' && destination[run] != '&')
                ++run;
            out.append(destination.data() + i, run - i);
            if (run == destination.size()) break;
            if (destination[run] != '&') out += '\\';
            append_string_char(out, destination, run);
            i = run + 1;
        }
    }
    if (!title.empty()) {
        out += " \"";
        for (std::size_t i = 0; i < title.size(); ++i) {
            const char c = title[i];
            if (c == '\n')
                out += "&#10;";
            else if (const std::size_t k = append_control(out, title, i))
                i += k - 1;
            else {
                if (c == '"' || c == '\\') out += '\\';
                append_string_char(out, title, i);
            }
        }
        out += '"';
    }
    out += ')';
}

namespace {

// Whether `text` opens with a URI scheme and its colon, as an absolute URI
// must: most link texts are words, and this spares them the tests below.
bool has_scheme(std::string_view text) {
    if (text.empty() || !is_alnum(text[0]) || is_digit(text[0])) return false;
    std::size_t k = 1;
    while (k < text.size() && k <= 32 && (is_alnum(text[k]) || text[k] == '+' || text[k] == '.' || text[k] == '-')) ++k;
    return k >= 2 && k <= 32 && k < text.size() && text[k] == ':';
}

}  // namespace

bool MarkRenderer::autolink_form(std::string_view text, std::string_view destination) {
    constexpr std::string_view mailto = "mailto:";
    if (destination.size() == mailto.size() + text.size() && destination.substr(0, mailto.size()) == mailto &&
        destination.substr(mailto.size()) == text)
        return email_address().full_match(text) && text.find('&') == std::string_view::npos;
    // The reader stores an autolink's address percent-encoded ("`" as
    // "%60"): the text still reads back as that address. (Inside the text
    // of another link only this form keeps it from being a nested link.)
    if (!has_scheme(text)) return false;
    if (text != destination && Sorrel::Utils::normalize_uri(text) != destination) return false;
    return absolute_uri().full_match(text);
}

// ---------------------------------------------------------------------------
// Output bookkeeping

void MarkRenderer::out(std::string_view s) {
    if (s.empty()) return;
    if (!started_) {
        started_ = true;
        leading_newline_ = s.front() == '\n';
    }
    if (Util::ByteScan::find(s, '\n') == s.size()) {
        // Most pieces are part of one line: no prefixes go in, and the text
        // written so far no longer ends in a line feed.
        newline_count = 0;
        output_io.append(s);
        return;
    }
    output(s);
    line_ += count_newlines(s);
}

void MarkRenderer::inline_out(std::string_view s) {
    written_ += s.size();
    if (checking_) shadow_.append(s);
    if (!capture(s)) out(s);
}

void MarkRenderer::open_line(int newlines) {
    constexpr std::string_view kLineFeeds = "\n\n\n\n\n\n\n\n";
    while (newlines > 0) {
        const auto n = std::min(static_cast<std::size_t>(newlines), kLineFeeds.size());
        out(kLineFeeds.substr(0, n));
        newlines -= static_cast<int>(n);
    }
}

void MarkRenderer::mark_verbatim(std::size_t first, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) verbatim_.push_back(first + k);
}

const std::vector<std::size_t>& MarkRenderer::verbatim_lines() {
    if (!verbatim_adjusted_) {
        verbatim_adjusted_ = true;
        if (leading_newline_) {
            std::vector<std::size_t> shifted;
            for (std::size_t l : verbatim_)
                if (l > 0) shifted.push_back(l - 1);
            verbatim_ = std::move(shifted);
        }
    }
    return verbatim_;
}

// Every block of an item asks whether its list is tight: the answer for
// the list asked last is kept.
bool MarkRenderer::tight(const Node* list) {
    if (list != tight_list_) {
        tight_list_ = list;
        tight_ = list_is_tight(list);
    }
    return tight_;
}

// How many line feeds go before a block. `base` is what the block asks for
// after a sibling; the block that ended last may owe more (`pending_`).
// The first block of an item, a footnote definition or a block quote goes on
// the line its container opened. Inside a tight list every line feed beyond
// the first would make a blank line, which loosens the list; inside a loose
// list there must be one.
int MarkRenderer::separator(const Node& node, int base) {
    int n = base + pending_;
    pending_ = 0;
    const Node* parent = node.parent();
    if (!node.prev() && parent) {
        switch (parent->type) {
            case T::Item:
            case T::FootnoteDefinition:
            case T::BlockQuote:
            case T::List:
                return 0;
            case T::Alert:
                return 1;
            default:
                return n;
        }
    }
    if (parent && parent->type == T::Item) return tight(parent->parent()) ? 1 : std::max(n, 2);
    if (parent && parent->type == T::List) return tight(parent) ? 1 : std::max(n, 2);
    return n;
}

// ---------------------------------------------------------------------------
// Blocks

namespace {

// Whether a heading is written underlined: its text spans lines, which only
// an underline of level 1 or 2 can hold.
bool underlined(const Node& heading) {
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

// Whether the first line of a block would continue an open paragraph above
// it lazily: a paragraph's, a table's or an underlined heading's text, or
// raw HTML of the kind that cannot interrupt a paragraph.
bool opens_with_text(const Node* block) {
    return block && (block->type == T::Paragraph || block->type == T::Table ||
                     (block->type == T::Heading && underlined(*block)) ||
                     (block->type == T::HTMLBlock && block->get_int("html_block_type").value_or(0) == 6));
}

// The block that the next block written after `node` follows: `node`, or
// the item or list that `node` ends.
const Node* last_before_next(const Node& node) {
    const Node* last = &node;
    while (!last->next() && last->parent() && (last->parent()->type == T::Item || last->parent()->type == T::List))
        last = last->parent();
    return last;
}

// Whether the last block that `node` ends with is a paragraph, which the
// next line could continue lazily.
bool ends_in_paragraph(const Node& node) {
    const Node* last = &node;
    while (last->last_child() &&
           (last->type == T::BlockQuote || last->type == T::Alert || last->type == T::List || last->type == T::Item))
        last = last->last_child();
    return last->type == T::Paragraph;
}

}  // namespace

// Whether the block after `node`, a sibling, goes on the next line (no
// blank line between): inside the items of a tight list.
bool MarkRenderer::separator_is_tight(const Node& node) {
    const Node* parent = node.parent();
    if (parent && parent->type == T::Item) return tight(parent->parent());
    return false;
}

void MarkRenderer::block_quote(Node& node, bool entering) {
    if (entering) {
        const int n = separator(node, 2);
        if (n == 0) {
            prefixes.push_back("> ");
            out("> ");
        } else {
            // Right under a table (in a tight item) a quote line with a "|"
            // is one more row unless it opens the whole line: an empty quote
            // line ends the table first.
            const bool under_table =
                n == 1 && node.prev() && node.prev()->type == T::Table && !reparsed_prefix().empty();
            open_line(n - 1);
            // Right under another quote (in a tight item) it would be more
            // of that quote: a definition line keeps them apart.
            if (n == 1 && node.prev() && node.prev()->type == T::BlockQuote) out("\n" + std::string(kInertDefinition));
            prefixes.push_back("> ");
            out("\n");
            if (under_table) out("\n");
        }
    } else {
        // In a tight list the next block goes on the very next line, where
        // a paragraph would continue the quote's last paragraph lazily: an
        // empty quote line ends that paragraph first.
        // (Also at the end of the items and lists it closes.)
        const Node* last = last_before_next(node);
        const Node* next = last->next();
        // (So does the definition line before a quote right under it.)
        const bool lazy = opens_with_text(next) || (next && next->type == T::BlockQuote && last == &node);
        if (lazy && separator_is_tight(*last) && ends_in_paragraph(node)) {
            out("\n");
            // After a list the empty line would end the list's last item
            // with a blank line, which loosens the list around the quote: a
            // definition takes the empty line's place at the end.
            if (node.last_child() && node.last_child()->type != T::Paragraph)
                out("\n" + std::string(kInertDefinition) + "\n");
        }
        prefixes.pop_back();
        pending_ += 1;
    }
}

void MarkRenderer::alert(Node& node, bool entering) {
    if (!entering) {
        prefixes.pop_back();
        return;
    }
    const std::string a(node.get_string("alert").value_or(""));
    const std::string t(node.get_string("title").value_or(""));
    std::string line = "[!" + a + "]";
    if (!t.empty() && t != a) line += " " + t;
    // Right after a quote, only a blank line keeps the two apart.
    const int n = separator(node, needs_blank_line_after(node.prev()) ? 2 : 1);
    if (n == 0) {
        prefixes.push_back("> ");
        out("> " + line);
    } else {
        open_line(n - 1);
        prefixes.push_back("> ");
        out("\n" + line);
    }
}

void MarkRenderer::thematic_break(Node& node, bool entering) {
    if (!entering) return;
    const int n = separator(node, 2);
    open_line(n);
    char c = '-';
    if (n == 1 && node.prev() && node.prev()->type == T::Paragraph) {
        c = '_';  // hyphens right under a paragraph line would underline it
    } else if (n == 0 && node.parent() && node.parent()->type == T::Item && !list_chars_.empty() &&
               list_chars_.back() == '-') {
        c = '*';  // "- ---" would be a break of its own, not an item
    }
    out(std::string(40, c));
    pending_ = 1;
}

void MarkRenderer::code(Node& node, bool entering) {
    if (entering) inline_out(code_span(node.text));
}

void MarkRenderer::code_block(Node& node, bool entering) {
    if (!entering) return;
    const int n = separator(node, 2);
    open_line(n);
    // Right under a table a fence line with a bare "|" is one more row.
    const bool under_table = n == 1 && node.prev() && node.prev()->type == T::Table;
    // The first word as the HTML renderer takes it (split at ASCII white
    // space: other white space, from a reference, belongs to the word).
    std::string_view info = Util::trim_ascii(node.fence_language);
    const std::size_t space = info.find_first_of(" \t\n\v\f\r");
    if (space != std::string_view::npos) info = info.substr(0, space);
    const char fence_char = info.find('`') != std::string_view::npos ? '~' : '`';
    const std::string_view literal = node.text;
    // Longer than any run of the fence character in the content, so no
    // content line can close the block.
    const std::string fence(static_cast<std::size_t>(std::max(3, longest_run(literal, fence_char) + 1)), fence_char);
    std::string opening = fence;
    // An info word that starts with the fence character would lengthen the
    // fence, and the closing fence would then be too short to close it.
    if (!info.empty() && info.front() == fence_char) opening += ' ';
    for (std::size_t i = 0; i < info.size(); ++i) {
        if (const std::size_t k = append_control(opening, info, i)) {
            i += k - 1;
            continue;
        }
        // White space at either end of the word, bare, would be stripped.
        if (const auto d = Util::Utf8::decode(info, i);
            d.valid && d.cp >= 0x80 && (i == 0 || i + d.length == info.size()) && Util::is_unicode_space(d.cp)) {
            opening += numeric_reference(d.cp);
            i += d.length - 1;
            continue;
        }
        if (info[i] == '\\' || (info[i] == '|' && under_table)) opening += '\\';
        append_string_char(opening, info, i);
    }
    out(opening + "\n");
    const std::size_t first = line_;
    out(literal);
    if (!literal.empty() && literal.back() != '\n') out("\n");
    mark_verbatim(first, line_ - first);
    out(fence);
    pending_ = 2;
}

namespace {

// Columns taken by the white space that opens `text` when it is written
// from column `column` on (tabs stop at every fourth column).
std::size_t indent_columns(std::string_view text, std::size_t column) {
    std::size_t at = column;
    for (char c : text) {
        if (c == ' ')
            ++at;
        else if (c == '\t')
            at += 4 - at % 4;
        else
            break;
    }
    return at - column;
}

}  // namespace

void MarkRenderer::html_block(Node& node, bool entering) {
    if (!entering) return;
    const int n = separator(node, 2);
    open_line(n);
    std::string_view literal = node.text;
    const bool ends_line = !literal.empty() && literal.back() == '\n';
    if (ends_line) literal.remove_suffix(1);
    // An item's content column is set by its first line; indented HTML goes
    // on the next line so that its indentation stays content.
    if (n == 0 && opens_below_marker(node)) out("\n");
    // Under quote markers only, the line may open with up to three blanks:
    // where a tab that opens the text would reach four columns after the
    // markers (a code block), they move in until it stays short of that.
    const std::string_view joined = prefixes.joined();
    if (!literal.empty() && (literal.front() == '\t' || literal.front() == ' ') && !in_table_cell() &&
        footnote_depth_ == 0 && !joined.empty() && joined.front() == '>' && std::string_view(output_io).ends_with(joined)) {
        std::size_t shift = 0;
        while (shift < 3 && indent_columns(literal, joined.size() + shift) >= 4) ++shift;
        if (shift > 0 && indent_columns(literal, joined.size() + shift) < 4)
            output_io.insert(output_io.size() - joined.size(), shift, ' ');
    }
    const std::size_t first = line_;
    out(literal);
    mark_verbatim(first, line_ - first + 1);
    pending_ = ends_line ? 1 : 0;
}

bool MarkRenderer::opens_below_marker(const Node& node) {
    if (node.type != T::HTMLBlock || node.prev() || !node.parent() || node.parent()->type != T::Item) return false;
    const std::string_view literal = node.text;
    return !literal.empty() && (literal.front() == ' ' || literal.front() == '\t');
}


// A list's last item takes in every following line indented to its content
// column, also the first line of an HTML block that stood outside the list
// in the input (where the item's content began further in, after a tab or
// more spaces, or after a longer number). The column such an item needs: one
// beyond the block's indentation, or `width` when that is enough.
std::size_t MarkRenderer::content_width(const Node& item, std::size_t width) const {
    if (item.next() || !item.parent()) return width;
    const Node* after = item.parent()->next();
    if (!after || after->type != T::HTMLBlock) return width;
    const std::size_t indent = indent_columns(after->text, prefixes.joined().size());
    return indent >= width ? indent + 1 : width;
}

namespace {

// Whether a table under `node` has a block right under it, in a tight item.
bool holds_table_with_line_under(const Node& node) {
    auto walker = const_cast<Node&>(node).walker();
    while (auto ev = walker.next()) {
        const Node* n = ev->node;
        if (!ev->entering || n->type != T::Table || !n->next()) continue;
        const Node* parent = n->parent();
        if (parent && parent->type == T::Item && list_is_tight(parent->parent())) return true;
    }
    return false;
}

}  // namespace

// An HTML block of a lone tag right under a table (in a tight item) would
// be one more row of it unless its whole line opens with four blanks: the
// item's content column where it does, within what a marker allows, else 0.
//
// Inside a quote in the item, a line right under a table in a tight item
// is a row unless it opens with ">" or with four blanks (before the ">"):
// the item's content column moves to the fourth column where it can.
std::size_t MarkRenderer::width_past_table(const Node& item, std::size_t marker_size) const {
    const std::string_view outer = reparsed_prefix();
    if (!item.first_child() || outer.find_first_not_of(' ') != std::string_view::npos) return 0;
    if (outer.size() + marker_size + 1 < 4 && 4 - outer.size() <= marker_size + 4)
        for (const Node* c = item.first_child(); c; c = c->next())
            if (c->type == T::BlockQuote && holds_table_with_line_under(*c)) return 4 - outer.size();
    if (!list_is_tight(item.parent())) return 0;
    for (const Node* c = item.first_child(); c && c->next(); c = c->next()) {
        const Node* after = c->next();
        if (c->type != T::Table || after->type != T::HTMLBlock || after->get_int("html_block_type").value_or(0) != 6)
            continue;
        const std::size_t have = outer.size() + indent_columns(after->text, outer.size() + marker_size + 1);
        if (have + marker_size + 1 < 4 && 4 - have <= marker_size + 4) return 4 - have;
    }
    return 0;
}

// Whether nothing follows the item's marker on its line: the marker alone
// then sets the content column, whatever spaces come after it.
bool MarkRenderer::opens_blank(const Node& item) {
    const Node* first = item.first_child();
    return !first || opens_below_marker(*first);
}

namespace {

// Raw HTML that, at the start of a line, would open an HTML block even in
// the middle of a paragraph.
const Util::Regex& interrupting_html() {
    static const Util::Regex re(
        R"(\A<(?:[!?]|/?(?:script|pre|style|textarea|address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|source|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:[\s/>]|\z)))",
        Util::kCaseless);
    return re;
}

// Whether `line` (up to its end or line feed) may open a block of its own
// (a "_" only as a thematic break).
bool may_open_block(std::string_view line) {
    if (line.empty()) return false;
    if (line[0] == '_') return line.substr(0, line.find('\n')).find_first_not_of("_ \t") == std::string_view::npos;
    return is_digit(line[0]) || std::string_view(">#-*+=`~<|[:").find(line[0]) != std::string_view::npos;
}

// Whether the first line of a paragraph (or underlined heading), written as
// it is, would open an HTML block: it opens with raw HTML that interrupts a
// paragraph, or holds one open or closing tag and nothing else.
bool opens_with_block_html(const Node& block) {
    const Node* first = block.first_child();
    if (!first || first->type != T::HTMLInline) return false;
    if (interrupting_html().match_at(first->text)) return true;
    const std::string_view tag = first->text;
    if (tag.size() < 3 || tag.find('\n') != std::string_view::npos) return false;
    const char c = tag[1] == '/' ? tag[2] : tag[1];
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    const Node* next = first->next();
    while (next && next->type == T::Text && next->text.empty()) next = next->next();
    return !next || next->type == T::SoftBreak;
}

}  // namespace

// Whether the first line of a block holds a "|" that no backslash guards:
// a table's, or one in code or raw HTML.
bool MarkRenderer::opens_with_raw_pipe(const Node& block) {
    // A list's first line is its first item's, which may open a list or a
    // quote too.
    const Node* first = &block;
    while ((first->type == T::List || first->type == T::Item || first->type == T::BlockQuote) && first->first_child())
        first = first->first_child();
    if (first->type == T::Table) return true;
    if (!is_inline_parent(first)) return false;
    // (Also inside emphasis or link text, and in a link's title.)
    auto walker = const_cast<Node&>(*first).walker();
    while (auto ev = walker.next()) {
        const Node* c = ev->node;
        if (is_break(c)) return false;
        if (!ev->entering) continue;
        // (A "|" that opens the line is written escaped, and so is every
        // one in a heading's text.)
        const std::size_t from = c->type == T::Text && c->parent() == first && !c->prev() ? 1 : 0;
        if ((c->type == T::Code || c->type == T::HTMLInline || (c->type == T::Text && first->type != T::Heading)) &&
            c->text.find('|', from) != std::string::npos)
            return true;
        if ((c->type == T::Link || c->type == T::Image) &&
            c->get_string("title").value_or("").find('|') != std::string_view::npos)
            return true;
    }
    return false;
}

// The line prefix in force as the reader sees it: a footnote
// definition's body is read again on its own, without its indentation.
std::string_view MarkRenderer::reparsed_prefix() const {
    std::string_view prefix = prefixes.joined();
    prefix.remove_prefix(std::min(prefix.size(), 4 * footnote_depth_));
    return prefix;
}

// A line right under a table is one more row of it unless the whole line,
// container indentation included, opens with four blanks; up to three of
// them beyond an item's content column still start a paragraph (or the
// text of an underlined heading, or a definition line before a table).
// A first line with a "|" that no backslash guards (in code or raw HTML)
// is a row all the same: a definition line goes first and ends the table
// (true when it is written).
bool MarkRenderer::clear_table_above(const Node& node, int newlines) {
    if (newlines != 1 || !node.prev() || node.prev()->type != T::Table) return false;
    const std::string_view indent = reparsed_prefix();
    if (indent.size() < 4 && indent.find_first_not_of(' ') == std::string_view::npos)
        out(std::string(4 - indent.size(), ' '));
    const bool raw_pipe = opens_with_raw_pipe(node);
    if (raw_pipe) out(std::string(kInertDefinition) + "\n");
    return raw_pipe;
}

void MarkRenderer::heading(Node& node, bool entering) {
    if (entering) {
        const int n = separator(node, 2);
        open_line(n);
        const std::int32_t level = std::clamp(node.get_int("level").value_or(1), 1, 6);
        const bool setext = underlined(node);
        setext_.push_back(setext);
        if (setext && !clear_table_above(node, n) && opens_with_block_html(node))
            out(std::string(kInertDefinition) + "\n");
        // A "#" line ends a table above it, unless a bare "|" (in code or
        // raw HTML) makes it one more row.
        if (!setext && n == 1 && node.prev() && node.prev()->type == T::Table && opens_with_raw_pipe(node))
            clear_table_above(node, n);
        if (!setext) out(std::string(static_cast<std::size_t>(level), '#') + " ");
        if (!node.first_child() && !node.text.empty()) write_raw_inline(node);
        begin_inline_check(node);
    } else {
        end_inline_check(node);
        if (!setext_.empty() && setext_.back()) out(node.get_int("level").value_or(1) == 1 ? "\n===" : "\n---");
        if (!setext_.empty()) setext_.pop_back();
        pending_ = 1;
    }
}

void MarkRenderer::paragraph(Node& node, bool entering) {
    if (!entering) {
        end_inline_check(node);
        in_paragraph_ = false;
        return;
    }
    const int n = separator(node, node.prev() ? 2 : 1);
    open_line(n);
    const bool defined = clear_table_above(node, n);
    // A paragraph with nothing in it (its lines held only white space that
    // the reader strips) still sets an item's content column and whether
    // its list is loose: a no-break space stands for it, which the reader
    // strips again. Tidying must keep it, or the line would be blank.
    if (!node.first_child() && Util::strip(node.text).empty()) {
        mark_verbatim(line_, 1);
        out(kNoBreakSpace);
        return;
    }
    if (!defined && opens_with_block_html(node)) out(std::string(kInertDefinition) + "\n");
    in_paragraph_ = true;
    if (!node.first_child() && !node.text.empty()) write_raw_inline(node);
    begin_inline_check(node);
}

// A block whose inline content was never parsed (a tree from the block
// phase alone) keeps its raw text. Its continuation lines are indented so
// that none of them can start a block of its own; the reader drops the
// indentation again.
void MarkRenderer::write_raw_inline(Node& node) {
    std::string_view raw = node.text;
    while (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    if (node.type == T::TableCell)
        inline_out(raw);
    else
        inline_out(Util::replace_all(raw, "\n", "\n    "));
}

char MarkRenderer::list_char(const Node& list) {
    const std::string_view type = list_type(list);
    char c;
    std::string_view choices;
    if (type == "bullet") {
        c = '*';
        choices = "*+-";
    } else if (type == "checkbox") {
        auto b = list.get_string("bullet_char");
        c = b && b->size() == 1 ? b->front() : '-';
        choices = "-*+";
    } else {
        c = '.';
        choices = ".)";
    }
    // Two lists of one kind in a row read back as one list unless their
    // markers differ; so does a list that opens an item of a list with the
    // same marker ("* * *" is a thematic break).
    char avoid1 = 0, avoid2 = 0;
    if (list.prev() && list.prev() == last_list_ && list_type(*last_list_) == type) avoid1 = last_list_char_;
    if (!list.prev() && list.parent() && list.parent()->type == T::Item && !list_chars_.empty())
        avoid2 = list_chars_.back();
    if (c == avoid1 || c == avoid2)
        for (char x : choices)
            if (x != avoid1 && x != avoid2) {
                c = x;
                break;
            }
    return c;
}

void MarkRenderer::list(Node& node, bool entering) {
    if (entering) {
        int base = 1;
        if (const Node* prev = node.prev()) {
            const std::string_view type = list_type(node);
            const bool ordered = type != "bullet" && type != "checkbox";
            const Node* first = node.first_child();
            // An item whose marker line is otherwise empty cannot interrupt
            // a paragraph, whatever follows on the lines below.
            const bool empty_first = !first || !first->first_child() || opens_blank(*first);
            // A list only interrupts a paragraph when it starts at 1 and its
            // first item has content; after another list a blank line keeps
            // the end of the first list's last item apart.
            if (needs_blank_line_after(prev))
                base = 2;
            else if (prev->type == T::Paragraph && ((ordered && node.get_int("start").value_or(1) != 1) || empty_first))
                base = 2;
        }
        const int n = separator(node, base);
        open_line(n);
        under_text_line_ =
            n == 1 && node.prev() && (node.prev()->type == T::Paragraph || node.prev()->type == T::Table);
        if (under_text_line_) list_under_text_ = &node;
        const char c = list_char(node);
        TextRenderer::list(node, true);
        list_chars_.push_back(c);
    } else {
        TextRenderer::list(node, false);
        last_list_ = &node;
        last_list_char_ = list_chars_.empty() ? 0 : list_chars_.back();
        if (!list_chars_.empty()) list_chars_.pop_back();
    }
}

void MarkRenderer::item(Node& node, bool entering) {
    if (!entering) {
        prefixes.pop_back();
        return;
    }
    const int n = separator(node, 1);
    open_line(n);
    const Node* list = node.parent();
    // Right under a table, an item whose first line holds a "|" that no
    // backslash guards is one more row. A definition line on its marker
    // ends the table, unless the list the item opens with could not
    // interrupt that line's paragraph: the definition then goes on a line of
    // its own before the item, which four blanks keep out of the table.
    bool opens_with_row = under_text_line_ && !node.prev() && list && list->prev() &&
                          list->prev()->type == T::Table && node.first_child() &&
                          opens_with_raw_pipe(*node.first_child());
    if (opens_with_row && node.first_child()->type == T::List) {
        const Node& inner = *node.first_child();
        const bool interrupts = inner.first_child() && inner.first_child()->first_child() &&
                                !opens_blank(*inner.first_child()) &&
                                (list_type(inner) == "bullet" || list_type(inner) == "checkbox" ||
                                 inner.get_int("start").value_or(1) == 1);
        const std::string_view outer = reparsed_prefix();
        if (!interrupts && outer.size() < 4 && outer.find_first_not_of(' ') == std::string_view::npos) {
            out(std::string(4 - outer.size(), ' ') + std::string(kInertDefinition) + "\n");
            opens_with_row = false;
        }
    }
    const std::string_view type = list_type(node);
    const char c = list_chars_.empty() ? 0 : list_chars_.back();
    std::string marker;
    if (type == "bullet" || type == "checkbox") {
        marker = std::string(1, c == '*' || c == '+' || c == '-' ? c : '*');
    } else {
        std::int32_t& number = list_number();
        if (number < kMaxListNumber) ++number;
        marker = std::to_string(number) + (c == ')' ? ")" : ".");
    }
    std::size_t width = std::max(content_width(node, marker.size() + 1), width_past_table(node, marker.size()));
    // An HTML block of the item keeps the tab that opens its text, and that
    // tab must stay short of four columns at the item's content column:
    // where the column would stretch it to four (a code block, or a line
    // that the paragraph above continues), the column moves on.
    const std::size_t outer_width = prefixes.joined().size();
    auto stretches_a_tab = [&](std::size_t at) {
        for (const Node* child = node.first_child(); child; child = child->next())
            if (child->type == T::HTMLBlock && indent_columns(child->text, outer_width + at) >= 4) return true;
        return false;
    };
    while (width < marker.size() + 4 && stretches_a_tab(width)) ++width;
    // An empty bullet item cannot take spaces after its marker, and a
    // definition to fill it would be a paragraph that the block below
    // continues: where the item's content column must lie further in (a
    // more deeply indented block follows the list on the next line, in a
    // tight item), its marker moves in. A first item on its parent item's
    // marker line goes on the next line for that, when the parent's
    // content column does not depend on it. (After a blank line the empty
    // item has ended anyway.)
    std::size_t offset = 0;
    // Beside an earlier item (of this list or of a list right above) the
    // marker moves one column at most, which stays short of that item's
    // content column.
    const bool beside_item = node.prev() || (list && list->prev() && list->prev()->type == T::List);
    if (type == "bullet" && !node.first_child() && !under_text_line_ && list && separator_is_tight(*list) &&
        width > marker.size() + 1 && width - marker.size() - 1 <= (beside_item ? 1 : 3)) {
        const bool on_parent_line = n == 0 && !node.prev() && !list->prev();
        // (Nor when that leaves the parent's marker line empty right under
        // a text line, which an empty item cannot interrupt.)
        const Node* parent_item = list->parent();
        const bool parent_under_text = parent_item && parent_item->type == T::Item && !parent_item->prev() &&
                                       parent_item->parent() == list_under_text_;
        if (!on_parent_line ||
            (!parent_under_text && !prefixes.empty() && prefixes.back().size() == parent_marker_width_ + 1)) {
            offset = width - marker.size() - 1;
            if (on_parent_line) out("\n");
        }
    }
    // An empty first item right under a table would be one more row; the
    // definition that usually fills it would be a paragraph that a text
    // line after the list (in a tight item) continues. A line opening with
    // four blanks ends the table instead, where the marker can move in so
    // far, or where the indentation already reaches that far.
    bool blank_enough = false;
    if (offset == 0 && under_text_line_ && !node.prev() && opens_blank(node) && !node.first_child() && list &&
        list->prev() && list->prev()->type == T::Table && opens_with_text(last_before_next(*list)->next())) {
        const std::string_view outer = reparsed_prefix();
        if (!outer.empty() && outer.find_first_not_of(' ') == std::string_view::npos) {
            blank_enough = true;
            if (outer.size() < 4) {
                offset = 4 - outer.size();
                width += offset;
            }
        }
    }
    // A bullet (or a task item, whose box sets no column) whose next line
    // opens HTML that a paragraph cannot hold back (its own content below
    // its marker, or the block after the list when it is empty) keeps a
    // wider content column with a definition on its marker line.
    const Node* first = node.first_child();
    const Node* below = nullptr;
    if (first)
        below = opens_below_marker(*first) ? first : nullptr;
    else if (list && separator_is_tight(*list))
        below = list->next();
    const bool defined = (type == "bullet" || type == "checkbox") && offset == 0 && width > marker.size() + 1 &&
                         width - marker.size() - 1 <= 3 && below && below->type == T::HTMLBlock &&
                         below->get_int("html_block_type").value_or(6) < 6;
    if (width > marker.size() + 1 && opens_blank(node) && offset == 0 && !defined) {
        // Spaces after the marker would not count: a number written with
        // leading zeros is as wide and means the same. A bullet on a blank
        // line is as wide as it was in the input.
        if (type != "bullet" && type != "checkbox") marker.insert(0, width - marker.size() - 1, '0');
        width = marker.size() + 1;
    }
    parent_marker_width_ = marker.size();
    marker.insert(0, offset, ' ');
    // A task item's box belongs to its marker, yet its content column
    // counts only the marker and the spaces after the box.
    if (type == "checkbox") marker += node.get_bool("checked").value_or(false) ? " [x]" : " [ ]";
    marker.append(width - (marker.size() - (type == "checkbox" ? 4 : 0)), ' ');
    prefixes.emplace_back(width, ' ');
    // An empty first item numbered with "." right under a table ends the
    // table by itself (a line that opens with a number and "." opens a
    // block there): a definition in it would be a paragraph that a text
    // line after the list continues.
    const bool ends_table = !blank_enough && offset == 0 && under_text_line_ && !node.prev() && !node.first_child() &&
                            type != "bullet" && type != "checkbox" && c != ')' && list && list->prev() &&
                            list->prev()->type == T::Table && opens_with_text(last_before_next(*list)->next());
    // An empty item cannot interrupt a paragraph or a table: a definition
    // fills it. (A task item's box is content enough.)
    if (defined ||
        (under_text_line_ && !node.prev() && opens_blank(node) && !blank_enough && !ends_table && type != "checkbox"))
        marker += kInertDefinition;
    else if (opens_with_row)
        marker += std::string(kInertDefinition) + "\n";
    under_text_line_ = false;
    out(marker);
}

void MarkRenderer::footnote_definition(Node& node, bool entering) {
    if (entering) {
        open_line(separator(node, 2));
        out("[^" + std::string(node.get_string("title").value_or("")) + "]: ");
        prefixes.emplace_back("    ");
        ++footnote_depth_;
    } else {
        prefixes.pop_back();
        --footnote_depth_;
    }
}

void MarkRenderer::table(Node& node, bool entering) {
    alignments.clear();
    if (entering) {
        const int n = separator(node, 2);
        open_line(n);
        // Right under another table its lines would be rows of that one: a
        // definition line (which ends the other table) keeps them apart.
        clear_table_above(node, n);
        first_row_ = true;
    } else {
        pending_ = 2;
    }
}

void MarkRenderer::table_row(Node& node, bool entering) {
    if (entering) {
        row_cells.clear();
        row_index_ = node.prev() ? row_index_ + 1 : 0;
        row_cells_known_ = false;
        return;
    }
    std::string line = first_row_ ? "|" : "\n|";
    first_row_ = false;
    for (const auto& c : row_cells) line += " " + c + " |";
    if (node.get_bool("heading").value_or(false)) {
        line += "\n|";
        for (std::size_t i = 0; i < row_cells.size(); ++i) {
            const std::string a = i < alignments.size() ? alignments[i] : "";
            line += a == "left" ? ":--- |" : a == "center" ? ":---:|" : a == "right" ? " ---:|" : " --- |";
        }
    }
    out(line);
    row_cells.clear();
}

void MarkRenderer::table_cell(Node& node, bool entering) {
    if (entering) {
        cell_index_ = node.prev() ? cell_index_ + 1 : 0;
        begin_cell(node, alignments);
        if (!node.first_child()) capture(node.text);
        begin_inline_check(node);
    } else {
        end_inline_check(node);
        // The row is cut at every "|" that no backslash guards, before any
        // inline syntax is read, so every "|" of the cell is guarded.
        row_cells.push_back(Util::replace_all(end_cell(), "|", "\\|"));
    }
}

// ---------------------------------------------------------------------------
// Inlines

namespace {

bool word_char(char c) { return is_alnum(c) || static_cast<unsigned char>(c) >= 0x80; }

// "_" only opens and closes emphasis away from letters and digits.
bool underscore_fits(const Node& n) {
    const Node* p = n.prev();
    if (p && p->type == T::Text && !p->text.empty() && word_char(p->text.back())) return false;
    const Node* x = n.next();
    if (x && x->type == T::Text && !x->text.empty() && word_char(x->text.front())) return false;
    return true;
}

// The same for a node whose runs stand next to those of the nodes around it:
// the characters that count are those before the outermost opening run and
// after the outermost closing run it belongs to.
bool underscore_fits_outside(const Node& n) {
    auto delimited = [](const Node* p) {
        return p && (p->type == T::Emphasis || p->type == T::Strong || p->type == T::Strikethrough);
    };
    const Node* first = &n;
    while (!first->prev() && delimited(first->parent())) first = first->parent();
    const Node* last = &n;
    while (!last->next() && delimited(last->parent())) last = last->parent();
    const Node* p = first->prev();
    if (p && p->type == T::Text && !p->text.empty() && word_char(p->text.back())) return false;
    const Node* x = last->next();
    if (x && x->type == T::Text && !x->text.empty() && word_char(x->text.front())) return false;
    return true;
}

const Node* emphasis_ancestor(const Node& n) {
    for (const Node* p = n.parent(); p; p = p->parent()) {
        if (p->type == T::Emphasis) return p;
        if (p->type == T::Paragraph || p->type == T::Heading || p->type == T::TableCell) return nullptr;
    }
    return nullptr;
}

// Whether `node` belongs to a stack of three or more emphasis nodes that
// open at one place (each the first child of the next), every inner one
// ending before its outer one. Such a stack reads back only from one run of
// "*" ("***a*b*c*"): with alternating characters a middle "_" between two
// "*" can both open and close, and pairs wrongly. Deeper stacks than any
// real text are left to the other rules, so the test stays cheap.
bool in_opening_stack(const Node& node) {
    constexpr int kMaxStack = 32;
    const Node* top = &node;
    for (int k = 0;
         k < kMaxStack && top->parent() && top->parent()->type == T::Emphasis && top->parent()->first_child() == top;
         ++k)
        top = top->parent();
    int count = 1;
    for (const Node* n = top->first_child(); n && n->type == T::Emphasis; n = n->first_child()) {
        if (!n->next() || ++count > kMaxStack) return false;
    }
    return count >= 3;
}

}  // namespace

// Emphasis inside emphasis must not use the same delimiter: "*a *b* c*"
// pairs the wrong stars. Outer and inner take "*" and "_" in the order that
// fits the letters around them (those beyond the runs it adjoins: in
// "***:*A***A*" a "_" would leave the strong run after it unable to close
// before the "A"). Emphasis that is the only child of strong emphasis takes
// "_" too: "***x***" reads back as strong inside emphasis.
char MarkRenderer::emphasis_char(const Node& node) {
    if (in_opening_stack(node)) return '*';
    if (const Node* outer = emphasis_ancestor(node)) {
        auto it = emphasis_chars_.find(outer);
        const char used = it == emphasis_chars_.end() ? '*' : it->second;
        return used == '*' && underscore_fits_outside(node) ? '_' : '*';
    }
    const Node* p = node.parent();
    if (p && p->type == T::Strong && p->first_child() == &node && p->last_child() == &node) return '_';
    if (!underscore_fits(node)) return '*';
    // An inner emphasis that cannot take "_" leaves it to this one.
    auto walker = const_cast<Node&>(node).walker();
    walker.next();
    while (auto ev = walker.next())
        if (ev->entering && ev->node->type == T::Emphasis && emphasis_ancestor(*ev->node) == &node &&
            !underscore_fits(*ev->node))
            return '_';
    return '*';
}

// The preferred character unless its opening run would touch the closing
// run of the same character that the previous sibling just wrote: the two
// would merge into one run and pair differently. (Runs of a parent and its
// first or last child may touch: the reader splits those as they were.)
char MarkRenderer::delimiter_for(const Node& node, char preferred) const {
    const Node* prev = node.prev();
    const bool touches = prev && (prev->type == T::Emphasis || prev->type == T::Strong) && written_ == delimiter_end_ &&
                         delimiter_char_ == preferred;
    if (!touches) return preferred;
    const char other = preferred == '_' ? '*' : '_';
    if (other == '_' && !underscore_fits(node)) return preferred;
    // Emphasis inside emphasis keeps to the character its outer one left,
    // unless its runs can only open and close it (see below).
    if (node.type == T::Emphasis && outer_char(node) == other && !closes_with_parent(node)) return preferred;
    return other;
}

namespace {

// (ASCII only: a byte past it may begin a space or a punctuation mark.)
bool starts_with_alnum(const Node* n) {
    return n && n->type == T::Text && !n->text.empty() && is_alnum(n->text.front());
}
bool ends_with_visible(const Node* n) {
    if (!n || n->type != T::Text || n->text.empty()) return false;
    const auto c = static_cast<unsigned char>(n->text.back());
    return c > 0x20 && c < 0x7F;
}

}  // namespace

// Whether an emphasis that follows another one inside an emphasis may take
// its parent's character ("*_a_*b**"): its opening run stands after the
// closing run of its neighbour and before a letter or digit, so it can
// only open; its closing run joins its parent's into one run before a
// space or the end and after a visible character (or before punctuation
// and after a letter or digit), which can only close,
// and closes the inner emphasis first.
bool MarkRenderer::closes_with_parent(const Node& node) {
    const Node* parent = node.parent();
    if (!parent || parent->type != T::Emphasis || parent->last_child() != &node) return false;
    if (!starts_with_alnum(node.first_child()) || !ends_with_visible(node.last_child())) return false;
    const Node* after = parent->next();
    if (!after || after->type == T::SoftBreak || after->type == T::LineBreak) return true;
    if (after->type != T::Text || after->text.empty()) return false;
    // Before punctuation the joined run can only close after a letter or digit.
    const char c = after->text.front() == '\n' || after->text.front() == '\r' ? '&' : after->text.front();
    return is_space(c) ||
           (Utils::is_ascii_punct(static_cast<unsigned char>(c)) && is_alnum(node.last_child()->text.back()));
}

// The delimiter of the emphasis around an emphasis node, or 0.
char MarkRenderer::outer_char(const Node& node) const {
    const Node* outer = emphasis_ancestor(node);
    if (!outer) return 0;
    auto it = emphasis_chars_.find(outer);
    return it == emphasis_chars_.end() ? '*' : it->second;
}

char MarkRenderer::opening_char(const Node& node, char preferred, bool look_ahead) {
    if (!forced_.empty()) {
        if (auto it = forced_.find(&node); it != forced_.end()) return it->second;
    }
    const char c = delimiter_for(node, preferred);
    // A next sibling that can only take "*" would touch this closing run:
    // this one takes "_" when it can. Not before a run that needs a star
    // in front of it: a single closing star is that star ("*a***b*c*d").
    const Node* next = node.next();
    if (c == '*' && next && (next->type == T::Emphasis || next->type == T::Strong) && !underscore_fits(*next) &&
        underscore_fits(node) && !(node.type == T::Emphasis && outer_char(node) == '_') &&
        !(look_ahead && node.type == T::Emphasis && star_joins_run(*next)))
        return '_';
    return c;
}

// Whether `node` is an emphasis that opens with "**" for itself and an
// emphasis inside it that ends before it ("**a*b*"). A literal "*" right
// before such a run was one run of three with it, and only as one reads
// back the same: escaped, the two stars left are too short a run for the
// inner closing "*" to pair with ("\**a*b*" keeps "**a" literal).
bool MarkRenderer::star_joins_run(const Node& node) {
    const Node* inner = node.first_child();
    if (node.type != T::Emphasis || !inner || inner->type != T::Emphasis || !inner->next()) return false;
    const char outer = opening_char(node, emphasis_char(node), false);
    if (outer != '*') return false;
    // The inner character follows from the outer one, which is not yet
    // written: lend it for the look-ahead.
    emphasis_chars_[&node] = outer;
    const char c = opening_char(*inner, emphasis_char(*inner), false);
    emphasis_chars_.erase(&node);
    return c == '*';
}

void MarkRenderer::write_delimiter(const Node& node, bool entering, char preferred) {
    char c;
    if (entering) {
        c = opening_char(node, preferred, true);
        emphasis_chars_[&node] = c;
        if (checking_) {
            delimited_.push_back(&node);
            chosen_.push_back(c);
        }
    } else {
        auto it = emphasis_chars_.find(&node);
        c = it == emphasis_chars_.end() ? preferred : it->second;
        if (it != emphasis_chars_.end()) emphasis_chars_.erase(it);
    }
    if (checking_) runs_.push_back({shadow_.size(), entering});
    inline_out(std::string(node.type == T::Strong ? 2 : 1, c));
    delimiter_end_ = written_;
    delimiter_char_ = c;
}

namespace {

// What a block's inline content says, for comparing a block with the
// reading of its written text: the nesting of its nodes and their text,
// adjacent text nodes taken as one.
// `targets`: the destinations and titles of links and images count too.
std::string inline_signature(Node& container, bool targets = false) {
    std::string sig, text;
    auto flush = [&] {
        if (text.empty()) return;
        sig += 'T';
        sig += std::to_string(text.size());
        sig += ':';
        sig += text;
        text.clear();
    };
    auto walker = container.walker();
    walker.next();  // the block itself
    while (auto ev = walker.next()) {
        Node* n = ev->node;
        if (n == &container) break;
        if (n->type == T::Text) {
            text += n->text;
            continue;
        }
        flush();
        sig += static_cast<char>('A' + static_cast<int>(n->type));
        sig += ev->entering ? '+' : '-';
        if (ev->entering && (n->type == T::Code || n->type == T::HTMLInline)) {
            sig += std::to_string(n->text.size());
            sig += ':';
            sig += n->text;
        }
        if (targets && ev->entering && (n->type == T::Link || n->type == T::Image)) {
            for (const char* key : {"destination", "title"}) {
                const std::string_view value = n->get_string(key).value_or("");
                sig += std::to_string(value.size());
                sig += ':';
                sig += value;
            }
        }
    }
    flush();
    return sig;
}

// A block's text is written at most this many more times, and only while
// each writing stays small: the search costs a bounded multiple of the
// block's own size, and all searches of one document together at most
// kSearchBytes of written text (each writing counted kRewriteCost bytes
// more, for the work around the text).
constexpr std::size_t kRewriteCost = 256;
constexpr std::size_t kMaxRewrites = 256;
constexpr std::size_t kMaxFurtherRewrites = 768;
constexpr std::size_t kRewriteBytes = std::size_t{4} << 20;
constexpr std::size_t kSearchBytes = std::size_t{16} << 20;

// The sets of `n` positions to flip, fewest first: all of them for a few
// positions, the nearest of them (by count) beyond that.
std::vector<std::vector<std::size_t>> flip_sets(std::size_t n, std::size_t limit) {
    std::vector<std::vector<std::size_t>> sets;
    std::vector<std::size_t> pick;
    for (std::size_t r = 1; r <= n && sets.size() < limit; ++r) {
        pick.resize(r);
        for (std::size_t i = 0; i < r; ++i) pick[i] = i;
        while (sets.size() < limit) {
            sets.push_back(pick);
            // Next combination of r out of n, in lexicographic order.
            std::size_t i = r;
            while (i > 0 && pick[i - 1] == n - r + (i - 1)) --i;
            if (i == 0) break;
            ++pick[i - 1];
            for (std::size_t j = i; j < r; ++j) pick[j] = pick[j - 1] + 1;
        }
    }
    return sets;
}

// The other choice for a delimiter: "*" and "_" for emphasis, one or two
// tildes ('1', '2') for strikethrough.
char other_delimiter(char c) {
    switch (c) {
        case '*':
            return '_';
        case '_':
            return '*';
        case '1':
            return '2';
        default:
            return '1';
    }
}

// Whether a line of `text` holds nothing but "*", "_" and blanks.
bool delimiter_only_line(std::string_view text) {
    for (auto line : Util::split(text, '\n')) {
        if (line.find_first_not_of("*_ \t") == std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

void MarkRenderer::begin_inline_check(const Node& container) {
    checking_ = true;
    mark_ = InlineMark{&container,      in_cell ? cell_text.size() : output_io.size(),
                       line_,           verbatim_.size(),
                       written_,        delimiter_end_,
                       delimiter_char_, newline_count};
    shadow_.clear();
    delimited_.clear();
    chosen_.clear();
    raw_sites_.clear();
    runs_.clear();
    line_indents_ = 0;
}

// Whether every delimiter run of the block can only open (after a blank
// or at the start, before a letter or digit) or only close (after a letter
// or digit, before a blank, the end or a closing punctuation mark). Such
// runs never merge, and each closing run pairs with the nearest open one of
// its character, which is its own: the block reads back as written, and
// needs no second reading.
bool MarkRenderer::runs_stand_apart() const {
    auto ascii_alnum = [](char c) { return is_alnum(c); };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    for (const auto& run : runs_) {
        const std::size_t start = run.start;
        std::size_t end = start;
        while (end < shadow_.size() && shadow_[end] == shadow_[start]) ++end;
        const bool has_before = start > 0, has_after = end < shadow_.size();
        const char before = has_before ? shadow_[start - 1] : '\n';
        const char after = has_after ? shadow_[end] : '\n';
        if (run.opening) {
            if (!blank(before) || !ascii_alnum(after)) return false;
        } else {
            if (!ascii_alnum(before)) return false;
            if (!blank(after) && std::string_view(".,;:!?)").find(after) == std::string_view::npos) return false;
        }
    }
    return true;
}

std::string MarkRenderer::read_back(std::string_view text, bool targets, const Node* block_of) {
    if (!reader_) reader_ = std::make_unique<Parser::Inline>(options);
    // The nodes of one reading go together: from an arena of their own,
    // released whole.
    Node::ArenaScope scope;
    auto block = Node::make(T::Paragraph);
    block->text = text;
    reader_->parse(*block);
    if (block_of && text.find("[^") != std::string_view::npos) {
        std::vector<Node*> unbound;
        auto walker = block->walker();
        while (auto ev = walker.next())
            if (ev->entering && ev->node->type == T::Footnote &&
                !footnote_defined(*block_of, ev->node->get_string("title").value_or("")))
                unbound.push_back(ev->node);
        for (Node* ref : unbound) {
            ref->insert_after(Node::make_text("[^" + std::string(ref->get_string("title").value_or("")) + "]"));
            ref->unlink();
        }
    }
    return inline_signature(*block, targets);
}

bool MarkRenderer::footnote_defined(const Node& block, std::string_view label) {
    if (!footnote_labels_) {
        footnote_labels_.emplace();
        const Node* root = &block;
        while (root->parent()) root = root->parent();
        auto walker = const_cast<Node*>(root)->walker();
        while (auto ev = walker.next())
            if (ev->entering && ev->node->type == T::FootnoteDefinition)
                footnote_labels_->emplace(ev->node->get_string("title").value_or(""));
    }
    return footnote_labels_->count(std::string(label)) > 0;
}

bool MarkRenderer::reads_back(const std::string& expected) { return read_back(shadow_) == expected; }

// Takes back what the block's inlines wrote and writes them again with the
// given delimiter characters.
void MarkRenderer::rewrite_inlines(Node& container, const std::vector<char>& chars,
                                   const std::vector<std::pair<const Node*, unsigned char>>& raw) {
    if (in_cell)
        cell_text.resize(mark_.output_size);
    else
        output_io.resize(mark_.output_size);
    line_ = mark_.line;
    verbatim_.resize(mark_.verbatim_size);
    written_ = mark_.written;
    delimiter_end_ = mark_.delimiter_end;
    delimiter_char_ = mark_.delimiter_char;
    newline_count = mark_.newline_count;
    forced_.clear();
    for (std::size_t i = 0; i < chars.size() && i < delimited_.size(); ++i) forced_[delimited_[i]] = chars[i];
    raw_.clear();
    for (const auto& [node, ends] : raw) raw_[node] |= ends;
    const std::vector<const Node*> nodes = delimited_;
    const auto sites = raw_sites_;
    line_indents_ = 0;
    shadow_.clear();
    delimited_.clear();
    chosen_.clear();
    raw_sites_.clear();
    runs_.clear();
    auto walker = container.walker();
    walker.next();
    while (auto ev = walker.next()) {
        if (ev->node == &container) break;
        dispatch(*ev->node, ev->entering);
    }
    forced_.clear();
    raw_.clear();
    delimited_ = nodes;
    raw_sites_ = sites;
}

void MarkRenderer::end_inline_check(Node& container) {
    if (!checking_ || mark_.container != &container) return;
    written_from_source_ = false;
    if (settle_delimiters(container)) underscores_in_formulas(container);
    checking_ = false;
    // (A block written as the source has it stays so: formatting it again
    // writes it the same way, whatever budget is left then.)
    if (written_from_source_) return;
    drop_needless_escapes(container);
    formulas_from_source(container);
}

bool MarkRenderer::settle_delimiters(Node& container) {
    checking_ = false;
    if (delimited_.empty()) return true;
    if (runs_stand_apart()) return true;
    const std::string expected = inline_signature(container);
    if (reads_back(expected)) return true;
    checking_ = true;
    const std::vector<char> first = chosen_;
    const std::size_t size = shadow_.size() + kRewriteCost;
    const std::size_t left = kSearchBytes > searched_ ? kSearchBytes - searched_ : 0;
    const std::size_t tries = std::min({kMaxRewrites, kRewriteBytes / size, left / size});
    // A choice is a set of places to change: the first ones flip the
    // character of an emphasis (or the width of a strikethrough), the rest
    // write a "*" or "_" bare.
    const std::size_t places = first.size() + raw_sites_.size();
    bool found = false;
    // Tries the sets of changes [from, to) of the fewest first in turn.
    auto search = [&](std::size_t from, std::size_t to) {
        const std::vector<std::vector<std::size_t>> sets = flip_sets(places, to);
        for (std::size_t k = from; k < sets.size(); ++k) {
            const auto& flips = sets[k];
            rewrite_changed(container, first, flips);
            searched_ += size;
            // A bare delimiter must not make a line of its own that reads
            // as a thematic break.
            const bool bare = !flips.empty() && flips.back() >= first.size();
            if ((!bare || !delimiter_only_line(shadow_)) && reads_back(expected)) return true;
        }
        return false;
    };
    found = search(0, tries);
    // (The climb may write the block four times as often: only blocks that
    // the search above could not settle get there.)
    if (!found) found = climb(container, expected, first, tries * 4);
    // A block that neither settles is written as the source has it, where
    // that reads the same (one reading more).
    if (!found) {
        checking_ = false;
        if (emphasis_from_source(container)) return false;
        checking_ = true;
    }
    // Deep stacks whose runs touch on every side may need four or five
    // changes at once, which neither found: the search of the fewest
    // changes goes on a while, within what is left to spend.
    if (!found) {
        const std::size_t rest = kSearchBytes > searched_ ? (kSearchBytes - searched_) / size : 0;
        const std::size_t block = kRewriteBytes / size > tries ? kRewriteBytes / size - tries : 0;
        if (const std::size_t further = std::min({kMaxFurtherRewrites, block, rest}); further > 0)
            found = search(tries, tries + further);
    }
    if (!found) rewrite_inlines(container, first, {});
    checking_ = false;
    return false;
}


// Emphasis inside a formula was most likely written with "_" (a subscript
// to TeX): written with "*" it would change the formula for the renderers
// that read it from the source. Such emphasis takes "_" where the block
// then reads back the same (the tree cannot tell which character the input
// used: this is the likelier one).
void MarkRenderer::underscores_in_formulas(Node& container) {
    if (delimited_.empty() || shadow_.find('$') == std::string::npos) return;
    const std::vector<MathRender::Range> spans = shadow_spans();
    if (spans.empty()) return;
    const std::vector<char> first = chosen_;
    std::vector<char> chars = first;
    bool changed = false;
    std::size_t index = 0;
    for (const Run& run : runs_) {
        if (!run.opening) continue;
        const std::size_t k = index++;
        // ("x^*" is a TeX idiom of its own: a star after a caret stays.)
        if (k >= chars.size() || chars[k] != '*' || (run.start > 0 && shadow_[run.start - 1] == '^')) continue;
        const auto span = std::upper_bound(spans.begin(), spans.end(), run.start,
                                           [](std::size_t at, const MathRender::Range& r) { return at < r.begin; });
        if (span != spans.begin() && std::prev(span)->end > run.start) {
            chars[k] = '_';
            changed = true;
        }
    }
    const std::size_t size = shadow_.size() + kRewriteCost;
    if (!changed || searched_ + 2 * size > kSearchBytes) return;
    searched_ += 2 * size;
    const std::string expected = inline_signature(container);
    checking_ = true;
    rewrite_inlines(container, chars, {});
    if (shadow_spans().size() != spans.size() || !reads_back(expected))
        rewrite_inlines(container, first, {});
    checking_ = false;
}

namespace {

// Characters that the math of a formula may hold and that a backslash in
// front of would change for the programs that read formulas from the
// source: the escape goes wherever the block reads the same without it.
bool math_escape(char c) { return c == '_' || c == '*' || c == '[' || c == ']' || c == '~' || c == '<' || c == '!'; }

// Whether an escaped "[" at `at` (its backslash at at - 1) may be written
// bare outside formulas: not where it opens a line (a reference or
// footnote definition, a task box), nor where it could open a footnote
// reference or a reference to the unused definition "[//]: #". Whether a
// bare bracket elsewhere opens a link is for the reading to tell.
bool bracket_may_go_bare(std::string_view text, std::size_t at) {
    if (text[at] == ']') return true;
    std::size_t k = at + 1;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n')) ++k;
    return k < text.size() && text[k] != '^' && text[k] != '/' && text[k] != '\\';
}

}  // namespace

// The writer escapes every character that could read as markup in some
// place; inside a formula "$...$" or "$$...$$" such a backslash changes the
// formula for whoever renders it from the source (a "\_" is another TeX
// command), and brackets are escaped where they could never open a link.
// Those escapes go, in groups (each formula, then the brackets outside
// formulas), wherever the block still reads back the same without them.
void MarkRenderer::drop_needless_escapes(Node& container) {
    if (shadow_.find('\\') == std::string::npos) return;
    const bool has_math = shadow_.find('$') != std::string::npos;
    const std::vector<MathRender::Range> spans =
        has_math ? shadow_spans() : std::vector<MathRender::Range>{};
    // The backslashes that may go: those of one formula form a group, and
    // each bracket outside formulas is a group of its own.
    struct Escape {
        std::size_t at;
        std::size_t group;
    };
    std::vector<Escape> escapes;
    std::size_t span = 0;
    for (std::size_t i = 0; i + 1 < shadow_.size(); ++i) {
        if (shadow_[i] != '\\') continue;
        const char c = shadow_[i + 1];
        const bool line_start = i == 0 || shadow_[i - 1] == '\n';
        while (span < spans.size() && spans[span].end <= i) ++span;
        const bool in_math = span < spans.size() && spans[span].begin < i;
        if (!line_start && in_math && math_escape(c))
            escapes.push_back({i, span});
        else if (!line_start && (c == '[' || c == ']') && bracket_may_go_bare(shadow_, i + 1))
            escapes.push_back({i, spans.size() + escapes.size()});
        ++i;  // the escaped character
    }
    if (escapes.empty() || !written_as_shadow()) return;

    const std::string expected = inline_signature(container, true);
    std::vector<bool> dropped(escapes.size(), false);
    auto text_without = [&](const std::vector<bool>& drop) {
        std::string text;
        text.reserve(shadow_.size());
        std::size_t from = 0;
        for (std::size_t k = 0; k < escapes.size(); ++k) {
            if (!drop[k]) continue;
            text.append(shadow_, from, escapes[k].at - from);
            from = escapes[k].at + 1;
        }
        text.append(shadow_, from, std::string::npos);
        return text;
    };
    const std::size_t size = shadow_.size() + kRewriteCost;
    std::size_t tries = std::min(kMaxRewrites, kRewriteBytes / size);
    // Reads `text` back: true when it reads as the block does and holds the
    // same formulas where it held them.
    std::vector<MathRender::Range> now, best_spans;
    auto may_try = [&] { return tries > 0 && searched_ + size <= kSearchBytes; };
    auto fits = [&](const std::string& text) {
        if (!may_try()) return false;
        --tries;
        searched_ += size;
        if (has_math) {
            now = MathRender::math_spans(text);
            if (now.size() != spans.size()) return false;
        }
        return read_back(text, true) == expected;
    };
    std::vector<bool> all(escapes.size(), true);
    std::string best;
    bool any = false;
    if (std::string text = text_without(all); fits(text)) {
        best = std::move(text);
        best_spans = std::move(now);
        any = true;
    } else {
        // One group at a time from the block's start, keeping each that
        // reads the same.
        std::vector<bool> drop(escapes.size(), false);
        // (Each trial writes the whole block: once the budget is spent no
        // group can go, and writing more trials would make a block of many
        // groups cost the square of its size.)
        for (std::size_t k = 0; k < escapes.size() && may_try();) {
            std::size_t end = k;
            while (end < escapes.size() && escapes[end].group == escapes[k].group) ++end;
            std::vector<bool> trial = drop;
            for (std::size_t j = k; j < end; ++j) trial[j] = true;
            std::string candidate = text_without(trial);
            if (fits(candidate)) {
                drop = std::move(trial);
                best = std::move(candidate);
                best_spans = std::move(now);
                any = true;
            }
            k = end;
        }
    }
    if (!any) return;
    rewrite_shadow(std::move(best));
    // (The steps after this one look at the formulas of the new text.)
    if (has_math) note_spans(std::move(best_spans));
}

namespace {

// A row of dashes, colons and pipes, a dash among them: it would make the
// line above it a table's header.
bool delimiter_row_like(std::string_view line) {
    return line.find_first_not_of("|-: \t") == std::string_view::npos && line.find('-') != std::string_view::npos;
}

// Whether a line of a formula starts with nothing that could open a block
// (a heading, list item, quote, fence, HTML, table row, thematic break or
// underline) where the formula is written: the writer guards such starts,
// and a formula taken from the source must need no guard.
bool plain_line_start(std::string_view line) {
    // (A "|" elsewhere opens nothing under a line of text; a footnote
    // definition may open a line of its own, and so may HTML that
    // interrupts a paragraph.)
    if (line.empty() || delimiter_row_like(line) || Parser::opens_footnote_definition(line)) return false;
    const char c = line[0];
    auto blank_at = [&](std::size_t at) { return at >= line.size() || line[at] == ' ' || line[at] == '\t'; };
    // A line of one character and blanks: an underline, or a break when
    // it has three or more of them.
    auto only = [&](char ch) {
        return line.find_first_not_of(std::string{ch, ' ', '\t'}) == std::string_view::npos;
    };
    auto rule = [&](char ch) { return only(ch) && std::count(line.begin(), line.end(), ch) >= 3; };
    switch (c) {
        case '>':
            return false;
        case '<':
            return !interrupting_html().search(line);
        case '-': case '+':
            return !blank_at(1) && !only(c);
        case '*':
            return !blank_at(1) && !rule(c);
        case '_':
            return !rule(c);
        case '=':
            return !only(c);
        case '`':
            return !line.starts_with("```");
        case '~':
            return !line.starts_with("~~~");
        case '#': {
            const std::size_t run = std::min(line.find_first_not_of('#'), line.size());
            return run > 6 || !blank_at(run);
        }
        default:
            break;
    }
    if (c >= '0' && c <= '9') {
        const std::size_t run = std::min(line.find_first_not_of("0123456789"), line.size());
        return run > 9 || run == line.size() || (line[run] != '.' && line[run] != ')') || !blank_at(run + 1);
    }
    return true;
}

// The length of the list item marker that opens `line` ("*", "+", "-",
// or up to nine digits with "." or ")", then a blank, and a task box after
// it), else 0.
std::size_t list_marker_length(std::string_view line) {
    std::size_t n = 0;
    if (!line.empty() && (line[0] == '*' || line[0] == '+' || line[0] == '-')) {
        n = 1;
    } else {
        while (n < line.size() && n < 10 && line[n] >= '0' && line[n] <= '9') ++n;
        if (n == 0 || n > 9 || n >= line.size() || (line[n] != '.' && line[n] != ')')) return 0;
        ++n;
    }
    if (n >= line.size() || (line[n] != ' ' && line[n] != '\t')) return 0;
    // A task item's box goes with its marker.
    std::size_t box = n;
    while (box < line.size() && (line[box] == ' ' || line[box] == '\t')) ++box;
    if (line.substr(box).starts_with("[ ]") || line.substr(box).starts_with("[x]") ||
        line.substr(box).starts_with("[X]")) {
        box += 3;
        if (box < line.size() && (line[box] == ' ' || line[box] == '\t')) return box;
    }
    return n;
}

}  // namespace

void MarkRenderer::note_source(std::string_view source) {
    source_ = {};
    line_starts_.clear();
    if (source.size() >= UINT32_MAX) return;
    source_ = source;
    source_math_ = source.find('$') != std::string_view::npos;
}

// The start of each line of the source, found once a block asks for its
// text there.
void MarkRenderer::find_line_starts() {
    if (!line_starts_.empty() || source_.empty()) return;
    line_starts_.push_back(0);
    Util::ByteScan::Occurrences feeds(source_, '\n');
    for (std::size_t nl = feeds.next(0); nl < source_.size(); nl = feeds.next(nl + 1))
        line_starts_.push_back(static_cast<std::uint32_t>(nl + 1));
}

// The text of source line `line` (from 1), without its line feed.
std::string_view MarkRenderer::source_line(std::int32_t line) const {
    if (line < 1 || static_cast<std::size_t>(line) > line_starts_.size()) return {};
    const std::size_t from = line_starts_[static_cast<std::size_t>(line) - 1];
    std::size_t to = static_cast<std::size_t>(line) < line_starts_.size()
                         ? line_starts_[static_cast<std::size_t>(line)] - 1
                         : source_.size();
    if (to > from && source_[to - 1] == '\r') --to;
    return source_.substr(from, to - from);
}

// The block's text in the source as the reader took it, near enough for
// finding its formulas: the lines of a paragraph or heading from where the
// block starts, each later one without the white space and quote markers
// before it (a paragraph's line cannot start with a marker, which would
// open a quote), or a cell of its row; empty when it cannot be told. A
// heading's text goes without its marker and closing run of "#", or
// without its underline.
std::string MarkRenderer::source_block_text(const Node& container) {
    find_line_starts();
    // The markers of the quotes around the block, at most (a lazy line has
    // fewer), and white space: a ">" beyond them is the line's own text.
    std::size_t quotes = 0;
    for (const Node* n = container.parent(); n; n = n->parent())
        if (n->type == T::BlockQuote || n->type == T::Alert) ++quotes;
    auto strip_prefix = [quotes](std::string_view line) {
        for (std::size_t left = quotes;;) {
            line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
            if (left == 0 || line.empty() || line[0] != '>') return line;
            line.remove_prefix(1);
            --left;
        }
    };
    std::string text;
    if (in_cell) {
        const Node* row = container.parent();
        const Node* table = row ? row->parent() : nullptr;
        if (!table) return {};
        if (!row_cells_known_) {
            // The delimiter row is the table's second line.
            const auto line =
                table->source_pos.start_line + static_cast<std::int32_t>(row_index_ + (row_index_ > 0 ? 1 : 0));
            std::string_view row_text = strip_prefix(source_line(line));
            row_source_cells_ = Parser::table_cells(row_text);
            // The header row may share its line with the markers of the
            // items it opens: they go while the cells do not fit the table.
            std::size_t columns = 0;
            for (const Node* n = row->first_child(); n; n = n->next()) ++columns;
            while (row_index_ == 0 && row_source_cells_.size() != columns) {
                const std::size_t marker = list_marker_length(row_text);
                if (marker == 0) break;
                row_text = strip_prefix(row_text.substr(marker));
                row_source_cells_ = Parser::table_cells(row_text);
            }
            row_cells_known_ = true;
        }
        if (cell_index_ >= row_source_cells_.size()) return {};
        return Util::replace_all(Util::strip(row_source_cells_[cell_index_]), "\\|", "|");
    }
    const auto& pos = container.source_pos;
    if (pos.end_line < pos.start_line) return {};
    const bool heading = container.type == T::Heading;
    std::int32_t last_line = pos.end_line;
    if (heading && pos.start_line == pos.end_line) {
        // "#" markers: the line is the heading's.
        const std::string_view line = source_line(pos.start_line);
        const auto skip = static_cast<std::size_t>(std::max(pos.start_column - 1, 0));
        if (skip > line.size()) return {};
        const auto heading_text = Parser::atx_heading_text(line.substr(skip));
        if (!heading_text) return {};
        return std::string(*heading_text);
    }
    if (heading) --last_line;  // the underline
    for (std::int32_t line = pos.start_line; line <= last_line; ++line) {
        std::string_view piece = source_line(line);
        if (line == pos.start_line) {
            // The columns before a block are its containers' markers: ASCII.
            const auto skip = static_cast<std::size_t>(std::max(pos.start_column - 1, 0));
            if (skip > piece.size()) return {};
            for (std::size_t i = 0; i < skip; ++i)
                if (static_cast<unsigned char>(piece[i]) >= 0x80) return {};
            piece.remove_prefix(skip);
        } else {
            text += '\n';
        }
        text.append(strip_prefix(piece));
    }
    return text;
}

// The formulas of the block are written as the source has them where they
// read the same there and the whole block reads back the same with them (all
// of them at once, else one at a time from the block's start): renderers
// that read math from the source then see each formula as it was written.
// The formulas are looked for in the block's own text in the source, as they
// are in the written block, so that a second formatting finds what the first
// wrote. Each formula of the written block is matched with the next formula
// there that reads like it; one that none of the next few reads like is left
// as it is.
void MarkRenderer::formulas_from_source(Node& container) {
    if (!source_math_ || source_.empty() || footnote_depth_ > 0 || shadow_.find('$') == std::string::npos) return;
    const std::string block = source_block_text(container);
    if (block == shadow_ || block.find('$') == std::string::npos || block.find('\0') != std::string::npos) return;
    // A row's cells are told apart by where the reader would cut its line
    // once the items' markers are gone: the cell taken must read as the
    // one written.
    if (in_cell) {
        const std::size_t size = block.size() + kRewriteCost;
        if (searched_ + size > kSearchBytes) return;
        searched_ += size;
        if (read_back(block) != inline_signature(container)) return;
    }
    // The source's formulas as they can be written: white space at a line's
    // end is tidied away (where it made a hard break the formula will not
    // read the same), and a line that would need a guard stays as written.
    std::vector<std::string> source_formulas;
    for (const MathRender::Range& span : MathRender::math_spans(block)) {
        const std::string_view formula = std::string_view(block).substr(span.begin, span.end - span.begin);
        std::string text;
        bool usable = true;
        for (std::size_t from = 0; usable;) {
            const std::size_t nl = formula.find('\n', from);
            std::string_view piece = formula.substr(from, nl == std::string_view::npos ? nl : nl - from);
            if (from > 0) usable = plain_line_start(piece);
            if (nl == std::string_view::npos) {
                text.append(piece);
                break;
            }
            const std::size_t end = piece.find_last_not_of(" \t");
            const std::string_view kept = piece.substr(0, end == std::string_view::npos ? 0 : end + 1);
            // (Other white space there would be tidied away too.)
            if (Util::rstrip(kept).size() != kept.size()) usable = false;
            text.append(kept);
            text += '\n';
            from = nl + 1;
        }
        source_formulas.push_back(usable ? std::move(text) : std::string());
    }
    const std::vector<MathRender::Range> spans = shadow_spans();
    if (spans.empty()) return;
    struct Change {
        MathRender::Range span;
        std::size_t index;  // of the span in `spans`
        std::string text;
    };
    std::vector<Change> changes;
    auto written_at = [&](const MathRender::Range& span) {
        return std::string_view(shadow_).substr(span.begin, span.end - span.begin);
    };
    // Whether formula `text` reads as the written one does, by itself.
    auto reads_like = [&](const std::string& text, std::string_view written, std::string& read) {
        const std::size_t size = text.size() + written.size() + kRewriteCost;
        if (searched_ + size > kSearchBytes) return false;
        searched_ += size;
        if (read.empty()) read = read_back(written);
        return read_back(text) == read;
    };
    // As many formulas as written: each goes with its own, and is looked at
    // by itself only when the block does not read the same with all of them.
    const bool one_to_one = source_formulas.size() == spans.size();
    if (one_to_one) {
        for (std::size_t index = 0; index < spans.size(); ++index) {
            if (!source_formulas[index].empty() && source_formulas[index] != written_at(spans[index]))
                changes.push_back({spans[index], index, std::move(source_formulas[index])});
        }
    } else {
        // Candidates further on than this are not looked at: a formula that
        // reads like none of the next few is the block's own.
        constexpr std::size_t kLookAhead = 8;
        std::size_t k = 0;
        for (std::size_t index = 0; index < spans.size(); ++index) {
            const std::string_view written = written_at(spans[index]);
            std::string read;
            for (std::size_t j = k; j < source_formulas.size() && j < k + kLookAhead; ++j) {
                std::string& text = source_formulas[j];
                if (text.empty()) continue;
                if (text != written) {
                    if (!reads_like(text, written, read)) continue;
                    changes.push_back({spans[index], index, std::move(text)});
                }
                k = j + 1;
                break;
            }
        }
    }
    if (changes.empty() || !written_as_shadow()) return;

    std::vector<std::string> expected_formulas;
    for (const MathRender::Range& span : spans) expected_formulas.emplace_back(shadow_, span.begin, span.end - span.begin);
    const std::string expected = inline_signature(container, true);
    auto with = [&](const std::vector<bool>& chosen, std::vector<std::string>& formulas) {
        std::string text;
        std::size_t from = 0;
        for (std::size_t c = 0; c < changes.size(); ++c) {
            if (!chosen[c]) continue;
            const MathRender::Range& span = changes[c].span;
            text.append(shadow_, from, span.begin - from);
            text += changes[c].text;
            from = span.end;
            formulas[changes[c].index] = changes[c].text;
        }
        text.append(shadow_, from, std::string::npos);
        return text;
    };
    std::size_t tries = std::min(kMaxRewrites, kRewriteBytes / (shadow_.size() + kRewriteCost));
    // Whether the block written with the changes `taken` reads back the
    // same and holds the formulas meant, where they were.
    auto fits = [&](const std::vector<bool>& chosen, std::string& text) {
        const std::size_t size = shadow_.size() + kRewriteCost;
        if (tries == 0 || searched_ + size > kSearchBytes) return false;
        --tries;
        searched_ += size;
        std::vector<std::string> formulas = expected_formulas;
        text = with(chosen, formulas);
        const std::vector<MathRender::Range> now = MathRender::math_spans(text);
        if (now.size() != formulas.size()) return false;
        for (std::size_t i = 0; i < now.size(); ++i)
            if (std::string_view(text).substr(now[i].begin, now[i].end - now[i].begin) != formulas[i]) return false;
        return read_back(text, true) == expected;
    };
    std::string best, text;
    bool any = false;
    std::vector<bool> taken(changes.size(), true);
    if (fits(taken, text)) {
        best = std::move(text);
        any = true;
    } else if (changes.size() > 1) {
        std::fill(taken.begin(), taken.end(), false);
        for (std::size_t c = 0; c < changes.size(); ++c) {
            std::string read;
            if (one_to_one && !reads_like(changes[c].text, written_at(changes[c].span), read)) continue;
            taken[c] = true;
            if (fits(taken, text)) {
                best = std::move(text);
                any = true;
            } else {
                taken[c] = false;
            }
        }
    }
    if (any) rewrite_shadow(std::move(best));
}

// The source text of a block with its reference links ("[text]",
// "[text][]", "[text][label]", images too) written inline, where the
// document defines their labels: the written document has no definitions.
// Brackets are matched as plainly as they look (a backslash escapes one);
// what the text then reads as is checked by whoever takes it.
std::string MarkRenderer::inline_references(std::string_view text) {
    if (!references_ || references_->empty() || text.find(']') == std::string_view::npos) return std::string(text);
    auto escaped = [&](std::size_t at) {
        std::size_t backslashes = 0;
        while (at > backslashes && text[at - 1 - backslashes] == '\\') ++backslashes;
        return backslashes % 2 == 1;
    };
    // Where the run of backticks at `at` ends, and past the code span it
    // opens where a run of as many closes one (a code span holds no link).
    auto past_code = [&](std::size_t at) {
        std::size_t run = at;
        while (run < text.size() && text[run] == '`') ++run;
        const std::string_view fence = text.substr(at, run - at);
        for (std::size_t k = text.find(fence, run); k != std::string_view::npos; k = text.find(fence, k + 1)) {
            std::size_t end = k + fence.size();
            if (text[k - 1] == '`') continue;
            if (end < text.size() && text[end] == '`') {
                while (end < text.size() && text[end] == '`') ++end;
                k = end - 1;
                continue;
            }
            return end;
        }
        return run;
    };
    // The "]" that closes the "[" at `open`, or npos: of a link's text
    // (nested pairs and code spans inside, as the reader meets them) or of
    // a label (neither: the reader scans it as it stands).
    auto closing = [&](std::size_t open, bool nested) {
        int depth = 0;
        for (std::size_t k = open; k < text.size(); ++k) {
            if (escaped(k)) continue;
            if (text[k] == '`' && nested) {
                k = past_code(k) - 1;
            } else if (text[k] == '[') {
                if (k > open && !nested) return std::string_view::npos;
                ++depth;
            } else if (text[k] == ']' && --depth == 0) {
                return k;
            }
        }
        return std::string_view::npos;
    };
    auto lookup = [&](std::string_view label) -> const Reference* {
        const auto it = references_->find(Utils::normalize_reference_label(label));
        return it == references_->end() ? nullptr : &it->second;
    };
    // Whether an inline link's destination, title and ")" follow the "("
    // at `open`, as the reader scans them.
    Parser::Inline scanner(options);
    auto inline_tail = [&](std::size_t open) {
        scanner.set_text(text, open + 1);
        scanner.skip_spaces_and_newline();
        if (!scanner.scan_link_destination()) return false;
        scanner.skip_spaces_and_newline();
        const std::size_t at = scanner.pos();
        const auto before = static_cast<unsigned char>(text[at - 1]);
        if ((before >= 0x09 && before <= 0x0D) || before == ' ') scanner.scan_link_title();
        scanner.skip_spaces_and_newline();
        return scanner.pos() < text.size() && text[scanner.pos()] == ')';
    };
    std::string out;
    std::size_t copied = 0, skip_until = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '`' && !escaped(i)) {
            i = past_code(i) - 1;
            continue;
        }
        if (text[i] != '[' || i < skip_until || escaped(i) || (i + 1 < text.size() && text[i + 1] == '^')) continue;
        const std::size_t close = closing(i, true);
        if (close == std::string_view::npos) continue;
        const std::size_t after = close + 1;
        if (after < text.size() && text[after] == '(' && inline_tail(after)) continue;
        std::string_view label = text.substr(i, after - i);  // brackets and all
        std::size_t end = after;  // of what the tail replaces
        // A "[" after it that opens no label leaves a shortcut.
        const std::size_t label_close =
            after < text.size() && text[after] == '[' ? closing(after, false) : std::string_view::npos;
        if (label_close != std::string_view::npos) {
            if (label_close > after + 1) label = text.substr(after, label_close + 1 - after);
            end = label_close + 1;
        }
        const Reference* reference = lookup(label);
        if (!reference) continue;
        out.append(text, copied, after - copied);
        append_link_tail(out, reference->destination, reference->title);
        copied = end;
        skip_until = end;
    }
    out.append(text.substr(std::min(copied, text.size())));
    return out;
}

// A paragraph, heading or table cell whose emphasis no choice of
// delimiters writes so that it reads back the same is written as the
// source has it where that reads the same (the input read so): its lines as
// they stand, less the white space at their ends that tidying takes, each
// later one opening no block, and no control character (written as a
// reference elsewhere). A carriage return inside a line stays: it is white
// space beside a run, which the reference written for it elsewhere is not,
// and the reader keeps it in the line as the input had it.
bool MarkRenderer::emphasis_from_source(Node& container) {
    // Raw HTML that opens a later line went four columns in, which the
    // lines below guard again; raw HTML that opens the block went so after
    // a definition line, which its source text cannot.
    const Node* first = container.first_child();
    if (first && first->type == T::HTMLInline && interrupting_html().match_at(first->text)) return false;
    if (source_.empty() || footnote_depth_ > 0 || !written_as_shadow(line_indents_)) return false;
    std::string source = source_block_text(container);
    // Reference definitions that open a paragraph (or an underlined
    // heading) in the source are none of its text (the reader took them
    // out).
    const bool lines_of_text =
        container.type == T::Paragraph ||
        (container.type == T::Heading && container.source_pos.end_line > container.source_pos.start_line);
    if (lines_of_text && !in_cell && source.starts_with('[')) {
        Parser::Inline scanner(options);
        RefMap references;
        std::size_t taken = 0;
        while (taken < source.size() && source[taken] == '[') {
            const std::int32_t n = scanner.scan_reference_definition(std::string_view(source).substr(taken), references);
            if (n <= 0) break;
            taken += static_cast<std::size_t>(n);
        }
        source.erase(0, taken);
    }
    source = inline_references(source);
    if (source.empty() || source.size() > shadow_.size() * 2 + kRewriteCost) return false;
    // Written after "#", a heading's text would lose a run of "#" at its end
    // after a blank to the closing run (an underlined heading's text comes
    // with one from the source): its last "#" is escaped, which reads the
    // same.
    const bool guard_hashes = container.type == T::Heading && !underlined(container);
    // Each line as tidying leaves it: the reading below tells whether the
    // white space it takes mattered. Two spaces or more before a line end
    // are a hard break that only they can write there (a backslash would
    // touch the run before it): two spaces stay, kept through tidying. A
    // tab or carriage return there is text to the reader, and so is any
    // white space inside a code span; when the lines do not read the same
    // without, the white space at the ends that have some stays as it is.
    const auto lines = Util::split(source, '\n');
    std::vector<std::size_t> kept_ends;  // lines whose end tidying must keep
    bool text_ends = false;
    std::vector<std::size_t> indents;  // where lines got four columns
    auto compose = [&](bool keep_text_ends, std::string& text) {
        text.clear();
        kept_ends.clear();
        indents.clear();
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const std::string_view line = lines[k], kept = Util::rstrip(line);
            if (kept.empty()) return false;
            // A later line that would open a block goes four columns in,
            // where nothing opens under a line of text and the reader takes
            // the white space away again; but a row of dashes and pipes
            // would still make the line above a table's header: its first
            // character is escaped instead (the reader takes "\-", "\|"
            // and "\:" for the character). (The first line opened no block
            // in the source, but a footnote definition is told only where it
            // opens the line: one the source indented was text, and its
            // bracket is escaped.)
            const bool guarded = k > 0 ? !plain_line_start(kept) : Parser::opens_footnote_definition(kept);
            if (k > 0) text += '\n';
            if (guarded && k > 0 && delimiter_row_like(kept)) {
                const std::size_t lead = kept.find_first_not_of(" \t");
                text.append(kept.substr(0, lead));
                text += '\\';
                text.append(kept.substr(lead));
            } else {
                if (guarded && k > 0) indents.push_back(text.size());
                if (guarded) text += k > 0 ? "    " : "\\";
                text.append(kept);
            }
            if (k + 1 == lines.size()) continue;
            const std::string_view end = line.substr(kept.size());
            const bool text_end = !end.empty();
            text_ends = text_ends || text_end;
            if (keep_text_ends && text_end) {
                text.append(end);
                kept_ends.push_back(k);
            } else if (line.size() - line.find_last_not_of(' ') > 2) {
                text += "  ";
                kept_ends.push_back(k);
            }
        }
        char32_t cp = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] != '\r' && control_at(text, i, cp)) return false;
        if (guard_hashes && text.ends_with('#')) {
            const std::size_t run = text.find_last_not_of('#');
            if (run == std::string::npos || text[run] == ' ' || text[run] == '\t') text.insert(text.size() - 1, "\\");
        }
        // (One reading of about the block's size: it goes on once the
        // search's budget is spent too.)
        searched_ += text.size() + kRewriteCost;
        return true;
    };
    // Read without the four columns, as the reader reads the lines (the
    // inline reading alone keeps white space after a hard break).
    auto reads_same = [&](const std::string& text, const std::string& expected) {
        if (indents.empty()) return read_back(text, true, &container) == expected;
        std::string read;
        std::size_t from = 0;
        for (const std::size_t at : indents) {
            read.append(text, from, at - from);
            from = at + 4;
        }
        read.append(text, from, std::string::npos);
        return read_back(read, true, &container) == expected;
    };
    std::string text;
    if (!compose(false, text)) return false;
    const std::string expected = inline_signature(container, true);
    if (!reads_same(text, expected) && !(text_ends && compose(true, text) && reads_same(text, expected))) return false;
    verbatim_.resize(mark_.verbatim_size);
    rewrite_shadow(std::move(text));
    for (const std::size_t k : kept_ends) mark_verbatim(mark_.line + k, 1);
    written_from_source_ = true;
    return true;
}

// The formula spans of the block's text as written last: the steps that
// look at them in turn find them once while the text stays the same.
std::vector<MathRender::Range> MarkRenderer::shadow_spans() {
    if (spans_[0].known && spans_[0].text == shadow_) return spans_[0].spans;
    if (spans_[1].known && spans_[1].text == shadow_) {
        std::swap(spans_[0], spans_[1]);
        return spans_[0].spans;
    }
    note_spans(MathRender::math_spans(shadow_));
    return spans_[0].spans;
}

// Takes `spans` as those of the text shadow_ holds now.
void MarkRenderer::note_spans(std::vector<MathRender::Range> spans) {
    std::swap(spans_[0], spans_[1]);
    spans_[0].text = shadow_;
    spans_[0].spans = std::move(spans);
    spans_[0].known = true;
}

// Whether the written block is its inline text with the container's prefix
// after each line feed, as written, and `indents` block indentations of
// four columns: only then can it be written again from another text.
bool MarkRenderer::written_as_shadow(std::size_t indents) const {
    std::string_view written = in_cell ? std::string_view(cell_text) : std::string_view(output_io);
    if (mark_.output_size > written.size()) return false;
    written = written.substr(mark_.output_size);
    const std::size_t lines = count_newlines(shadow_);
    return written.size() == shadow_.size() + (in_cell ? 0 : lines * prefixes.joined().size()) + 4 * indents;
}

// Writes the block again as `text`.
void MarkRenderer::rewrite_shadow(std::string text) {
    if (in_cell)
        cell_text.resize(mark_.output_size);
    else
        output_io.resize(mark_.output_size);
    line_ = mark_.line;
    newline_count = mark_.newline_count;
    const std::size_t before = written_;
    written_ = mark_.written;
    shadow_ = std::move(text);
    line_indents_ = 0;
    inline_out(shadow_);
    if (delimiter_end_ == before) delimiter_end_ = written_;
}

// Writes the block with the places `changed` names (in increasing order)
// changed: the first places flip the character of an emphasis (or the
// width of a strikethrough), the rest write a "*" or "_" bare.
void MarkRenderer::rewrite_changed(Node& container, const std::vector<char>& first,
                                   const std::vector<std::size_t>& changed) {
    std::vector<char> chars = first;
    std::vector<std::pair<const Node*, unsigned char>> raw;
    for (std::size_t i : changed) {
        if (i < chars.size())
            chars[i] = other_delimiter(chars[i]);
        else
            raw.push_back(raw_sites_[i - chars.size()]);
    }
    rewrite_inlines(container, chars, raw);
}

// Deep stacks of emphasis whose runs touch can need more changes at once
// than the search above tries. Each change that makes a longer start of
// the block read back as it should is kept, and the places are tried
// again from there, until the block reads back or no change helps (or
// `tries` writings are spent).
bool MarkRenderer::climb(Node& container, const std::string& expected, const std::vector<char>& first,
                         std::size_t tries) {
    auto agreeing = [&](const std::string& read) {
        const auto end = std::mismatch(read.begin(), read.end(), expected.begin(), expected.end());
        return static_cast<std::size_t>(end.first - read.begin());
    };
    const std::size_t places = first.size() + raw_sites_.size();
    const std::size_t size = shadow_.size() + kRewriteCost;
    tries = std::min(tries, (kSearchBytes > searched_ ? kSearchBytes - searched_ : 0) / size);
    std::vector<bool> flipped(places, false);
    rewrite_inlines(container, first, {});
    std::size_t best = agreeing(read_back(shadow_));
    // Writes the block with the places in `flipped` changed: 1 when it
    // reads back, 2 when a longer start of it does (the change is kept),
    // else 0.
    std::vector<std::size_t> changed;
    auto attempt = [&]() {
        changed.clear();
        for (std::size_t k = 0; k < places; ++k)
            if (flipped[k]) changed.push_back(k);
        rewrite_changed(container, first, changed);
        searched_ += size;
        --tries;
        const bool bare = !changed.empty() && changed.back() >= first.size();
        const std::string read = read_back(shadow_);
        if (read == expected && (!bare || !delimiter_only_line(shadow_))) return 1;
        if (const std::size_t agree = agreeing(read); agree > best) {
            best = agree;
            return 2;
        }
        return 0;
    };
    bool improved = true;
    while (improved && tries > 0) {
        improved = false;
        // One place at a time, then two (a pair of runs may have to change
        // together).
        for (std::size_t i = 0; i < places && tries > 0 && !improved; ++i) {
            flipped[i] = !flipped[i];
            const int r = attempt();
            if (r == 1) return true;
            if (r == 2)
                improved = true;
            else
                flipped[i] = !flipped[i];
        }
        for (std::size_t i = 0; i < places && tries > 0 && !improved; ++i)
            for (std::size_t j = i + 1; j < places && tries > 0 && !improved; ++j) {
                flipped[i] = !flipped[i];
                flipped[j] = !flipped[j];
                const int r = attempt();
                if (r == 1) return true;
                if (r == 2) {
                    improved = true;
                } else {
                    flipped[i] = !flipped[i];
                    flipped[j] = !flipped[j];
                }
            }
    }
    return false;
}

void MarkRenderer::emphasis(Node& node, bool entering) {
    write_delimiter(node, entering, entering ? emphasis_char(node) : '*');
}

// Strong emphasis that opens or closes together with the strong emphasis
// around it would make one run of four with it ("****"), which reads back
// differently: it takes the other character where it can. Three or more
// levels that open or close together read back only from one run of one
// character ("******"), which they keep.
void MarkRenderer::strong(Node& node, bool entering) {
    auto edge_of_strong = [](const Node* n) {
        const Node* p = n->parent();
        return p && p->type == T::Strong && (p->first_child() == n || p->last_child() == n);
    };
    auto strong_edge_child = [](const Node* n) {
        return (n->first_child() && n->first_child()->type == T::Strong) ||
               (n->last_child() && n->last_child()->type == T::Strong);
    };
    char preferred = '*';
    const Node* parent = node.parent();
    if (entering && edge_of_strong(&node) && !edge_of_strong(parent) && !strong_edge_child(&node)) {
        auto it = emphasis_chars_.find(parent);
        const char outer = it == emphasis_chars_.end() ? '*' : it->second;
        preferred = outer == '_' || !underscore_fits_outside(node) ? '*' : '_';
    }
    write_delimiter(node, entering, preferred);
}

void MarkRenderer::strikethrough(Node& node, bool entering) {
    char width;  // '1' or '2' tildes
    if (entering) {
        // Inside another strikethrough a second "~~" would close the outer
        // one: the inner one takes a single tilde.
        bool nested = false;
        for (const Node* p = node.parent(); p && !is_inline_parent(p) && !nested; p = p->parent())
            nested = p->type == T::Strikethrough;
        width = nested ? '1' : '2';
        if (!forced_.empty()) {
            if (auto it = forced_.find(&node); it != forced_.end()) width = it->second;
        }
        tilde_widths_[&node] = width;
        if (checking_) {
            delimited_.push_back(&node);
            chosen_.push_back(width);
        }
    } else {
        auto it = tilde_widths_.find(&node);
        width = it == tilde_widths_.end() ? '2' : it->second;
        if (it != tilde_widths_.end()) tilde_widths_.erase(it);
    }
    if (checking_) runs_.push_back({shadow_.size(), entering});
    inline_out(width == '1' ? "~" : "~~");
}

void MarkRenderer::footnote(Node& node, bool entering) {
    if (entering) inline_out("[^" + std::string(node.get_string("title").value_or("")) + "]");
}

void MarkRenderer::html_inline(Node& node, bool entering) {
    if (!entering) return;
    // Indented, the line stays a continuation of the paragraph.
    // (So is raw HTML that opens a paragraph, on the line after the
    // definition that paragraph() writes for it.)
    const bool opens_paragraph = !node.prev() && node.parent() &&
                                 (node.parent()->type == T::Paragraph ||
                                  (node.parent()->type == T::Heading && !setext_.empty() && setext_.back()));
    if (!in_table_cell() && (is_break(node.prev()) || opens_paragraph) && interrupting_html().match_at(node.text)) {
        out("    ");
        ++line_indents_;
    }
    // A tag may span lines; white space at the end of its lines is part of it.
    if (!in_table_cell()) mark_verbatim(line_, count_newlines(node.text));
    const std::string_view literal = node.text;
    std::size_t from = 0;  // written up to here
    for (std::size_t nl = literal.find('\n'); nl != std::string_view::npos; nl = literal.find('\n', nl + 1)) {
        // The reader drops the white space that opens each further line of
        // a paragraph: indented, a line of the tag that would open a block
        // (a quote, heading, list item, break, fence, table row, HTML block)
        // stays part of it.
        if (nl + 1 < literal.size() && may_open_block(literal.substr(nl + 1))) {
            inline_out(literal.substr(from, nl + 1 - from));
            // (Block indentation, which the inline reading back never sees.)
            out("    ");
            ++line_indents_;
            from = nl + 1;
        }
    }
    inline_out(literal.substr(from));
}

void MarkRenderer::image(Node& node, bool entering) {
    if (entering) {
        inline_out("![");
    } else {
        scratch_.assign("]");
        append_link_tail(scratch_, node.get_string("destination").value_or(""), node.get_string("title").value_or(""));
        inline_out(scratch_);
    }
}

void MarkRenderer::link(Node& node, bool entering) {
    if (!entering) {
        const OpenLink open = open_links_.back();
        open_links_.pop_back();
        // A link written as <address> holds its text already.
        if (autolink_ == &node) {
            autolink_ = nullptr;
            return;
        }
        scratch_.assign("]");
        append_link_tail(scratch_, open.destination, open.title);
        inline_out(scratch_);
        return;
    }
    const auto destination = node.get_string("destination");
    if (!destination) throw std::runtime_error("link without a destination");
    const std::string_view title = node.get_string("title").value_or("");
    open_links_.push_back({*destination, title});
    const Node* only = node.first_child();
    const bool auto_form = only && only == node.last_child() && only->type == T::Text && title.empty() &&
                           autolink_form(only->text, *destination);
    if (auto_form) {
        scratch_.assign("<");
        scratch_ += only->text;
        scratch_ += '>';
        inline_out(scratch_);
        autolink_ = &node;
    } else {
        inline_out("[");
    }
}

namespace {

// A line between two breaks that holds nothing (the reader left an empty
// text there) would end the paragraph; a reference that reads back as
// nothing keeps it.
bool empty_line_before(const Node& brk) {
    const Node* p = brk.prev();
    while (p && p->type == T::Text && p->text.empty()) p = p->prev();
    // (Also at the very start of a block: its first line would be empty.)
    return p ? is_break(p) : is_inline_parent(brk.parent());
}

}  // namespace

namespace {

// A hard break read from two spaces after a link or image left the empty
// text of those spaces before it. In an image's text (its alternative text)
// that empty text counts where the link ends in a break: the hard break
// after it starts a new line, where it would otherwise join that one.
bool after_empty_text_in_image(const Node& brk) {
    const Node* p = brk.prev();
    if (!p || p->type != T::Text || !p->text.empty() || !p->prev() || p->prev()->type == T::Text) return false;
    const Node* last = p->prev();
    while (Node::is_container(last->type) && last->last_child()) last = last->last_child();
    if (!is_break(last)) return false;
    for (const Node* a = brk.parent(); a && !is_inline_parent(a); a = a->parent())
        if (a->type == T::Image) return true;
    return false;
}

}  // namespace

void MarkRenderer::line_break(Node& node, bool entering) {
    if (!entering) return;
    if (!setext_.empty() && !setext_.back()) {
        inline_out(" ");
    } else if (after_empty_text_in_image(node) && !in_table_cell()) {
        // The same two spaces, kept through the tidying of line ends.
        mark_verbatim(line_, 1);
        inline_out("  \n");
    } else {
        inline_out("\\\n");  // a line of a lone backslash is no blank line
    }
}

void MarkRenderer::soft_break(Node& node, bool entering) {
    if (!entering) return;
    if (!setext_.empty() && !setext_.back())
        inline_out(" ");
    else
        inline_out(empty_line_before(node) ? "&#32;\n" : "\n");
}

void MarkRenderer::text(Node& node, bool entering) {
    if (!entering) return;
    switch (node.type) {
        case T::Document:
            return;
        case T::CustomBlock:
        case T::CustomInLine:
            inline_out(node.text);
            return;
        default:
            break;
    }
    if (autolink_ && node.parent() == autolink_) return;
    const Node* parent = node.parent();
    const Node* prev = node.prev();
    // A run of Text siblings is written as one text: what needs escaping
    // (a "1." at a line start, an "&" before "amp;") may span nodes.
    if (prev && prev->type == T::Text) return;
    const Node* last = &node;
    std::string joined;
    std::string_view literal = node.text;
    if (last->next() && last->next()->type == T::Text) {
        joined = node.text.str();
        while (last->next() && last->next()->type == T::Text) {
            last = last->next();
            joined += last->text;
        }
        literal = joined;
    }
    const Node* next = last->next();
    TextContext ctx;
    ctx.line_start = (!prev && is_inline_parent(parent)) || is_break(prev);
    ctx.in_paragraph = in_paragraph_;
    // (The text of a heading on its "#" line opens no block.)
    ctx.after_hashes = !prev && parent && parent->type == T::Heading && !setext_.empty() && !setext_.back();
    ctx.before_soft_break = next && next->type == T::SoftBreak;
    ctx.line_end = (!next && is_inline_parent(parent)) || ctx.before_soft_break;
    ctx.in_heading = !next && parent && parent->type == T::Heading;
    ctx.before_link = next && (next->type == T::Link || next->type == T::Footnote);
    ctx.after_footnote = prev && prev->type == T::Footnote;
    ctx.opens_link = !prev && parent && (parent->type == T::Link || parent->type == T::Image);
    ctx.in_cell = in_table_cell();
    ctx.star_run_follows = next && !literal.empty() && literal.back() == '*' && star_joins_run(*next);
    // White space right inside the runs of emphasis, strong or
    // strikethrough would keep them from opening or closing: only the
    // reference that the input wrote for it reads back the same.
    auto struck = [](const Node* n) {
        return n && (n->type == T::Emphasis || n->type == T::Strong || n->type == T::Strikethrough);
    };
    const std::size_t back = literal.empty() ? 0 : Util::Utf8::char_start(literal, literal.size() - 1);
    const bool outside_first = struck(prev), outside_last = struck(next);
    if (!literal.empty() && !prev && struck(parent) && space_at(literal, 0)) ctx.first_as_reference = true;
    if (!literal.empty() && !next && struck(parent) && space_at(literal, back)) ctx.last_as_reference = true;
    if (checking_ && !literal.empty()) {
        // Where a bare "*" or "_" would join the run of an emphasis beside it
        // (never a "*" that would open a line as a bullet).
        auto delimited = [](const Node* n) { return n && (n->type == T::Emphasis || n->type == T::Strong); };
        const bool lone_star = literal.front() == '*' && (literal.size() == 1 || literal[1] != '*');
        const bool bullet =
            ctx.line_start && lone_star && (literal.size() == 1 ? !next : literal[1] == ' ' || literal[1] == '\t');
        unsigned char sites = 0;
        if ((literal.front() == '*' || literal.front() == '_') && !bullet &&
            (delimited(prev) || (!prev && delimited(parent))))
            sites |= 1;
        if ((literal.back() == '*' || literal.back() == '_') && (delimited(next) || (!next && delimited(parent))))
            sites |= 2;
        if (sites) raw_sites_.emplace_back(&node, sites);
        // A letter, digit or other non-ASCII character right outside the
        // runs, each end a place of its own. (Inside them such a character
        // reads as well as the reference would.)
        if (outside_first && !space_at(literal, 0) && reference_fits(literal, 0)) raw_sites_.emplace_back(&node, 8);
        if (outside_last && !space_at(literal, back) && reference_fits(literal, back))
            raw_sites_.emplace_back(&node, 16);
        // And where the usual rules wrote a final "*" bare, escaping it.
        if (ctx.star_run_follows) raw_sites_.emplace_back(&node, 4);
        // White space beyond ASCII that opens a line after a break is
        // written as a reference (on a block's first line the reader would
        // strip it), which reads as punctuation beside a delimiter run after
        // it. Bare, where the reader keeps it, it reads as a letter there.
        if (ctx.line_start && is_break(prev)) {
            const auto d = Util::Utf8::decode(literal, 0);
            if (d.valid && Util::is_unicode_space(d.cp) && !space_at(literal, 0) &&
                (d.length == literal.size() ? delimited(next) || (!next && delimited(parent))
                                            : literal[d.length] == '*' || literal[d.length] == '_'))
                raw_sites_.emplace_back(&node, 32);
        }
        if (!raw_.empty()) {
            if (auto it = raw_.find(&node); it != raw_.end()) {
                ctx.raw_first = (it->second & 1) != 0;
                ctx.raw_last = (it->second & 2) != 0;
                if (it->second & 4) ctx.star_run_follows = false;
                ctx.first_as_reference |= (it->second & 8) != 0;
                ctx.last_as_reference |= (it->second & 16) != 0;
                ctx.bare_space_first = (it->second & 32) != 0;
            }
        }
    }
    scratch_.clear();
    append_escaped(scratch_, literal, ctx);
    inline_out(scratch_);
}

}  // namespace Sorrel
