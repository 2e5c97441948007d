#pragma once
// The frame of a table: 16 positions, each one character or empty.
//
//  0  1  2   top rule: left corner, junction, right corner
//  3  4  5   inner rules: left end, crossing, right end
//  6  7  8   bottom rule: left corner, junction, right corner
//  9 10 11   vertical lines of content lines: left, between columns, right
// 12         fill of top/bottom rules and of rules next to headings
// 13         fill of rules next to group rows
// 14         fill of the rule between header and body
// 15         fill of rules between body rows
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quadra/types.hpp"

namespace Quadra {

class Border {
public:
    enum class PreSet {
        AsciiGrid = 0,
        AsciiRules = 1,
        ModernRules = 2,
        MarkdownPipes = 3,
        Modern = 4,
        Rounded = 5,
        NoBorder = 6,
        Spaces = 7,
    };

    // The definition of a preset (16 characters).
    static std::string_view definition(PreSet preset);

    // From 16 characters: "E" is an empty position, "S" a single space,
    // anything else itself. Throws Error::InvalidBorderDefinition.
    explicit Border(std::string_view definition, BorderStyler styler = DEFAULT_STYLER);
    explicit Border(PreSet preset, BorderStyler styler = DEFAULT_STYLER);

    const std::string& operator[](std::size_t position) const { return chars_[position]; }
    // The cells the character at `position` takes (as Styled::width counts
    // them), known from the start: a table's width is asked for often.
    std::size_t width(std::size_t position) const { return widths_[position]; }
    const BorderStyler& styler() const { return styler_; }

    // One content line: left line, the parts joined by the line between
    // columns, right line; the lines pass through the styler when `styled`.
    std::string join(const std::vector<std::string>& parts, bool styled) const;
    // The character at `position`, through the styler when `styled`.
    std::string line(std::size_t position, bool styled) const;

private:
    std::array<std::string, 16> chars_;
    std::array<std::uint8_t, 16> widths_{};
    BorderStyler styler_;
};

}  // namespace Quadra
