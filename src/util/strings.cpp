/*
 * Trims whitespace from UTF-8 text, splits, joins and rewrites strings, compares and converts
 * ASCII case, escapes HTML and parses integers. The trimming and splitting functions return views
 * into their argument, so the caller's text must outlive the result. Wide trimming takes ASCII
 * bytes as they stand and hands a byte of 0x80 or above to the Utf8 decoder.
 */
#include "util/strings.hpp"

#include <charconv>

#include "util/utf8.hpp"

namespace Util {

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {
// An ASCII byte is its own character: white space is tab to carriage return
// and the space.
bool ascii_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }
}  // namespace

std::string_view lstrip(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (!ascii_space(b)) break;
            ++i;
            continue;
        }
        // A malformed sequence stops the trim, so invalid bytes are kept rather than skipped.
        Utf8::Decoded d = Utf8::decode(s, i);
        if (!d.valid || !is_unicode_space(d.cp)) break;
        i += d.length;
    }
    return s.substr(i);
}

std::string_view rstrip(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const auto b = static_cast<unsigned char>(s[end - 1]);
        if (b < 0x80) {
            if (!ascii_space(b)) break;
            --end;
            continue;
        }
        std::size_t start = Utf8::char_start(s, end - 1);
        Utf8::Decoded d = Utf8::decode(s, start);
        // The length check catches a stray continuation byte: if the sequence that starts at
        // `start` does not end exactly at `end`, trimming stops there.
        if (!d.valid || start + d.length != end || !is_unicode_space(d.cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view ws = " \t\n\v\f\r";
    std::size_t a = s.find_first_not_of(ws);
    // Empty or all-whitespace input yields an empty view, so npos never reaches the substr
    // arithmetic below.
    if (a == std::string_view::npos) return {};
    std::size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

// Every separator ends a field, so "a,,b" gives "a", "", "b", a trailing comma gives a last empty
// field, and empty input gives one empty field.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || s[i] == '\r') {
            out.push_back(s.substr(start, i - start));
            // CR LF counts as one break: the LF is skipped so it does not end a second, empty
            // line.
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // A final break adds no empty line after it: "a\nb\n" gives "a", "b", and empty input gives no
    // lines at all.
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern would match at every position without advancing start, so the text is
    // returned unchanged instead.
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t start = 0;
    while (true) {
        std::size_t p = s.find(from, start);
        if (p == std::string_view::npos) break;
        out.append(s.substr(start, p - start));
        out.append(to);
        // Matches are taken left to right without overlap: replacing "aa" in "aaa" changes only
        // the first two bytes.
        start = p + from.size();
    }
    out.append(s.substr(start));
    return out;
}

// Only A to Z change, by the ASCII distance of 32 between cases; any other byte, including each
// byte of a multi-byte UTF-8 character, is copied as it is.
std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string to_upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool starts_with_icase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

std::string html_escape(std::string_view s, bool quote_single) {
    std::string out;
    // One extra byte per eight is a guess at the room escapes take; the string still grows past it
    // when needed.
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                if (quote_single) {
                    out += "&#39;";
                    break;
                }
                [[fallthrough]];
            default:
                out += c;
        }
    }
    return out;
}

bool parse_int(std::string_view s, long long& out) {
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    // A leading plus is skipped because std::from_chars rejects it; "+-5" is refused here because
    // from_chars would otherwise accept the minus.
    if (*b == '+') {
        ++b;
        if (b != e && *b == '-') return false;
    }
    auto [p, ec] = std::from_chars(b, e, out);
    // Fails on overflow, on trailing bytes and on a lone "+", which leaves b at e. On "12x" out
    // already holds 12 although false is returned.
    return ec == std::errc() && p == e && b != e;
}

}  // namespace Util
