#pragma once
// Cells: a value formatted to text, cut into lines of the cell's width
// (wrapped by words or grapheme clusters), each line justified and padded.
// Widths are display cells; escape sequences in the text take no room and
// keep their effect on every line (see styled.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quadra/styled.hpp"
#include "quadra/types.hpp"

namespace Quadra::Cell {

// The layout settings every cell has.
struct Layout {
    std::int32_t left_padding = 1;
    std::int32_t right_padding = 1;
    std::string padding_character = " ";
    std::optional<Justify> alignment;
    std::string truncation_indicator = "~";
    WrapMode wrap_mode = WrapMode::Word;
    std::int32_t width = 12;
};

class Base {
public:
    Base(CellType cell_value, Layout cell_layout, bool with_style)
        : value(std::move(cell_value)), layout(std::move(cell_layout)), styling(with_style) {}
    virtual ~Base() = default;

    // The formatted content, computed on first use and kept.
    const std::string& content();
    // The cell's lines (at least one), computed on first use and kept.
    const std::vector<std::string>& lines();
    // The lines, handed over: the cell no longer keeps them.
    std::vector<std::string> take_lines();
    // Drops the kept content and lines (the next call computes them again).
    void forget();
    // One line of the cell's width: text values lose their outer spaces,
    // then the text is justified with padding characters and styled.
    std::string align_line(std::string text, std::int32_t line_index) const;
    // align_line of Styled::balance(piece, state), the styles open before
    // the piece carried in `state` and brought past it.
    std::string align_balanced(std::string_view piece, Styled::StyleState& state, std::int32_t line_index) const;
    // The truncation indicator as written on line `line_index`.
    std::string indicator(std::int32_t line_index) const;

    CellType value;
    Layout layout;
    bool styling;

protected:
    virtual std::string format() const = 0;
    virtual std::string style(const std::string& text, std::int32_t line_index) const = 0;
    virtual Justify default_justify() const = 0;

private:
    // A line whose width is known, justified and styled.
    std::string place_line(std::string text, std::size_t width, std::int32_t line_index) const;
    std::optional<std::string> content_;
    std::optional<std::vector<std::string>> lines_;
};

// A body or header cell.
class Data : public Base {
public:
    Data(CellType cell_value, Coords at, Layout cell_layout, CellFormatter format_fn, CellStyler style_fn,
         bool with_style)
        : Base(std::move(cell_value), std::move(cell_layout), with_style),
          coords(std::move(at)),
          formatter(std::move(format_fn)),
          styler(std::move(style_fn)) {}

    Coords coords;
    CellFormatter formatter;
    CellStyler styler;

protected:
    std::string format() const override;
    std::string style(const std::string& text, std::int32_t line_index) const override;
    Justify default_justify() const override;
};

// A heading or group cell.
class Text : public Base {
public:
    Text(CellType cell_value, RowType row, Layout cell_layout, TextFormatter format_fn, TextStyler style_fn,
         bool with_style)
        : Base(std::move(cell_value), std::move(cell_layout), with_style),
          row_type(row),
          formatter(std::move(format_fn)),
          styler(std::move(style_fn)) {}

    RowType row_type;
    TextFormatter formatter;
    TextStyler styler;

    // The padded parts of this cell alone (no limit on its lines).
    std::vector<std::string> padded_lines();

protected:
    std::string format() const override;
    std::string style(const std::string& text, std::int32_t line_index) const override;
    Justify default_justify() const override { return Justify::Center; }
};

// What the lines of a cell of a text value need of its layout when the cell
// is not styled and its text is its content (the default formatter).
struct TextLayout {
    std::int32_t width = 0;
    WrapMode wrap_mode = WrapMode::Word;
    Justify justify = Justify::Left;
    std::string_view padding_character;
};
// The lines of such a cell, as Base::lines gives them, without a cell made.
std::vector<std::string> text_lines(std::string_view text, const TextLayout& layout);

// The row step: for the cells of one row and an optional maximum number of
// lines, each cell's padded parts, all of the row's height. A cell cut short
// ends its last shown line with the truncation indicator in place of its
// first right padding character.
std::vector<std::vector<std::string>> padded_parts(const std::vector<Base*>& cells,
                                                   std::optional<std::int32_t> max_lines);
// The same one part at a time: the height of the row (the cells' most lines,
// at most `max_lines`), and part `k` of a cell in a row of that height,
// appended to `out`.
std::int64_t row_height(const std::vector<Base*>& cells, std::optional<std::int32_t> max_lines);
void append_padded_part(std::string& out, Base& cell, std::int64_t k, std::int64_t height);

// An unstyled text cell's only line when its text is printable ASCII and
// fits `width`: the text without its outer spaces and the padding characters
// before and after it. An empty or blank text is one line of padding, as its
// cell would show it.
struct PlainLine {
    std::string_view text;
    std::int64_t before = 0, after = 0;
};
inline bool plain_line(std::string_view text, std::int32_t width, Justify justify, PlainLine& line) {
    if (static_cast<std::int64_t>(text.size()) > width) return false;
    // One pass: printable ASCII, and where the text between its outer
    // spaces begins and ends.
    std::size_t b = text.size(), e = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E) return false;
        if (c != ' ') {
            if (b > i) b = i;
            e = i + 1;
        }
    }
    if (e == 0) b = 0;  // blank: nothing between the padding
    line.text = text.substr(b, e - b);
    const std::int64_t fill = static_cast<std::int64_t>(width) - static_cast<std::int64_t>(e - b);
    switch (justify) {
        case Justify::Left:
            line.before = 0, line.after = fill;
            break;
        case Justify::Right:
            line.before = fill, line.after = 0;
            break;
        case Justify::Center:
            line.before = fill - fill / 2, line.after = fill / 2;
            break;
    }
    return true;
}

// The only line of an unstyled text cell whose text is printable ASCII and
// fits `width` (see plain_line): the text without its outer spaces,
// justified with padding characters (what the cell's lines would be),
// appended to `out`; false (and nothing appended) for any other text.
bool append_plain_text_line(std::string& out, std::string_view text, std::int32_t width, Justify justify,
                            std::string_view padding);
// The same line as a text of its own; nothing for any other text.
std::optional<std::string> plain_text_line(std::string_view text, std::int32_t width, Justify justify,
                                           std::string_view padding);

// What writing a part needs of a cell's layout.
struct PartLayout {
    std::string_view padding_character;
    std::int32_t left_padding = 0, right_padding = 0, width = 0;
};
// Part `k` of a cell with these lines (any list with size() and [] giving
// text) in a row `height` lines high; `indicator(k)` (the truncation
// indicator as written on line k) is only asked for when the cell is cut
// short on that line.
template <class Lines, class Indicator>
void append_part(std::string& out, const Lines& lines, const PartLayout& l, std::int64_t k, std::int64_t height,
                 Indicator indicator) {
    Styled::append_repeat(out, l.padding_character, l.left_padding);
    const auto count = static_cast<std::int64_t>(lines.size());
    if (k < count)
        out += lines[static_cast<std::size_t>(k)];
    else
        Styled::append_repeat(out, l.padding_character, l.width);
    const bool cut = count > height;
    if (cut && k == height - 1 && l.right_padding > 0) {
        out += indicator(static_cast<std::int32_t>(k));
        Styled::append_repeat(out, l.padding_character, l.right_padding - 1);
    } else {
        Styled::append_repeat(out, l.padding_character, l.right_padding);
    }
}

// Width of a formatted text: 0 when empty, else its widest line (lines split
// at "\n"), at least 1.
std::int32_t content_width(std::string_view text);
// Width of the widest grapheme cluster of a formatted text (0 when empty).
std::int32_t widest_cluster(std::string_view text);

}  // namespace Quadra::Cell
