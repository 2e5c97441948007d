/*
 * Decodes character references and backslash escapes, normalizes link reference labels and
 * destinations, screens a few raw HTML tag names and formats timing lines. A destination goes
 * through normalize_destination to unescape, which runs decode_entities (entity_reference_at finds
 * each reference and decode_entity turns it into text), then remove_escapes. The result goes to
 * normalize_uri, which copies the leading run that plain_uri_prefix measures and percent-encodes
 * the rest using kUriKeep. destination_is_normal is a quick test over the raw text, with an SSE2
 * path and a scalar fallback. The only state shared between calls is the function-local regexes,
 * which are built on first use.
 */
#include <sorrel/utils.hpp>

#include <util/byte_scan.hpp>
#include <sorrel/entities.hpp>
#include <util/regex.hpp>
#include <util/strings.hpp>
#include <util/uri.hpp>
#include <util/utf8.hpp>

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <array>
#include <charconv>
#include <cstdio>

namespace Sorrel::Utils {
namespace {

// Setting bit 0x20 folds 'A'..'Z' onto 'a'..'z', so one range test covers both cases.
bool is_ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool is_hex(char c) { return Util::hex_digit_value(c) >= 0; }

// The bytes that stand for themselves in an address; runs of them are
// copied whole.
constexpr Util::PercentKeep kUriKeep = [] {
    // The four unreserved punctuation marks come first, and URI_SAFE_CHARACTERS is copied in after
    // them.
    std::array<char, 4 + URI_SAFE_CHARACTERS.size()> keep{'-', '.', '_', '~'};
    for (std::size_t i = 0; i < URI_SAFE_CHARACTERS.size(); ++i) keep[4 + i] = URI_SAFE_CHARACTERS[i];
    return Util::PercentKeep(std::string_view(keep.data(), keep.size()));
}();

// How many bytes at the start of `uri` stand for themselves. Sixteen bytes
// are tested at once: the bytes that do not are controls, space, bytes
// above ASCII and a dozen punctuation characters.
std::size_t plain_uri_prefix(std::string_view uri) {
    using Bytes = Util::ByteScan::Bytes;
    using Words = Util::ByteScan::Words;
    const char* data = uri.data();
    const std::size_t n = uri.size();
    std::size_t i = 0;
    // Whole blocks only: a block with any flagged byte, and every byte after the last whole block,
    // are left to the byte-by-byte kUriKeep loop below, which decides where the run actually ends.
    for (; i + 16 <= n; i += 16) {
        Bytes b;
        std::memcpy(&b, data + i, 16);
        auto hit = (b <= 0x20) | (b >= 0x7F) | (b == '"') | (b == '%') | (b == '<') | (b == '>') | (b == '[') |
                   (b == '\\') | (b == ']') | (b == '^') | (b == '`') | (b == '{') | (b == '|') | (b == '}');
        Words w;
        std::memcpy(&w, &hit, sizeof w);
        if (w[0] | w[1]) break;
    }
    while (i < n && kUriKeep(static_cast<unsigned char>(data[i]))) ++i;
    return i;
}

// Windows-1252 meanings of the C1 range that numeric references map to.
char32_t replace_codepoint(std::uint32_t v) {
    // Zero becomes U+FFFD, and any value not listed is returned unchanged.
    switch (v) {
        case 0x00:
            return 0xFFFD;
        case 0x80:
            return 0x20AC;
        case 0x82:
            return 0x201A;
        case 0x83:
            return 0x0192;
        case 0x84:
            return 0x201E;
        case 0x85:
            return 0x2026;
        case 0x86:
            return 0x2020;
        case 0x87:
            return 0x2021;
        case 0x88:
            return 0x02C6;
        case 0x89:
            return 0x2030;
        case 0x8A:
            return 0x0160;
        case 0x8B:
            return 0x2039;
        case 0x8C:
            return 0x0152;
        case 0x8E:
            return 0x017D;
        case 0x91:
            return 0x2018;
        case 0x92:
            return 0x2019;
        case 0x93:
            return 0x201C;
        case 0x94:
            return 0x201D;
        case 0x95:
            return 0x2022;
        case 0x96:
            return 0x2013;
        case 0x97:
            return 0x2014;
        case 0x98:
            return 0x02DC;
        case 0x99:
            return 0x2122;
        case 0x9A:
            return 0x0161;
        case 0x9B:
            return 0x203A;
        case 0x9C:
            return 0x0153;
        case 0x9E:
            return 0x017E;
        case 0x9F:
            return 0x0178;
        default:
            return static_cast<char32_t>(v);
    }
}

// Length of a character reference starting with the "&" at `i`, or 0.
// Named: 2 to 32 ASCII letters and digits and ";"; numeric: "#", decimal or
// "x" and hex digits, with an optional ";".
std::size_t entity_reference_at(std::string_view s, std::size_t i) {
    std::size_t n = s.size();
    std::size_t j = i + 1;
    // Numeric form: "&#x41;" at i = 0 gives j = 3 after the "x", the digits end at j = 5, the ";"
    // moves j to 6, and the length is 6. "&#x;" returns 0, because "x" is taken only when a hex
    // digit follows it.
    if (j < n && s[j] == '#') {
        ++j;
        if (j < n && (s[j] == 'x' || s[j] == 'X') && j + 1 < n && is_hex(s[j + 1])) {
            ++j;
            while (j < n && is_hex(s[j])) ++j;
        } else if (j < n && s[j] >= '0' && s[j] <= '9') {
            while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
        } else {
            return 0;
        }
        if (j < n && s[j] == ';') ++j;
        return j - i;
    }
    std::size_t k = j;
    while (k < n && k - j < 33 && is_ascii_alnum(s[k])) ++k;
    std::size_t len = k - j;
    // "&amp;": j = 1, k = 4, len = 3 and s[4] is ";", so the length is 5.
    if (len >= 2 && len <= 32 && k < n && s[k] == ';') return k + 1 - i;
    return 0;
}

}  // namespace

// `body` is the reference without its "&" and ";". A reference that cannot be decoded comes back
// as "&body;", with a ";" added even if the source had none.
std::string decode_entity(std::string_view body) {
    if (body.empty()) return "&;";
    if (body[0] == '#') {
        if (body.size() == 1) return "&#;";
        std::string_view digits;
        int base = 10;
        if (body[1] == 'x' || body[1] == 'X') {
            if (body.size() == 2) return "&" + std::string(body) + ";";
            digits = body.substr(2);
            base = 16;
        } else {
            digits = body.substr(1);
        }
        std::uint64_t v = 0;
        bool too_big = false;
        bool ok = !digits.empty();
        for (unsigned char c : digits) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && is_hex(c))
                d = Util::hex_digit_value(static_cast<char>(c));
            else {
                ok = false;
                break;
            }
            // Once the value passes 0x10FFFF it stops growing, so a long run of digits cannot
            // overflow; the remaining digits are still checked. For example, "#x110000" becomes
            // U+FFFD and "#65" becomes "A".
            if (!too_big) {
                v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
                if (v > 0x10FFFF) too_big = true;
            }
        }
        if (!ok) return "&" + std::string(body) + ";";
        std::string out;
        if (too_big || (v >= 0xD800 && v <= 0xDFFF))
            Util::Utf8::append(out, 0xFFFD);
        else
            Util::Utf8::append(out, replace_codepoint(static_cast<std::uint32_t>(v)));
        return out;
    }
    if (auto text = lookup_entity(body)) return std::string(*text);
    return "&" + std::string(body) + ";";
}

std::string decode_entities(std::string_view s) {
    std::string out;
    std::size_t copied = 0;
    std::size_t i = s.find('&');
    // Without any "&" the text is returned as a single copy.
    if (i == std::string_view::npos) return std::string(s);
    while (i != std::string_view::npos) {
        // An "&" that does not start a reference stays in place and is copied later along with the
        // surrounding text.
        std::size_t len = entity_reference_at(s, i);
        if (len == 0) {
            i = s.find('&', i + 1);
            continue;
        }
        out.append(s.substr(copied, i - copied));
        std::string_view body = s.substr(i + 1, len - 1);
        // Numeric references may end without ";", so the ";" is removed only when it is present.
        if (!body.empty() && body.back() == ';') body.remove_suffix(1);
        out += decode_entity(body);
        copied = i + len;
        i = s.find('&', copied);
    }
    out.append(s.substr(copied));
    return out;
}

namespace {
std::string remove_escapes(std::string s) {
    std::size_t i = s.find('\\');
    if (i == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    out.append(s, 0, i);
    for (; i < s.size(); ++i) {
        // Only a backslash before ASCII punctuation is dropped; any other backslash, including one
        // at the end, is kept as written.
        if (s[i] == '\\' && i + 1 < s.size() && is_ascii_punct(static_cast<unsigned char>(s[i + 1]))) {
            out += s[i + 1];
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}
}  // namespace

// References are decoded before escapes are removed: "&amp;\*" becomes "&*".
std::string unescape(std::string_view s) { return remove_escapes(decode_entities(s)); }

std::optional<std::string_view> ascii_label_core(std::string_view label) {
    // The first and last bytes are dropped, and a label shorter than two bytes becomes empty.
    // Non-ASCII returns nullopt, which sends the caller to the UTF-8 path.
    label = label.size() >= 2 ? label.substr(1, label.size() - 2) : std::string_view();
    if (!std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    return Util::trim_ascii(label);
}

std::string normalize_reference_label(std::string_view label) {
    // Most labels are ASCII: their ends and letters are dealt with without
    // decoding.
    if (const std::optional<std::string_view> core = ascii_label_core(label)) {
        std::string lower = Util::to_lower_ascii(*core);
        // A line feed in a label compares equal to a space.
        std::replace(lower.begin(), lower.end(), '\n', ' ');
        return lower;
    }
    label = label.size() >= 2 ? label.substr(1, label.size() - 2) : std::string_view();
    std::string lower = Util::Utf8::to_lower(Util::strip(label));
    std::replace(lower.begin(), lower.end(), '\n', ' ');
    return lower;
}

std::string normalize_uri(std::string_view uri) {
    std::string decoded;
    // Both cheap searches must succeed before the regex runs; only an address that is one named
    // reference as a whole is decoded.
    if (uri.find('&') != std::string_view::npos && uri.find(';') != std::string_view::npos) {
        static const Util::Regex entity_only(R"(^&(\w+);$)");
        if (entity_only.contains(uri)) {
            decoded = decode_entities(uri);
            uri = decoded;
        }
    }
    // Most addresses need no change at all: one copy.
    const std::size_t plain = plain_uri_prefix(uri);
    if (plain == uri.size()) return std::string(uri);
    std::string out;
    out.reserve(uri.size());
    out.append(uri.substr(0, plain));
    Util::append_percent_encoded(out, uri.substr(plain), kUriKeep, {.keep_escapes = true});
    return out;
}

// find_either returns the size when neither byte is found.
std::string normalize_destination(std::string_view raw) {
    // Unescaping leaves a text without "&" or a backslash as it is.
    if (Util::ByteScan::find_either(raw, '&', '\\') < raw.size()) return normalize_uri(unescape(raw));
    return normalize_uri(raw);
}

#if defined(__SSE2__)
// Bit k set where byte k of the sixteen at `p` keeps a destination from
// standing as it is written: a byte that is not one of its own (see
// plain_uri_prefix), or the "&" and "\\" that unescaping reads.
unsigned unusual_destination_bytes(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // (Unsigned: v - lo is at most hi - lo.)
    auto within = [&](unsigned char lo, unsigned char hi) {
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
        return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
    };
    // The "<"/">" test: 0x3C | 2 and 0x3E | 2 are both '>', while the neighbouring 0x3D and 0x3F
    // do not become '>'.
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(within(0x00, 0x20), within(0x7F, 0xFF)), _mm_or_si128(within('[', '^'), is('`'))),
        _mm_or_si128(_mm_or_si128(within('{', '}'), is('"')),
                     // "%" and "&"; "<" and ">" are one bit apart.
                     _mm_or_si128(within('%', '&'), _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>')))));
    // One bit per byte, taken from each byte's top bit.
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

bool destination_is_normal(std::string_view raw) {
#if defined(__SSE2__)
    // Sixteen bytes at a time, the last block overlapping the one before it;
    // a shorter destination is tested as one block padded with a letter.
    const char* data = raw.data();
    const std::size_t n = raw.size();
    // With n = 20, the loop tests bytes 0..15 and stops at i = 16. The final test covers bytes
    // 4..19, so bytes 4..15 are tested twice, which is harmless.
    if (n >= 16) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16)
            if (unusual_destination_bytes(data + i)) return false;
        return i == n || unusual_destination_bytes(data + n - 16) == 0;
    }
    char block[16];
    // The padding letter is never flagged, so only the real bytes can fail the test. An empty
    // destination passes.
    std::memset(block, 'a', sizeof block);
    if (n > 0) std::memcpy(block, data, n);
    return unusual_destination_bytes(block) == 0;
#else
    return Util::ByteScan::find_either(raw, '&', '\\') == raw.size() && plain_uri_prefix(raw) == raw.size();
#endif
}

std::string tag_filter(std::string_view html) {
    if (html.find('<') == std::string_view::npos) return std::string(html);
    static const Util::Regex pattern(R"(</?\s*(title|textarea|style|xmp|iframe|noembed|noframes|script|plaintext)\b)",
                                     Util::kCaseless);
    std::string out;
    std::size_t copied = 0;
    // Only the "<" of each matched title, textarea, style and similar opening or closing tag is
    // replaced: "</style>" becomes "&lt;/style>". The match is caseless, and \b rejects longer
    // names such as "<scripts".
    for (const Util::Match& m : pattern.find_all(html)) {
        out.append(html.substr(copied, m.start() - copied));
        out += "&lt;";
        copied = m.start() + 1;
    }
    out.append(html.substr(copied));
    return out;
}

std::string timing_message(std::string_view label, double milliseconds) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, milliseconds);
    std::string num(buf, res.ptr);
    // to_chars writes the shortest form, so 12.0 comes out as "12" and gets ".0" added, giving
    // "12.0ms". Exponent forms, "inf" and "nan" already contain one of the listed letters and are
    // left as they are.
    if (num.find_first_of(".eEn") == std::string::npos) num += ".0";
    std::string out(label);
    out += ": ";
    out += num;
    out += "ms";
    return out;
}

void print_timing(std::string_view label, double milliseconds) {
    std::string line = timing_message(label, milliseconds);
    line += '\n';
    // The label, value and line feed are written in a single fwrite.
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace Sorrel::Utils
