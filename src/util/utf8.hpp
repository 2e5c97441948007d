#pragma once
// UTF-8 helpers. Invalid input is never an error here: a byte that does not
// start a valid sequence decodes as U+FFFD and counts as one byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Util::Utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t cp;         // the code point, or U+FFFD for an invalid byte
    std::size_t length;  // bytes consumed (at least 1 unless at the end)
    bool valid;
};

// Decodes the character starting at byte `pos` (pos < s.size()). Overlong
// forms, surrogates and values above U+10FFFF are invalid.
inline Decoded decode(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t n;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {kReplacement, 1, false};
    }
    if (pos + n > s.size()) return {kReplacement, 1, false};
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char b = byte(pos + k);
        if ((b & 0xC0) != 0x80) return {kReplacement, 1, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1, false};
    return {cp, n, true};
}

// Appends the UTF-8 form of `cp` (invalid code points become U+FFFD).
void append(std::string& out, char32_t cp);
std::string encode(char32_t cp);

bool is_valid(std::string_view s);
// A copy with every invalid byte replaced by U+FFFD.
std::string sanitize(std::string_view s);

// Number of code points (invalid bytes count one each).
std::size_t length(std::string_view s);
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

// Byte offset of the start of the character that contains byte `pos`, as
// reading forward from a character boundary finds it: a byte that no valid
// sequence takes in is a character of its own.
std::size_t char_start(std::string_view s, std::size_t pos);
// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes);

// Calls fn(cp, byte_offset, byte_length) for every character.
template <typename Fn>
void for_each(std::string_view s, Fn&& fn) {
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        fn(d.cp, i, d.length);
        i += d.length;
    }
}

// Terminal display width of one code point: 0 for combining marks, zero-width
// and control characters, 2 for East Asian wide and fullwidth characters and
// emoji presentation, 1 otherwise.
int char_width(char32_t cp);
// The cells the variation selector U+FE0F adds to the character before it
// (of `previous_width` cells): it asks for the emoji presentation, which
// terminals draw two cells wide, so a one-cell character grows by one.
inline int selector_extra_width(char32_t cp, int previous_width) { return cp == 0xFE0F && previous_width == 1 ? 1 : 0; }
// Whether the code point is a pictograph (Unicode's Extended_Pictographic).
bool is_pictographic(char32_t cp);
// Whether the code point is Unicode punctuation (general category P*).
bool is_punctuation(char32_t cp);

// The cells each code point of a text adds, fed one at a time, as terminals
// draw them: its own width, an emoji selector U+FE0F widening a one-cell
// character to two (selector_extra_width), and a pictograph joined by U+200D
// to an emoji before it (a family, a rainbow flag, a technologist) drawn
// inside that emoji's cells, so a joined sequence takes two cells and not
// the sum of its parts. A skin-tone modifier after a pictograph tints it in
// place (👍🏽 is one two-cell glyph, ☝🏽 too); a modifier after anything else
// is drawn as a swatch of its own, two cells.
class CellCounter {
public:
    // The cells `cp` adds, given its own width `width` (char_width, or a
    // caller's variant of it).
    int next(char32_t cp, int width) {
        if (joining_) {
            joining_ = false;
            if (is_pictographic(cp)) return join();
        }
        // Pictographs are looked up only after a joiner or modifier: those
        // are rare, pictographs in a text are not.
        if (cp >= 0x1F3FB && cp <= 0x1F3FF && follows_pictograph()) return join();
        const int cells = width + selector_extra_width(cp, last_);
        if (cp == 0x200D) {
            joining_ = follows_pictograph();
        } else if (width == 0) {
            cluster_ += cells;  // a mark or selector: part of the character before
        } else {
            base_ = cp;
            cluster_ = cells;
        }
        last_ = width;
        return cells;
    }
    int next(char32_t cp) { return next(cp, char_width(cp)); }
    // A character known to be neither a pictograph nor a joiner or mark
    // (ASCII, an ideograph) of `width` cells came.
    void plain(int width) {
        last_ = cluster_ = width;
        base_ = 0;
        joining_ = false;
    }

private:
    bool follows_pictograph() const { return base_ >= 0xA9 && is_pictographic(base_); }
    int join() {
        const int cells = cluster_ < 2 ? 2 - cluster_ : 0;
        cluster_ += cells;
        last_ = 2;  // a selector after it adds nothing
        return cells;
    }
    int last_ = 0;          // own width of the last code point
    int cluster_ = 0;       // cells of the character being drawn, marks and all
    char32_t base_ = 0;     // the code point that character starts with
    bool joining_ = false;  // the last code point joins a pictograph to it
};

// Display width of a string in terminal cells.
std::size_t display_width(std::string_view s);
// The same, counted on from where `cells` is: a text drawn after others
// (an emoji selector at its start widens the character before it).
std::size_t display_width(std::string_view s, CellCounter cells);

// The ways text is lower-cased. Lower is the Unicode lower-case mapping with
// its special cases (U+0130 becomes "i" and U+0307) and nothing beyond it
// ("ß" stays); invalid bytes are kept as they are, so the text is only
// changed where it has upper-case letters. Simple is the one-to-one mapping
// (U+0130 becomes "i"): the result has as many characters as the input, so
// character offsets into it hold for the input too. Fold is full Unicode
// case folding (CaseFolding.txt statuses C and F: "ß" becomes "ss"), a key
// to compare text without regard to case. With Simple and Fold an invalid
// byte becomes U+FFFD.
enum class CaseMapping { Lower, Simple, Fold };
std::string to_lower(std::string_view s, CaseMapping mapping = CaseMapping::Lower);

}  // namespace Util::Utf8
