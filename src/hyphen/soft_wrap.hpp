#pragma once
// Breaking words at soft hyphens (U+00AD) when they do not fit a line.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Hyphen {

// Display width of a piece of text; the default counts terminal cells.
using WidthFunction = std::function<std::size_t(std::string_view)>;
std::size_t cell_width(std::string_view text);

struct SoftBreak {
    std::string head;  // the leading parts joined, followed by "-"
    std::string rest;  // the remaining parts, still joined by soft hyphens
};

// Splits a word at its soft hyphens and takes as many leading parts as fit
// in `room` cells together with the added "-" (never the last part). None when
// the word has no soft hyphen, room is 1 or less, or not even the first part
// fits with the hyphen.
std::optional<SoftBreak> break_at_soft_hyphen(std::string_view word, std::size_t room,
                                              const WidthFunction& width = cell_width);

// The lines of a word that is wider than `room`: broken at soft hyphens as
// often as needed; a part that cannot be broken stands on a line of its own
// even if it is wider. Soft hyphens not used for a break are removed.
std::vector<std::string> wrap_word(std::string_view word, std::size_t room, const WidthFunction& width = cell_width);

// Fills lines of at most `room` cells with the words, one space between
// words; a word wider than a line is broken at its soft hyphens where it can
// be, else it stands alone on a line of its own. The lines are joined with
// "\n" and every soft hyphen not used for a break is removed.
std::string wrap_words(const std::vector<std::string_view>& words, std::size_t room,
                       const WidthFunction& width = cell_width);

std::string remove_soft_hyphens(std::string_view text);

}  // namespace Hyphen
