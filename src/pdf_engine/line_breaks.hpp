#pragma once
// Where running text may break between lines besides its spaces.
//
// The layout engine breaks lines only between the pieces of text it is
// handed: words and spaces. On its own it makes a word of every run of
// characters without white space, so a long address, a run of kana or of
// Chinese text joined by full-width punctuation, or a word hyphenated with
// soft hyphens cannot break, and runs off the page. These pieces add the
// breaks a reader expects:
// - between ideographic characters (Chinese, Japanese, Korean, full-width
//   forms), except before closing punctuation and after opening
//   punctuation, which stay with their neighbour;
// - after each soft hyphen (the piece keeps it; it is drawn as a hyphen
//   only at the end of a line);
// - inside words longer than kLongWord characters: after runs of the
//   punctuation that separates the parts of addresses and paths, and then
//   every kChunk characters of what is still longer.
// A piece that ends at such a break without a soft hyphen carries a
// trailing U+200B ZERO WIDTH SPACE, which is neither measured nor drawn; it
// tells the drawing that the next piece continues the same word.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace PdfEngine {

inline constexpr std::size_t kLongWord = 24;
inline constexpr std::size_t kChunk = 10;
inline constexpr std::string_view kJoinMark = "\xE2\x80\x8B";   // U+200B
inline constexpr std::string_view kSoftHyphen = "\xC2\xAD";     // U+00AD

// Splits `text` into words and single white-space characters, in order.
void split_for_lines(std::string_view text, const std::function<void(const std::string&)>& on_word,
                     const std::function<void(const std::string&)>& on_space);

// Whether a line may break between the characters `before` and `after`
// with no space between them: between ideographic characters, except before
// closing and after opening punctuation. 0 stands for no character (an
// image, the edge of a text).
bool ideographic_break(char32_t before, char32_t after);

// Whether a piece ends at a break inside a word (its next piece continues it
// on the same line unless the line breaks there).
bool continues_word(std::string_view piece);

}  // namespace PdfEngine
