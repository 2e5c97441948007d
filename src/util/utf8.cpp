#include "util/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace Util::Utf8 {

namespace {
struct Range {
    char32_t first, last;
};
// A code point and its lower-case form, simple lower-case form and case
// folding: up to three code points, unused ones 0 (all 0 where the mapping
// leaves the code point as it is).
struct CaseRow {
    char32_t cp;
    char32_t lower[3];
    char32_t simple;
    char32_t fold[3];
};

const char32_t* mapped(const CaseRow& row, CaseMapping mapping) {
    switch (mapping) {
        case CaseMapping::Lower:
            return row.lower;
        case CaseMapping::Simple:
            return &row.simple;
        case CaseMapping::Fold:
            return row.fold;
    }
    return row.lower;
}
#include "unicode_tables.inc"

template <std::size_t N>
constexpr bool in_ranges(const Range (&table)[N], char32_t cp) {
    auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                               [](char32_t c, const Range& r) { return c < r.first; });
    if (it == std::begin(table)) return false;
    --it;
    return cp <= it->last;
}
}  // namespace

void append(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encode(char32_t cp) {
    std::string s;
    append(s, cp);
    return s;
}

bool is_valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // ASCII eight bytes at a time: most text is mostly ASCII.
        while (i + 8 <= s.size()) {
            std::uint64_t block;
            std::memcpy(&block, s.data() + i, 8);
            if (block & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        Decoded d = decode(s, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string sanitize(std::string_view s) {
    if (is_valid(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        if (d.valid)
            out.append(s.substr(i, d.length));
        else
            append(out, kReplacement);
        i += d.length;
    }
    return out;
}

std::size_t length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += decode(s, i).length) ++n;
    return n;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for_each(s, [&](char32_t cp, std::size_t, std::size_t) { out += cp; });
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append(out, cp);
    return out;
}

std::size_t char_start(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return s.size();
    std::size_t start = pos, back = 0;
    while (start > 0 && back < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
        ++back;
    }
    if (start == pos) return pos;
    // The bytes before belong to one character with `pos` only when its
    // decoding takes `pos` in ("\xC2\xA0\x80" is a no-break space and a
    // stray byte, which decode reads as U+FFFD on its own, as forward
    // reading does).
    const Decoded d = decode(s, start);
    return d.valid && start + d.length > pos ? start : pos;
}

std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = decode(s, i).length;
        if (i + n > max_bytes) break;
        i += n;
        end = i;
    }
    return s.substr(0, end);
}

namespace {

// The width of a code point by the Unicode tables, searched.
constexpr int searched_width(char32_t cp) {
    if (cp == 0) return 0;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
    if (cp < 0x300) return 1;
    if (in_ranges(kZeroWidth, cp)) return 0;
    if (in_ranges(kWide, cp)) return 2;
    return 1;
}

// The widths of the Basic Multilingual Plane, two bits a code point (16 KiB),
// made from the same tables when compiling: East Asian text, box drawing and
// punctuation beyond Latin are measured character by character, and two
// binary searches each cost more than the rest of the measuring. (Made at
// run time, the table cost a short run more than all its measuring.)
class PlaneWidths {
public:
    constexpr PlaneWidths() {
        bits_.fill(0x55);  // width 1 everywhere
        for (char32_t cp = 0; cp < 0xA0; ++cp) set(cp, searched_width(cp));
        for (const Range& r : kWide)
            for (char32_t cp = r.first; cp <= r.last && cp < kSize; ++cp) set(cp, 2);
        // Zero width wins where the tables overlap, as in the search.
        for (const Range& r : kZeroWidth)
            for (char32_t cp = r.first; cp <= r.last && cp < kSize; ++cp) set(cp, 0);
        for (char32_t cp = 0xA0; cp < 0x300; ++cp) set(cp, 1);
    }
    int operator()(char32_t cp) const { return (bits_[cp >> 2] >> ((cp & 3) * 2)) & 3; }
    static constexpr char32_t kSize = 0x10000;

private:
    constexpr void set(char32_t cp, int width) {
        std::uint8_t& b = bits_[cp >> 2];
        const unsigned shift = (cp & 3) * 2;
        b = static_cast<std::uint8_t>((b & ~(3u << shift)) | (static_cast<unsigned>(width) << shift));
    }
    std::array<std::uint8_t, kSize / 4> bits_{};
};

constexpr PlaneWidths kPlaneWidths;

}  // namespace

int char_width(char32_t cp) {
    if (cp < 0x300) return cp >= 0xA0 || (cp >= 0x20 && cp < 0x7F) ? 1 : 0;
    if (cp >= PlaneWidths::kSize) return searched_width(cp);
    return kPlaneWidths(cp);
}

bool is_pictographic(char32_t cp) { return in_ranges(kPictographic, cp); }
bool is_punctuation(char32_t cp) { return in_ranges(kPunctuation, cp); }

std::size_t display_width(std::string_view s) { return display_width(s, CellCounter{}); }

std::size_t display_width(std::string_view s, CellCounter cells) {
    std::size_t w = 0;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F) {
            ++w;
            ++i;
            cells.plain(1);
            continue;
        }
        Decoded d = decode(s, i);
        w += static_cast<std::size_t>(cells.next(d.cp));
        i += d.length;
    }
    return w;
}

std::string to_lower(std::string_view s, CaseMapping mapping) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
            ++i;
            continue;
        }
        Decoded d = decode(s, i);
        const char32_t* to = nullptr;
        if (d.valid) {
            auto it = std::lower_bound(std::begin(kCases), std::end(kCases), d.cp,
                                       [](const CaseRow& r, char32_t c) { return r.cp < c; });
            if (it != std::end(kCases) && it->cp == d.cp) to = mapped(*it, mapping);
        }
        if (to && to[0]) {
            const int most = mapping == CaseMapping::Simple ? 1 : 3;
            for (int k = 0; k < most && to[k]; ++k) append(out, to[k]);
        } else if (d.valid || mapping == CaseMapping::Lower) {
            out.append(s.substr(i, d.length));
        } else {
            append(out, kReplacement);
        }
        i += d.length;
    }
    return out;
}

}  // namespace Util::Utf8
