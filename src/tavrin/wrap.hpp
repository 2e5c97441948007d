#pragma once
// Paragraph wrapping for the terminal renderer (private to tavrin): the
// styled text of a paragraph laid out in lines of at most a given number of
// cells, words one space apart, written straight after the output so far.
//
//   const Wrapped w = wrap_paragraph(text, {.room = 78, .used = 0, .prefix = "  "}, out);
//
// A word wider than a line is broken at its soft hyphens (the piece before
// one ends in "-"), else between wide characters where East Asian text may
// break, else it stands alone on a line of its own. Soft hyphens not broken
// at are left out. A style or hyperlink open where a line ends is closed
// there and opened again after the prefixes of the next line, so the
// margins and bars never take on the text's underline or link.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "util/utf8.hpp"

namespace Sorrel::term_detail {

// Display cells of text fed piece by piece, counted as visible_width counts
// them over the pieces joined (an escape sequence never spans two pieces).
class WidthCounter {
public:
    // Counts `s`; stops early once more than `stop_above` cells are counted.
    void feed(std::string_view s, std::int32_t stop_above = std::numeric_limits<std::int32_t>::max());
    std::int32_t cells() const { return cells_; }

private:
    std::int32_t cells_ = 0;
    Util::Utf8::CellCounter counter_;
};

// Every line of styled text made to stand on its own: a style or hyperlink
// still open at a line's end is closed there and opened again at the start
// of the next line.
std::string close_styles_at_line_ends(std::string styled);

// Where a paragraph's lines go.
struct WrapLayout {
    std::size_t room = 1;       // cells of a line after the prefixes, at least 1
    std::int32_t used = 0;      // cells the line begun already holds after the prefixes
    std::string_view prefix;    // written after every line feed
};

// Called with the offset in `out` where a line feed is about to be written:
// everything before it is done and may be handed on (erased from `out`).
using LineFeedHook = std::function<void(std::size_t feed)>;

struct Wrapped {
    // Cells the last line holds after the prefixes, where the output now
    // ends: `used` and the words when the text stayed on the line begun.
    std::int32_t column = 0;
    bool written = false;  // whether the text had any word
};

// Writes the words of `text` (split at white space) after the end of `out`,
// each line feed followed by the prefix. The first line goes on after the
// `used` cells the line already holds (a list number). Nothing follows the
// last line.
Wrapped wrap_paragraph(std::string_view text, const WrapLayout& layout, std::string& out,
                       const LineFeedHook* at_line_feed = nullptr);

}  // namespace Sorrel::term_detail
