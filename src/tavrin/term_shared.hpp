#pragma once
// What the parts of the terminal renderer share (private to tavrin): the
// escape sequences it writes, and the cells of a code point.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "sorrel/node.hpp"

namespace Sorrel::term_detail {

using T = Node::Type;

// Cells of one code point (see the definition).
int code_point_width(char32_t cp);

// Length of an escape sequence this renderer writes (SGR/cursor, or an OSC 8
// bracket) starting at `pos`; 0 when none starts there. Inlined: scanning a
// styled paragraph meets one at both ends of every styled span.
inline __attribute__((always_inline)) std::size_t own_escape_length(std::string_view s, std::size_t pos) {
    if (pos + 1 >= s.size() || s[pos] != '\x1b') return 0;
    if (s[pos + 1] == '[') {
        // Highlighted code and styled text hold many of these, most of them
        // long colour sequences: their parameter bytes are passed over
        // sixteen at a time where the text goes on that far (a loop that
        // ends after a varying number of bytes is mispredicted at its end),
        // otherwise told by one table look-up each.
        static constexpr auto parameter = [] {
            std::array<bool, 256> t{};
            for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = true;
            t[static_cast<unsigned char>(';')] = true;
            return t;
        }();
        std::size_t i = pos + 2;
#if defined(__SSE2__)
        while (i + 16 <= s.size()) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
            // Digits: v - '0' below 10, compared signed after a shift by 0x80.
            const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                                                 _mm_set1_epi8(static_cast<char>(-128 + 10)));
            const __m128i semicolon = _mm_cmpeq_epi8(v, _mm_set1_epi8(';'));
            const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, semicolon))) & 0xFFFFu;
            if (other) {
                i += static_cast<std::size_t>(__builtin_ctz(other));
                break;
            }
            i += 16;
        }
#endif
        while (i < s.size() && parameter[static_cast<unsigned char>(s[i])]) ++i;
        if (i < s.size() && (s[i] == 'm' || s[i] == 'G' || s[i] == 'K' || s[i] == 'H')) return i + 1 - pos;
        return 0;
    }
    if (pos + 4 < s.size() && s[pos + 1] == ']' && s[pos + 2] == '8' && s[pos + 3] == ';' && s[pos + 4] == ';') {
        const std::size_t esc = s.find('\x1b', pos + 5);
        if (esc != std::string_view::npos && esc + 1 < s.size() && s[esc + 1] == '\\') return esc + 2 - pos;
    }
    return 0;
}

}  // namespace Sorrel::term_detail
