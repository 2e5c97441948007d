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

#include "ombrel/mark_shared.hpp"

// The writer's escaping: text, code spans, link destinations and titles,
// written so that they read back as the same characters.

namespace Sorrel {

using namespace mark_detail;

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
    // The text in angle brackets must read back as an autolink, whole; "&"
    // (and in an address "\\" and DEL) would be read as the start of an
    // entity or an escape, or be written escaped.
    auto whole_autolink = [&](std::size_t (*scan)(std::string_view)) {
        const std::string bracketed = "<" + std::string(text) + ">";
        return scan(bracketed) == bracketed.size();
    };
    if (destination.size() == mailto.size() + text.size() && destination.substr(0, mailto.size()) == mailto &&
        destination.substr(mailto.size()) == text)
        return text.find('&') == std::string_view::npos && whole_autolink(Sorrel::Parser::email_autolink);
    // The reader stores an autolink's address percent-encoded ("`" as
    // "%60"): the text still reads back as that address. (Inside the text
    // of another link only this form keeps it from being a nested link.)
    if (!has_scheme(text)) return false;
    if (text != destination && Sorrel::Utils::normalize_uri(text) != destination) return false;
    return text.find_first_of(std::string_view("\\&\x7f", 3)) == std::string_view::npos &&
           whole_autolink(Sorrel::Parser::uri_autolink);
}

}  // namespace Sorrel
