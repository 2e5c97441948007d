#include "quadra/styled.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace Quadra::Styled {

namespace {

constexpr char kEsc = '\x1b';

// Calls on_escape(begin, length) for every escape sequence and
// on_char(begin, length, code point) for every other character.
template <typename OnEscape, typename OnChar>
void scan(std::string_view s, OnEscape&& on_escape, OnChar&& on_char) {
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == kEsc) {
            std::size_t n = escape_length(s, i);
            on_escape(i, n);
            i += n;
            continue;
        }
        auto d = Util::Utf8::decode(s, i);
        on_char(i, d.length, d.cp);
        i += d.length;
    }
}

// Bits of the SGR attributes the state tracks.
struct Attribute {
    int on;   // SGR code that sets it
    int off;  // SGR code that clears it
};
constexpr Attribute kAttributes[] = {
    {1, 22}, {2, 22}, {3, 23}, {4, 24}, {5, 25}, {6, 25}, {7, 27}, {8, 28}, {9, 29}, {21, 24}, {53, 55},
};
constexpr int kAttributeCount = sizeof(kAttributes) / sizeof(kAttributes[0]);

// What each SGR code below 110 does to the attribute bits: the bit it sets
// (-1: none) and the bits it clears; codes from 110 up do neither.
struct AttributeCode {
    int on_bit = -1;
    unsigned off_bits = 0;
};
constexpr auto kAttributeCodes = [] {
    std::array<AttributeCode, 110> t;
    t.fill(AttributeCode{});
    for (int b = kAttributeCount - 1; b >= 0; --b) t[static_cast<std::size_t>(kAttributes[b].on)].on_bit = b;
    for (int b = 0; b < kAttributeCount; ++b) t[static_cast<std::size_t>(kAttributes[b].off)].off_bits |= 1u << b;
    return t;
}();

// The decimal texts of the small SGR codes (0 to 109), laid out at compile
// time: three bytes each, the unused ones after a shorter number ignored.
constexpr auto kNumberTexts = [] {
    std::array<char, 3 * 110> t{};
    for (int i = 0; i < 110; ++i) {
        char* at = t.data() + 3 * i;
        if (i >= 100) *at++ = '1';
        if (i >= 10) *at++ = static_cast<char>('0' + i / 10 % 10);
        *at = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// The decimal text of a small SGR code (0 to 109), without building one.
std::string_view number_text(int code) {
    if (code < 0 || code >= 110) throw std::out_of_range("Quadra::Styled: SGR code out of range");
    const std::size_t length = code >= 100 ? 3 : code >= 10 ? 2 : 1;
    return std::string_view(kNumberTexts.data() + 3 * static_cast<std::size_t>(code), length);
}

int leading_number(std::string_view p) {
    int v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > 100000) break;
    }
    return v;
}

}  // namespace

std::size_t escape_length(std::string_view s, std::size_t pos) {
    if (pos + 1 >= s.size()) return 1;
    char kind = s[pos + 1];
    if (kind == '[') {
        // Styled cells are mostly colour sequences: the parameter bytes are
        // passed over through pointers, one comparison each.
        const char* const end = s.data() + s.size();
        const char* p = s.data() + pos + 2;
#if defined(__SSE2__)
        // Sixteen parameter bytes (0x30 to 0x3F) at a time where the text
        // goes on that far.
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i parameter =
                _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_set1_epi8(0x30));
            const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(parameter)) & 0xFFFFu;
            if (other) {
                p += __builtin_ctz(other);
                break;
            }
            p += 16;
        }
#endif
        while (p < end && static_cast<unsigned char>(*p - 0x30) <= 0x0F) ++p;
        while (p < end && static_cast<unsigned char>(*p - 0x20) <= 0x0F) ++p;
        if (p < end && static_cast<unsigned char>(*p - 0x40) <= 0x3E)
            return static_cast<std::size_t>(p - s.data()) + 1 - pos;
        return 1;
    }
    if (kind == ']') {
        for (std::size_t i = pos + 2; i < s.size(); ++i) {
            if (s[i] == '\x07') return i + 1 - pos;
            if (s[i] == kEsc) {
                if (i + 1 < s.size() && s[i + 1] == '\\') return i + 2 - pos;
                return 1;
            }
        }
        return 1;
    }
    return 1;
}

bool has_escape(std::string_view s) { return s.find(kEsc) != std::string_view::npos; }

namespace {

// The end of the run of printable ASCII (0x20 to 0x7E) that starts at `i`.
std::size_t printable_run_end(std::string_view s, std::size_t i) {
    const char* const end = s.data() + s.size();
    const char* p = s.data() + i;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the text goes on that far: the lines
    // of a table and of a paragraph are mostly such runs.
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i printable =
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(printable)) & 0xFFFFu;
        if (other) return static_cast<std::size_t>(p - s.data()) + static_cast<std::size_t>(__builtin_ctz(other));
        p += 16;
    }
#endif
    while (p < end && static_cast<unsigned char>(*p - 0x20) < 0x5F) ++p;
    return static_cast<std::size_t>(p - s.data());
}

// Whether the three bytes at `i` are a box-drawing character (U+2500 to
// U+257F: E2 94 80 to E2 95 BF), one cell that joins nothing and that
// nothing joins, the bars and rules of every table line.
bool box_drawing_at(std::string_view s, std::size_t i) {
    if (i + 2 >= s.size() || s[i] != '\xE2') return false;
    const auto second = static_cast<unsigned char>(s[i + 1]), third = static_cast<unsigned char>(s[i + 2]);
    return (second == 0x94 || second == 0x95) && (third & 0xC0) == 0x80;
}

}  // namespace

std::size_t width(std::string_view s, Util::Utf8::CellCounter cells) {
    // Escape sequences take no room; printable ASCII and box drawing are one
    // cell a character, told without decoding (as the counter would count
    // them); every other character goes through the counter.
    std::size_t w = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b - 0x20u < 0x5Fu) {
            const std::size_t run = printable_run_end(s, i + 1);
            w += run - i;
            cells.plain(1);
            i = run;
        } else if (b == static_cast<unsigned char>(kEsc)) {
            i += escape_length(s, i);
        } else if (box_drawing_at(s, i)) {
            // A rule is a run of them.
            do {
                ++w;
                i += 3;
            } while (box_drawing_at(s, i));
            cells.plain(1);
        } else {
            const auto d = Util::Utf8::decode(s, i);
            w += static_cast<std::size_t>(cells.next(d.cp));
            i += d.length;
        }
    }
    return w;
}

Util::Utf8::CellCounter cell_line_counter() {
    Util::Utf8::CellCounter cells;
    cells.plain(1);
    return cells;
}

std::size_t cell_line_width(std::string_view s) { return width(s, cell_line_counter()); }

std::string strip_escapes(std::string_view s) {
    if (!has_escape(s)) return std::string(s);
    std::string out;
    scan(
        s, [](std::size_t, std::size_t) {},
        [&](std::size_t b, std::size_t n, char32_t) { out.append(s.substr(b, n)); });
    return out;
}

std::string repeat(std::string_view s, std::int64_t n) {
    std::string out;
    if (n <= 0) return out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    append_repeat(out, s, n);
    return out;
}

void append_repeat_text(std::string& out, std::string_view s, std::int64_t n) {
    if (n <= 0 || s.empty()) return;
    if (s.size() == 1) {
        out.append(static_cast<std::size_t>(n), s[0]);
        return;
    }
    // A rule of box-drawing characters is three bytes a cell: the first
    // copy is written, and the rest copied from what was appended in blocks
    // that double, not a copy at a time.
    const std::size_t start = out.size(), total = s.size() * static_cast<std::size_t>(n);
    out.reserve(start + total);
    out += s;
    while (out.size() - start < total) {
        const std::size_t done = out.size() - start;
        out.append(out.data() + start, std::min(done, total - done));
    }
}

std::string trim_spaces(std::string_view s) {
    if (!has_escape(s)) {
        std::size_t b = s.find_first_not_of(' ');
        if (b == std::string_view::npos) return {};
        std::size_t e = s.find_last_not_of(' ');
        return std::string(s.substr(b, e + 1 - b));
    }
    // Byte range [first, last) of the visible text without outer spaces.
    std::size_t first = std::string_view::npos, last = 0;
    scan(
        s, [](std::size_t, std::size_t) {},
        [&](std::size_t b, std::size_t n, char32_t cp) {
            if (cp == U' ') return;
            if (first == std::string_view::npos) first = b;
            last = b + n;
        });
    std::string out;
    scan(
        s, [&](std::size_t b, std::size_t n) { out.append(s.substr(b, n)); },
        [&](std::size_t b, std::size_t n, char32_t) {
            if (first != std::string_view::npos && b >= first && b < last) out.append(s.substr(b, n));
        });
    return out;
}

bool visible_blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == kEsc) {
            i += escape_length(s, i);
            continue;
        }
        if (c < 0x80) {
            if (c != ' ' && (c < 0x09 || c > 0x0D)) return false;
            ++i;
            continue;
        }
        const auto d = Util::Utf8::decode(s, i);
        if (!d.valid || !Util::is_unicode_space(d.cp)) return false;
        i += d.length;
    }
    return true;
}

void StyleState::feed(std::string_view seq) {
    if (seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm') {
        std::string_view body = seq.substr(2, seq.size() - 3);
        // Private or unusual parameter bytes: not a plain SGR sequence.
        // ("<", "=", ">" and "?" are the bytes 0x3C to 0x3F.)
        for (char c : body)
            if (static_cast<unsigned char>(c - 0x3C) <= 3) return;
        // The parameters one at a time, as ";" separates them (an empty
        // body is one empty parameter): every cell line is balanced, and
        // each of its sequences read.
        std::size_t at = 0;  // where the next parameter starts
        bool done = false;   // the last one was read
        auto next_param = [&] {
            std::size_t end = at;
            while (end < body.size() && body[end] != ';') ++end;
            const std::string_view param = body.substr(at, end - at);
            if (end == body.size())
                done = true;
            else
                at = end + 1;
            return param;
        };
        while (!done) {
            const std::string_view p = next_param();
            int code = leading_number(p);
            if (code == 38 || code == 48 || code == 58) {
                // Written straight into the colour it sets, whose room
                // is kept from one sequence to the next.
                std::string& colour = code == 38 ? fg_ : code == 48 ? bg_ : underline_colour_;
                if (p.find(':') != std::string_view::npos) {
                    colour.assign(p);
                } else {
                    // The mode ("5": a palette index, "2": red, green and
                    // blue) and its values; a colour cut short ends the
                    // sequence's effect there.
                    if (done) return;
                    std::size_t mode_end = at;
                    while (mode_end < body.size() && body[mode_end] != ';') ++mode_end;
                    const int mode = leading_number(body.substr(at, mode_end - at));
                    const std::size_t take = mode == 5 ? 2 : mode == 2 ? 4 : 0;
                    if (take == 0) return;  // malformed
                    std::string_view last;
                    for (std::size_t k = 0; k < take; ++k) {
                        if (done) return;  // malformed
                        last = next_param();
                    }
                    // The parameters follow each other in the sequence.
                    colour.assign(p.data(), static_cast<std::size_t>(last.data() + last.size() - p.data()));
                }
                continue;
            }
            if (code == 0) {
                fg_.clear();
                bg_.clear();
                underline_colour_.clear();
                flags_ = 0;
            } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
                fg_.assign(number_text(code));
            } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
                bg_.assign(number_text(code));
            } else if (code == 39) {
                fg_.clear();
            } else if (code == 49) {
                bg_.clear();
            } else if (code == 59) {
                underline_colour_.clear();
            } else if (code >= 0 && code < static_cast<int>(kAttributeCodes.size())) {
                // One look-up: no code both sets and clears attributes.
                const AttributeCode& a = kAttributeCodes[static_cast<std::size_t>(code)];
                if (a.on_bit >= 0)
                    flags_ |= 1u << a.on_bit;
                else
                    flags_ &= ~a.off_bits;
            }
        }
        return;
    }
    if (seq.size() >= 4 && seq.substr(0, 4) == "\x1b]8;") {
        // ESC ] 8 ; params ; URI terminator
        std::size_t uri = seq.find(';', 4);
        if (uri == std::string_view::npos) return;
        std::size_t term = seq.back() == '\x07' ? seq.size() - 1 : seq.size() - 2;
        if (term <= uri + 1) {
            link_.clear();
        } else {
            link_ = std::string(seq);
        }
    }
}

void StyleState::feed_all(std::string_view text) {
    // The sequences scan() would meet, found by their escape characters: no
    // other character holds one, not even a broken one (its escape ends it).
    for (std::size_t i = text.find(kEsc); i != std::string_view::npos;) {
        const std::size_t n = escape_length(text, i);
        feed(text.substr(i, n));
        i = text.find(kEsc, i + n);
    }
}

bool StyleState::plain() const {
    return fg_.empty() && bg_.empty() && underline_colour_.empty() && flags_ == 0 && link_.empty();
}

std::string StyleState::open() const {
    std::string out = link_;
    // The codes joined with ";" in one sequence, written as they come.
    bool any = false;
    auto code = [&](std::string_view c) {
        out += any ? ";" : "\x1b[";
        out += c;
        any = true;
    };
    if (!fg_.empty()) code(fg_);
    if (!bg_.empty()) code(bg_);
    for (int b = 0; b < kAttributeCount; ++b)
        if (flags_ & (1u << b)) code(number_text(kAttributes[b].on));
    if (!underline_colour_.empty()) code(underline_colour_);
    if (any) out += 'm';
    return out;
}

std::string StyleState::close() const {
    std::string out;
    bool any = false;
    auto code = [&](std::string_view c) {
        out += any ? ";" : "\x1b[";
        out += c;
        any = true;
    };
    if (!fg_.empty()) code("39");
    if (!bg_.empty()) code("49");
    // Attributes that share the code that ends them (bold and faint, the
    // two blinks, the two underlines) end with it once.
    unsigned ended = 0;
    for (int b = 0; b < kAttributeCount; ++b) {
        if (!(flags_ & (1u << b))) continue;
        bool seen = false;
        for (int e = 0; e < b; ++e) seen = seen || ((ended & (1u << e)) && kAttributes[e].off == kAttributes[b].off);
        if (!seen) code(number_text(kAttributes[b].off));
        ended |= 1u << b;
    }
    if (!underline_colour_.empty()) code("59");
    if (any) out += 'm';
    if (!link_.empty()) out += "\x1b]8;;\x1b\\";
    return out;
}

std::string balance(std::string_view piece, StyleState& state) {
    if (!has_escape(piece)) {
        if (piece.empty() || state.plain()) return std::string(piece);
        return state.open() + std::string(piece) + state.close();
    }
    std::size_t first = std::string_view::npos, last = 0;
    scan(
        piece, [](std::size_t, std::size_t) {},
        [&](std::size_t b, std::size_t n, char32_t) {
            if (first == std::string_view::npos) first = b;
            last = b + n;
        });
    if (first == std::string_view::npos) {
        state.feed_all(piece);
        return {};
    }
    state.feed_all(piece.substr(0, first));
    std::string_view middle = piece.substr(first, last - first);
    std::string out = state.open();
    out.append(middle);
    state.feed_all(middle);
    out += state.close();
    state.feed_all(piece.substr(last));
    return out;
}

namespace {

// Whether `s` is made of escape sequences alone, read as scan reads them.
bool escapes_only(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); i += escape_length(s, i))
        if (s[i] != kEsc) return false;
    return true;
}

}  // namespace

std::string balance_trimmed(std::string_view piece, StyleState& state, std::size_t& width) {
    // The first and last visible characters, and the first and last that
    // are not spaces (trim_spaces keeps every escape sequence and the
    // characters between those two). The kept characters are measured on
    // the way: every character from the first kept one on is counted, and
    // the width is the count as it stood after the last kept one.
    constexpr std::size_t none = std::string_view::npos;
    std::size_t first = none, last = 0, kept_first = none, kept_last = 0;
    std::size_t counted = 0, kept_width = 0;
    Util::Utf8::CellCounter cells = cell_line_counter();
    scan(
        piece, [](std::size_t, std::size_t) {},
        [&](std::size_t b, std::size_t n, char32_t cp) {
            if (first == none) first = b;
            last = b + n;
            if (kept_first == none) {
                if (cp == U' ') return;
                kept_first = b;
            }
            counted += static_cast<std::size_t>(cells.next(cp));
            if (cp == U' ') return;
            kept_last = b + n;
            kept_width = counted;
        });
    if (first == none) {
        std::string out = balance(piece, state);
        width = cell_line_width(out);
        return out;
    }
    const std::string_view middle = piece.substr(first, last - first);
    state.feed_all(piece.substr(0, first));
    std::string out = state.open();
    state.feed_all(middle);
    const std::string close = state.close();
    state.feed_all(piece.substr(last));
    // What opens and closes the line must read back as escape sequences
    // alone, or trimming would see their bytes as text: otherwise the steps
    // are taken one by one.
    if (!escapes_only(out) || !escapes_only(close)) {
        std::string trimmed = trim_spaces(out + std::string(middle) + close);
        width = cell_line_width(trimmed);
        return trimmed;
    }
    out.reserve(out.size() + middle.size() + close.size());
    width = kept_width;
    if (kept_first == first && kept_last == last) {
        // No outer space to leave out (a cell's text is mostly stripped of
        // them already): the middle is kept whole.
        out.append(middle);
        out += close;
        return out;
    }
    // Bytes kept next to each other (all of the kept text, and the
    // sequences beside it) are copied in one piece, not a character at a
    // time: middle[run_from, run_to) waits to be copied.
    std::size_t run_from = 0, run_to = 0;
    auto keep = [&](std::size_t b, std::size_t n) {
        if (b != run_to) {
            out.append(middle.data() + run_from, run_to - run_from);
            run_from = b;
        }
        run_to = b + n;
    };
    scan(middle, keep, [&](std::size_t b, std::size_t n, char32_t) {
        if (kept_first == none || first + b < kept_first || first + b >= kept_last) return;
        keep(b, n);
    });
    out.append(middle.data() + run_from, run_to - run_from);
    out += close;
    return out;
}

namespace {

// Whether a code point is a grapheme cluster of its own when no code point
// of the text extends, joins or prepends to another: printable ASCII and
// ranges of letters, ideographs, syllables and symbols without a combining
// or spacing mark, joiner, selector, modifier, conjoining jamo, regional
// indicator, pictograph or control among them. A text made of these alone is
// cut into clusters a code point each, with no pattern to match.
bool lone_cluster(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    struct Range {
        char32_t first, last;
    };
    // Pictographs are left out: the cluster pattern keeps neighbouring
    // ones together.
    static constexpr Range kRanges[] = {
        {0x00A0, 0x00A8},    // Latin-1 (the copyright and registered signs are pictographs)
        {0x00AA, 0x00AD},    //
        {0x00AF, 0x02FF},    // Latin-1, Latin extended, IPA, modifier letters (before the combining marks)
        {0x0370, 0x0482},    // Greek, Cyrillic (before its combining marks)
        {0x048A, 0x052F},    // Cyrillic
        {0x2010, 0x2027},    // dashes, quotation marks, bullets
        {0x2030, 0x203B},    // per mille to reference mark
        {0x203D, 0x2048},    //
        {0x204A, 0x205E},    // to four dots
        {0x2070, 0x209C},    // super- and subscripts
        {0x20A0, 0x20C0},    // currency signs
        {0x2200, 0x22FF},    // mathematical operators
        {0x2500, 0x25A9},    // box drawing, block elements, first geometric shapes
        {0x3000, 0x3029},    // CJK punctuation (before its tone marks)
        {0x3031, 0x303C},    //
        {0x303E, 0x3098},    // hiragana (before the sound marks)
        {0x309B, 0x30FF},    // kana
        {0x3400, 0x4DBF},    // CJK ideographs, extension A
        {0x4E00, 0x9FFF},    // CJK ideographs
        {0xAC00, 0xD7A3},    // Hangul syllables
        {0xF900, 0xFAFF},    // CJK compatibility ideographs
        {0xFF01, 0xFF9D},    // full-width forms, half-width kana (before the sound marks)
        {0xFFE0, 0xFFEE},    // full-width signs
        {0x20000, 0x2FFFD},  // CJK ideographs, extensions B and later
    };
    for (const Range& r : kRanges)
        if (cp <= r.last) return cp >= r.first;
    return false;
}

// Calls on(begin, end, width) for every code point of `plain` when each is a
// cluster of its own (see lone_cluster); false, before any call, otherwise.
template <class On>
bool each_lone_cluster(std::string_view plain, On on) {
    for (std::size_t i = 0; i < plain.size();) {
        const auto d = Util::Utf8::decode(plain, i);
        if (!lone_cluster(d.cp)) return false;
        i += d.length;
    }
    for (std::size_t i = 0; i < plain.size();) {
        const auto d = Util::Utf8::decode(plain, i);
        on(i, i + d.length, static_cast<std::size_t>(Util::Utf8::char_width(d.cp)));
        i += d.length;
    }
    return true;
}

}  // namespace

std::size_t widest_cluster(std::string_view plain) {
    std::size_t widest = 0;
    if (each_lone_cluster(plain, [&](std::size_t, std::size_t, std::size_t w) { widest = std::max(widest, w); }))
        return widest;
    for (const auto& c : clusters(plain)) widest = std::max(widest, c.width);
    return widest;
}

namespace {

// Whether every character of a text is a cluster of its own for being ASCII
// (CR LF would be one cluster of two).
bool ascii_clusters(std::string_view plain) {
    return std::all_of(plain.begin(), plain.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

// The width of the ASCII character at `i`.
std::size_t ascii_cluster_width(std::string_view plain, std::size_t i) {
    const auto c = static_cast<unsigned char>(plain[i]);
    return c >= 0x20 && c < 0x7F ? 1 : Util::Utf8::display_width(plain.substr(i, 1));
}

}  // namespace

std::vector<Cluster> clusters(std::string_view plain) {
    static const Util::Regex kCluster(R"(\X)");
    std::vector<Cluster> out;
    if (ascii_clusters(plain)) {
        out.reserve(plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) out.push_back({i, i + 1, ascii_cluster_width(plain, i)});
        return out;
    }
    if (each_lone_cluster(plain, [&](std::size_t b, std::size_t e, std::size_t w) { out.push_back({b, e, w}); }))
        return out;
    auto add = [&](std::size_t b, std::size_t e) {
        out.push_back({b, e, Util::Utf8::display_width(plain.substr(b, e - b), cell_line_counter())});
    };
    for (const auto& m : kCluster.find_all(plain)) {
        if (m.length() == 0) continue;
        // The pattern keeps neighbouring pictographs together ("👍👨" is one
        // match), where a terminal draws each as a character of its own, and
        // a line may be cut between them: only a pictograph joined by U+200D
        // to the one before it stays in that one's cluster.
        std::size_t begin = m.start();
        char32_t previous = 0;
        for (std::size_t i = m.start(); i < m.end();) {
            const auto d = Util::Utf8::decode(plain, i);
            if (i > begin && previous != 0x200D && Util::Utf8::is_pictographic(d.cp)) {
                add(begin, i);
                begin = i;
            }
            previous = d.cp;
            i += d.length;
        }
        add(begin, m.end());
    }
    return out;
}

namespace {

// A styled text seen as its visible text plus a map from cut positions in
// the visible text back to byte offsets of the styled text.
class Visible {
public:
    explicit Visible(std::string_view text) : text_(text) {
        styled_ = has_escape(text);
        if (!styled_) return;
        raw_after_.reserve(text.size() + 1);
        raw_after_.push_back(0);
        plain_.reserve(text.size());
        // The runs between sequences (no character holds an escape
        // character, not even a broken one), each appended at once.
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t esc = std::min(text.find(kEsc, i), text.size());
            plain_.append(text.data() + i, esc - i);
            for (std::size_t k = i; k < esc; ++k) raw_after_.push_back(k + 1);
            if (esc == text.size()) break;
            i = esc + escape_length(text, esc);
        }
    }
    std::string_view plain() const { return styled_ ? std::string_view(plain_) : text_; }
    // Turns cut positions of the visible text (first 0, last its size) into
    // pieces of the styled text; escape sequences go with the character
    // they precede, those at the end with the last piece.
    std::vector<std::string> pieces(const std::vector<std::size_t>& cuts) const {
        std::vector<std::string> out;
        out.reserve(cuts.size());
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            std::size_t b = raw(cuts[i], i == 0);
            std::size_t e = i + 2 == cuts.size() ? text_.size() : raw(cuts[i + 1], false);
            out.emplace_back(text_.substr(b, e - b));
        }
        return out;
    }

private:
    std::size_t raw(std::size_t cut, bool start) const {
        if (!styled_) return cut;
        if (start && cut == 0) return 0;
        return raw_after_[cut];
    }
    std::string_view text_;
    bool styled_ = false;
    std::string plain_;
    std::vector<std::size_t> raw_after_;  // byte after the visible byte k-1
};

void rune_cuts(std::string_view plain, std::size_t begin, std::size_t end, std::size_t w,
               std::vector<std::size_t>& cuts) {
    std::size_t chunk_width = 0;
    auto take = [&](std::size_t at, std::size_t width) {
        if (chunk_width + width > w) {
            cuts.push_back(begin + at);
            chunk_width = 0;
        }
        chunk_width += width;
    };
    const std::string_view piece = plain.substr(begin, end - begin);
    // Long words and addresses, most of what is cut this way, are ASCII:
    // measured in place, without a list of clusters.
    if (ascii_clusters(piece)) {
        for (std::size_t i = 0; i < piece.size(); ++i) take(i, ascii_cluster_width(piece, i));
        return;
    }
    for (const auto& c : clusters(piece)) take(c.begin, c.width);
}

}  // namespace

std::vector<std::string> wrap_runes(std::string_view text, std::size_t w) {
    Visible v(text);
    std::string_view plain = v.plain();
    std::vector<std::size_t> cuts{0};
    rune_cuts(plain, 0, plain.size(), w, cuts);
    cuts.push_back(plain.size());
    return v.pieces(cuts);
}

std::vector<std::size_t> word_bounds(std::string_view plain) {
    // Right after a space, before whatever is not a space: a word opening
    // with punctuation ("(see", "~/.config", "`code`") is a word all the
    // same, and without a place to break before it the word before would
    // be cut through. A word boundary after a hyphen-minus followed by a
    // non-digit (so "x-1" stays whole), after an em dash, or after an en
    // dash followed by a word joiner.
    static const Util::Regex kBoundary("(?<= )(?=[^ ])|(?<=\\-(?=\\D+)|\u2014|\u2013\u2060)\\b");
    // Found by hand while every position after one of those is followed by
    // ASCII: after a space anything but a space, after a dash a word
    // character (a letter, digit or "_"; not a digit after a hyphen-minus).
    // Letters and digits beyond ASCII are the pattern's to tell.
    std::vector<std::size_t> bounds;
    bool ascii = true;
    for (std::size_t p = 1; p < plain.size() && ascii; ++p) {
        const char before = plain[p - 1];
        const bool hyphen = before == '-';
        // An em dash ends in byte 94, a word joiner in A0: only those are
        // compared whole.
        if (before != ' ' && !hyphen &&
            !(before == '\x94' && p >= 3 && plain.substr(p - 3, 3) == "\u2014") &&
            !(before == '\xA0' && p >= 6 && plain.substr(p - 6, 6) == "\u2013\u2060"))
            continue;
        const auto c = static_cast<unsigned char>(plain[p]);
        if (c >= 0x80) {
            ascii = false;
        } else {
            const bool digit = c >= '0' && c <= '9';
            const bool word = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            if (before == ' ' ? c != ' ' : word && !(hyphen && digit)) bounds.push_back(p);
        }
    }
    if (ascii) return bounds;
    bounds.clear();
    for (const auto& m : kBoundary.find_all(plain))
        if (m.start() > 0 && m.start() < plain.size()) bounds.push_back(m.start());
    return bounds;
}

std::vector<std::string> wrap_words(std::string_view text, std::size_t w) {
    Visible v(text);
    std::string_view plain = v.plain();
    std::vector<std::size_t> bounds = word_bounds(plain);
    bounds.push_back(plain.size());

    std::vector<std::size_t> cuts{0};
    std::size_t chunk_start = 0, chunk_width = 0, piece_start = 0;
    for (std::size_t piece_end : bounds) {
        if (piece_end <= piece_start) continue;
        std::size_t s =
            Util::Utf8::display_width(plain.substr(piece_start, piece_end - piece_start), cell_line_counter());
        if (chunk_width + s > w) {
            cuts.push_back(piece_start);
            chunk_start = piece_start;
            chunk_width = 0;
        }
        if (s < w) {
            chunk_width += s;
        } else {
            // A piece as wide as the cell or wider is cut on its own; its
            // last part ends a line too.
            if (chunk_start != piece_start) cuts.push_back(piece_start);
            rune_cuts(plain, piece_start, piece_end, w, cuts);
            cuts.push_back(piece_end);
            chunk_start = piece_end;
            chunk_width = 0;
        }
        piece_start = piece_end;
    }
    cuts.push_back(plain.size());
    return v.pieces(cuts);
}

}  // namespace Quadra::Styled
