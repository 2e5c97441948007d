#pragma once
// The math pre-pass over Markdown source: finds $$display$$ and $inline$ math
// outside code, converts it, and holds each conversion behind a placeholder
// (U+E000, a decimal index, U+E001) until every span has been found, so later
// rules never see converted text. The terminal renderer puts the conversions
// back before parsing; a renderer that produces markup can instead keep the
// placeholders through its own rendering and restore them afterwards.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Util {
class Regex;
}

namespace MathRender {

// Two dollar signs, as little as possible (across lines), two dollar signs.
const Util::Regex& DISPLAY_MATH();
// One dollar sign, a non-space first character (not a digit unless a TeX
// character follows before the next dollar sign), a last character that is
// not a space, and a closing dollar sign not followed by a letter, digit or
// underscore, so "$HOME/$USER" and "costs $5 and $6" stay prose.
const Util::Regex& INLINE_MATH();
// U+E000, decimal digits (group 1), U+E001.
const Util::Regex& PLACEHOLDER();

// The placeholder of entry `index`.
std::string placeholder(std::int32_t index);

// A byte range [begin, end) of Markdown code: fenced blocks of backticks or
// tildes (unclosed ones run to the end), indented code blocks and code spans
// of any number of backticks.
struct Range {
    std::size_t begin;
    std::size_t end;
    bool operator==(const Range&) const = default;
};
std::vector<Range> code_regions(std::string_view markdown);

struct MathSpan {
    bool display;             // $$...$$ rather than $...$
    std::string_view tex;     // the content between the dollar signs
    std::string_view source;  // the whole span, dollar signs included
    // Of a display span: the source before it on its first line and after
    // it on its last (quote markers, a list item's marker or indentation,
    // or text it stands in).
    std::string_view before_on_line = {};
    std::string_view after_on_line = {};
};
// Gives the replacement text of a span.
using MathConverter = std::function<std::string(const MathSpan&)>;

struct Replaced {
    std::string text;                  // the Markdown with placeholders
    std::vector<std::string> entries;  // replacement of placeholder n at n
};
// Converts every math span outside code: all display spans of a stretch of
// text between code regions first, then its inline spans.
Replaced replace_math(std::string_view markdown, const MathConverter& convert);
// The same with a renderer's own patterns of display and inline math (the
// content of the span as group 1). An inline pattern must not match across
// the placeholder characters, as INLINE_MATH does not. A match of the inline
// pattern in which group 1 takes no part is no formula but a pair of dollar
// signs spent on each other (it must begin and end with one): what lies
// between them stays as written, and each of the two is held as an entry of
// `spent_dollar`, so that no later search pairs it again.
Replaced replace_math(std::string_view markdown, const MathConverter& convert, const Util::Regex& display_math,
                      const Util::Regex& inline_math, std::string_view spent_dollar);

// The byte ranges of the spans (dollar signs included) that replace_math
// would convert, in order.
std::vector<Range> math_spans(std::string_view markdown);

// Puts every entry back in place of its placeholder (code included). A
// placeholder written in the input itself is read the same way: an index
// beyond the entries throws std::out_of_range ("Index out of bounds"), digits
// that are no 32-bit integer throw std::invalid_argument ("Invalid Int32: ").
std::string restore_placeholders(std::string_view text, const std::vector<std::string>& entries);

// The terminal form of one span: inline math as one line of text (its
// Markdown punctuation escaped, so that the parser reads it as text); display
// math that stands on lines of its own drawn as text in a fenced code block
// (or the span as written when it cannot be drawn), the block's lines
// carrying the quote markers or indentation before the span so that it
// stays in its quote or list item; display math with text beside it on its
// lines as inline math when it is one line, else as written.
// `room`, when not 0, is the width in columns that the lines of a code block
// at the top of the document get: a drawing wider than that (less what a
// quote or list takes) is written as inline math instead.
std::string terminal_math_in(const MathSpan& span, std::size_t room);
inline std::string terminal_math(const MathSpan& span) { return terminal_math_in(span, 0); }

// The whole pre-pass of the terminal renderer: math converted in the source.
std::string convert_math(std::string_view markdown, std::size_t room = 0);
// The same for a source its caller has already searched and found without
// any U+E000 (a placeholder opener): it is not searched for one again.
std::string convert_math_without_openers(std::string_view markdown, std::size_t room = 0);

}  // namespace MathRender
