#include "quadra/cell.hpp"

#include <algorithm>

#include "quadra/styled.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace Quadra::Cell {

namespace {

// The padding characters before and after a line's text.
struct Fill {
    std::int64_t before = 0, after = 0;
};

Fill split_fill(Justify j, std::int64_t fill) {
    fill = std::max<std::int64_t>(fill, 0);
    switch (j) {
        case Justify::Left:
            return {0, fill};
        case Justify::Right:
            return {fill, 0};
        case Justify::Center:
            return {fill - fill / 2, fill / 2};
    }
    return {};
}

std::string padded(std::string text, const Fill& f, std::string_view padding) {
    if (f.before <= 0 && f.after <= 0) return text;
    std::string out;
    out.reserve(text.size() + padding.size() * static_cast<std::size_t>(f.before + f.after));
    Styled::append_repeat(out, padding, f.before);
    out += text;
    Styled::append_repeat(out, padding, f.after);
    return out;
}

// Calls on(line) for every line of `text` (split at "\n", an empty text one
// empty line), as Util::split gives them, without a list of them.
template <class On>
void each_line(std::string_view text, On on) {
    for (std::size_t start = 0;;) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return on(text.substr(start));
        on(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// A text value's line without its outer spaces, and its width.
std::size_t trim_text_line(std::string& text) {
    if (Styled::has_escape(text)) {
        text = Styled::trim_spaces(text);
    } else {
        // The plain line loses its outer spaces in place.
        const std::size_t e = text.find_last_not_of(' ');
        text.erase(e == std::string::npos ? 0 : e + 1);
        text.erase(0, text.find_first_not_of(' '));
    }
    return Styled::cell_line_width(text);
}

// A piece of a text value's line balanced (see Styled::balance) and without
// its outer spaces, and its width.
std::string balanced_text_line(std::string_view piece, Styled::StyleState& state, std::size_t& width) {
    if (Styled::has_escape(piece)) return Styled::balance_trimmed(piece, state, width);
    std::string line = Styled::balance(piece, state);
    width = trim_text_line(line);
    return line;
}

// A line of `width` cells justified in a cell `cell_width` cells wide.
std::string placed(std::string text, std::size_t width, std::int32_t cell_width, Justify j, std::string_view padding) {
    return padded(std::move(text),
                  split_fill(j, static_cast<std::int64_t>(cell_width) - static_cast<std::int64_t>(width)), padding);
}

// The lines of a cell with the content `text`, cut to `w` cells:
// `align(text, index)` places a line whose styles are its own (the one line
// of a text that fits, or an empty one), `align_balanced(piece, state,
// index)` a piece of the text whose styles `state` carries in and out.
template <class Align, class AlignBalanced>
std::vector<std::string> cut_lines(std::string_view content, std::size_t w, WrapMode wrap_mode, Align align,
                                   AlignBalanced align_balanced) {
    // Malformed UTF-8 is shown as U+FFFD, the character its width counts.
    std::string sanitized;
    std::string_view text = content;
    const bool ascii = Styled::printable_ascii(text);
    if (!ascii && !Util::Utf8::is_valid(text)) text = sanitized = Util::Utf8::sanitize(text);
    std::vector<std::string> out;
    // The common cell, one unstyled line that fits, is its own only line
    // (the general path below gives the same without its per-line copies);
    // printable ASCII is measured by its length.
    const bool one_line = ascii ? text.size() <= w && text.find_first_not_of(' ') != std::string::npos
                                : text.find('\n') == std::string::npos && !Styled::has_escape(text) &&
                                      !Util::strip(text).empty() && Styled::cell_line_width(text) <= w;
    if (one_line) {
        out.push_back(align(std::string(text), 0));
        return out;
    }
    // Styles run on from one paragraph and one line to the next.
    Styled::StyleState state;
    std::int32_t index = 0;
    // Blank pieces are told without a copy of their text; a paragraph that
    // fits is its own only chunk, not copied either.
    each_line(text, [&](std::string_view paragraph) {
        if (Styled::visible_blank(paragraph)) {
            state.feed_all(paragraph);
            out.push_back(align(std::string(), index++));
            return;
        }
        if (Styled::cell_line_width(paragraph) <= w) {
            out.push_back(align_balanced(paragraph, state, index++));
            return;
        }
        const std::vector<std::string> chunks =
            wrap_mode == WrapMode::Rune ? Styled::wrap_runes(paragraph, w) : Styled::wrap_words(paragraph, w);
        for (const auto& chunk : chunks) {
            if (Styled::visible_blank(chunk)) {
                state.feed_all(chunk);
                continue;
            }
            out.push_back(align_balanced(chunk, state, index++));
        }
    });
    if (out.empty()) out.push_back(align(std::string(), 0));
    return out;
}

}  // namespace

std::int32_t content_width(std::string_view text) {
    if (text.empty()) return 0;
    if (Styled::printable_ascii(text)) return static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::size_t widest = 1;
    each_line(text, [&](std::string_view piece) { widest = std::max(widest, Styled::cell_line_width(piece)); });
    return static_cast<std::int32_t>(std::min<std::size_t>(widest, INT32_MAX));
}

std::int32_t widest_cluster(std::string_view text) {
    if (Styled::printable_ascii(text)) return text.empty() ? 0 : 1;
    // Escape sequences take no room. Text that shows ASCII alone (most
    // styled cells) is told so past its sequences; any other is measured
    // without them (copied only when it has some).
    bool shown = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\x1b') {
            i += Styled::escape_length(text, i);
            continue;
        }
        if (c >= 0x80) break;
        shown = true;
        ++i;
    }
    if (i >= text.size()) return shown ? 1 : 0;
    std::string stripped;
    std::string_view plain = text;
    if (Styled::has_escape(text)) plain = stripped = Styled::strip_escapes(text);
    // Measured as the lines are cut: malformed UTF-8 as the U+FFFD it is
    // drawn as, which a selector or mark after it joins.
    if (!Util::Utf8::is_valid(plain)) plain = stripped = Util::Utf8::sanitize(plain);
    return static_cast<std::int32_t>(std::min<std::size_t>(Styled::widest_cluster(plain), INT32_MAX));
}

const std::string& Base::content() {
    if (!content_) content_ = format();
    return *content_;
}

std::vector<std::string> Base::take_lines() {
    lines();
    std::vector<std::string> out = std::move(*lines_);
    lines_.reset();
    return out;
}

void Base::forget() {
    content_.reset();
    lines_.reset();
}

const std::vector<std::string>& Base::lines() {
    if (lines_) return *lines_;
    lines_ = cut_lines(
        content(), static_cast<std::size_t>(std::max(layout.width, 0)), layout.wrap_mode,
        [this](std::string text, std::int32_t index) { return align_line(std::move(text), index); },
        [this](std::string_view piece, Styled::StyleState& state, std::int32_t index) {
            return align_balanced(piece, state, index);
        });
    return *lines_;
}

std::vector<std::string> text_lines(std::string_view text, const TextLayout& layout) {
    // What the lines of an unstyled cell of a text value are (see
    // Base::align_line and Base::align_balanced).
    return cut_lines(
        text, static_cast<std::size_t>(std::max(layout.width, 0)), layout.wrap_mode,
        [&](std::string line, std::int32_t) {
            const std::size_t width = trim_text_line(line);
            return placed(std::move(line), width, layout.width, layout.justify, layout.padding_character);
        },
        [&](std::string_view piece, Styled::StyleState& state, std::int32_t) {
            std::size_t width = 0;
            std::string line = balanced_text_line(piece, state, width);
            return placed(std::move(line), width, layout.width, layout.justify, layout.padding_character);
        });
}

std::string Base::align_line(std::string text, std::int32_t line_index) const {
    const std::size_t width = is_text(value) ? trim_text_line(text) : Styled::cell_line_width(text);
    return place_line(std::move(text), width, line_index);
}

std::string Base::align_balanced(std::string_view piece, Styled::StyleState& state, std::int32_t line_index) const {
    // Text values lose their outer spaces as the piece is balanced, and are
    // measured on the way.
    if (!is_text(value)) return align_line(Styled::balance(piece, state), line_index);
    std::size_t width = 0;
    std::string text = balanced_text_line(piece, state, width);
    return place_line(std::move(text), width, line_index);
}

std::string Base::place_line(std::string text, std::size_t width, std::int32_t line_index) const {
    if (styling) text = style(text, line_index);
    return placed(std::move(text), width, layout.width, layout.alignment ? *layout.alignment : default_justify(),
                  layout.padding_character);
}

bool append_plain_text_line(std::string& out, std::string_view text, std::int32_t width, Justify justify,
                            std::string_view padding) {
    PlainLine line;
    if (!plain_line(text, width, justify, line)) return false;
    Styled::append_repeat(out, padding, line.before);
    out += line.text;
    Styled::append_repeat(out, padding, line.after);
    return true;
}

std::optional<std::string> plain_text_line(std::string_view text, std::int32_t width, Justify justify,
                                           std::string_view padding) {
    std::string out;
    if (!append_plain_text_line(out, text, width, justify, padding)) return std::nullopt;
    return out;
}

std::string Base::indicator(std::int32_t line_index) const {
    return styling ? style(layout.truncation_indicator, line_index) : layout.truncation_indicator;
}

std::string Data::format() const { return formatter(value, coords, layout.width); }

std::string Data::style(const std::string& text, std::int32_t line_index) const {
    return styler(value, coords, text, line_index);
}

Justify Data::default_justify() const {
    if (is_integer(value) || is_float(value)) return Justify::Right;
    if (is_bool(value)) return Justify::Center;
    return Justify::Left;
}

std::string Text::format() const { return formatter(value, layout.width); }

std::string Text::style(const std::string& text, std::int32_t line_index) const { return styler(text, line_index); }

std::vector<std::string> Text::padded_lines() { return padded_parts({this}, std::nullopt).front(); }

std::int64_t row_height(const std::vector<Base*>& cells, std::optional<std::int32_t> max_lines) {
    std::int64_t height = 0;
    for (Base* c : cells) height = std::max<std::int64_t>(height, c->lines().size());
    if (max_lines) height = std::min<std::int64_t>(height, *max_lines);
    return std::max<std::int64_t>(height, 0);
}

void append_padded_part(std::string& out, Base& cell, std::int64_t k, std::int64_t height) {
    const Layout& l = cell.layout;
    append_part(out, cell.lines(), {l.padding_character, l.left_padding, l.right_padding, l.width}, k, height,
                [&](std::int32_t line) { return cell.indicator(line); });
}

std::vector<std::vector<std::string>> padded_parts(const std::vector<Base*>& cells,
                                                   std::optional<std::int32_t> max_lines) {
    const std::int64_t height = row_height(cells, max_lines);
    std::vector<std::vector<std::string>> out;
    out.reserve(cells.size());
    for (Base* c : cells) {
        std::vector<std::string> parts(static_cast<std::size_t>(height));
        for (std::int64_t k = 0; k < height; ++k) append_padded_part(parts[static_cast<std::size_t>(k)], *c, k, height);
        out.push_back(std::move(parts));
    }
    return out;
}

}  // namespace Quadra::Cell
