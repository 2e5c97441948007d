/*
 * Lays out a TeX formula as a block of character cells and returns it as lines of text. draw
 * parses the formula into a node tree, and Drawer walks that tree recursively. Drawer makes one
 * Box per node and joins each list through finish, which applies class-based spacing. Combinators
 * such as hconcat, vstack, with_scripts and delimited align boxes on their baseline row, and
 * core_top and core_bottom tell brackets which rows to cover; to_text then flattens the final box
 * row by row. The C-style functions share a global font name and error state: render resets the
 * error state, reports any failure there, and hands back a malloc'd buffer for release.
 */
#include "math_text/layout.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "math_text/tex_parse.hpp"
#include "math_text/tex_syntax.hpp"
#include "util/utf8.hpp"

namespace MathLayout {
namespace {

using namespace std::string_view_literals;

using TexSyntax::Alphabet;
using TexSyntax::big_ops;
using TexSyntax::BigOp;
using TexSyntax::Cls;
using TexSyntax::GridKind;
using TexSyntax::Node;
using TexSyntax::NodeList;

// ---------------------------------------------------------------------------
// Boxes: rectangles of character cells with a baseline row.

// The second cell of a character two cells wide; never written out.
constexpr char32_t WIDE_TAIL = 0;

// Bounds that keep hostile input from exhausting memory or the stack.
constexpr long MAX_CELLS = 4'000'000;

// The cells are kept row after row in one buffer: a formula makes thousands
// of small boxes, and a buffer per row cost an allocation for each of them.
struct Box {
    // Row-major: cell (r, c) is at index r * width + c, so changing width without rebuilding cells
    // breaks every row() lookup.
    std::u32string cells;  // height() rows of `width` cells
    int width = 0;
    // Row count; text_box leaves it at 1, and blank sets it from its height argument.
    int rows = 1;
    // Row index of the line the box sits on; hconcat, finish and grid rows align boxes by putting
    // this row level.
    int baseline = 0;
    // The rows that brackets around the box must cover: everything except
    // raised or lowered scripts and accents hanging over one-line content.
    int core_top = 0;
    int core_bottom = 0;
    int height() const { return rows; }
    // Rows under the baseline: a one-row box with baseline 0 gives 0. hconcat and finish take the
    // largest of these to size their output.
    int below() const { return height() - baseline - 1; }
    // No bounds check: r must be in [0, rows), and callers rely on destination boxes already being
    // sized to fit.
    char32_t* row(int r) { return cells.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width); }
    const char32_t* row(int r) const {
        return cells.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
    }
    char32_t& at(int r, int c) { return row(r)[c]; }
};

// Throws Error for a negative width, fewer than one row, more than 20000 columns, more than 2000
// rows or more than MAX_CELLS cells; render turns that Error into its error state.
void check_size(int width, int height) {
    if (width < 0 || height < 1 || static_cast<long>(width) * height > MAX_CELLS || width > 20000 || height > 2000)
        throw Error("formula too large");
}

Box blank(int width, int height = 1, int baseline = 0) {
    check_size(width, height);
    Box b;
    // All cells start as spaces, which to_text trims at row ends.
    b.cells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), U' ');
    b.width = width;
    b.rows = height;
    b.baseline = baseline;
    // The core spans every row by default; hconcat, with_scripts, radical and accent narrow it or
    // move it afterwards.
    b.core_bottom = height - 1;
    return b;
}

// Copies src with its top-left cell at (row, col) of dst. Nothing is clipped, so src must lie
// wholly inside dst.
void put(Box& dst, const Box& src, int row, int col) {
    // A zero-width box, such as the '.' delimiter or an empty list, has nothing to copy.
    if (src.width == 0) return;
    for (int r = 0; r < src.height(); ++r) std::copy_n(src.row(r), src.width, dst.row(row + r) + col);
}

// A one-row box with baseline 0, whose width counts cells rather than characters. A two-cell-wide
// character is followed by a WIDE_TAIL cell, so "日a" gives the cells 日, WIDE_TAIL and a, and a
// width of 3.
Box text_box(std::u32string_view text) {
    Box b;
    b.cells.reserve(text.size());
    for (char32_t cp : text) {
        b.cells += cp;
        if (Util::Utf8::char_width(cp) == 2) b.cells += WIDE_TAIL;
    }
    b.width = static_cast<int>(b.cells.size());
    return b;
}

// The same for UTF-8 text, decoding each character in turn.
Box text_box(std::string_view utf8) {
    Box b;
    b.cells.reserve(utf8.size());
    Util::Utf8::for_each(utf8, [&](char32_t cp, std::size_t, std::size_t) {
        b.cells += cp;
        if (Util::Utf8::char_width(cp) == 2) b.cells += WIDE_TAIL;
    });
    b.width = static_cast<int>(b.cells.size());
    return b;
}

// count copies of cell in one row; a count of 0 gives an empty box of width 0.
Box repeat_row(std::u32string_view cell, int count) {
    std::u32string s;
    for (int i = 0; i < count; ++i) s += cell;
    return text_box(s);
}

// Boxes side by side with their baselines on one row.
Box hconcat(std::initializer_list<const Box*> parts) {
    // The output has as many rows above the baseline as the tallest part has, and as many below as
    // the deepest part has. Example: a one-row box (baseline 0) beside a three-row box with
    // baseline 1 gives above 1, below 1 and three rows, and the one-row box lands on row 1.
    int above = 0, below = 0, width = 0;
    for (const Box* p : parts) {
        above = std::max(above, p->baseline);
        below = std::max(below, p->below());
        width += p->width;
    }
    Box out = blank(width, above + below + 1, above);
    // The core starts as the baseline row alone and grows to cover each part's core as placed, so
    // rows outside a part's core stay outside the result's core.
    out.core_top = above;
    out.core_bottom = above;
    int col = 0;
    for (const Box* p : parts) {
        int row = above - p->baseline;
        put(out, *p, row, col);
        out.core_top = std::min(out.core_top, row + p->core_top);
        out.core_bottom = std::max(out.core_bottom, row + p->core_bottom);
        col += p->width;
    }
    return out;
}

// Boxes stacked and centred (left-biased); the baseline is given as the row
// of part `base_part`'s baseline.
Box vstack(const std::vector<const Box*>& parts, std::size_t base_part) {
    int width = 0, height = 0;
    for (const Box* p : parts) {
        width = std::max(width, p->width);
        height += p->height();
    }
    // The core stays the full height set by blank, so every stacked part counts when a delimiter
    // is sized.
    Box out = blank(width, height);
    int row = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // If base_part is out of range, the baseline stays at row 0 from blank.
        if (i == base_part) out.baseline = row + parts[i]->baseline;
        // (width - w) / 2 rounds down, so an odd spare column goes to the right of the part.
        put(out, *parts[i], row, (width - parts[i]->width) / 2);
        row += parts[i]->height();
    }
    return out;
}

// A delimiter drawn over `height` rows; a brace's tip and an angle's point
// go on row `mid` (the baseline) when it is not at an end.
Box delimiter(char32_t d, int height, int mid) {
    // A mid outside 1..height-2 falls back to the middle row. With height 2 no mid qualifies, so
    // mid becomes 0; with height 5 and mid 0 it becomes 2.
    if (mid < 1 || mid > height - 2) mid = (height - 1) / 2;
    // '.' draws nothing: zero columns, but the full height.
    if (d == U'.') return blank(0, height, 0);
    // A one-row delimiter is the character itself.
    if (height <= 1) return text_box(std::u32string(1, d));
    // Fills one column with fill, then sets the end rows and, when middle is given, row mid. A
    // height-3 '(' thus reads ⎛, ⎜, ⎝ from top to bottom.
    auto column = [&](char32_t top, char32_t fill, char32_t bottom, char32_t middle = 0) {
        Box b = blank(1, height);
        for (int r = 0; r < height; ++r) b.at(r, 0) = fill;
        b.at(0, 0) = top;
        b.at(height - 1, 0) = bottom;
        if (middle) b.at(mid, 0) = middle;
        return b;
    };
    switch (d) {
        case U'(':
            return column(U'⎛', U'⎜', U'⎝');
        case U')':
            return column(U'⎞', U'⎟', U'⎠');
        case U'[':
            return column(U'⎡', U'⎢', U'⎣');
        case U']':
            return column(U'⎤', U'⎥', U'⎦');
        case U'⌈':
            return column(U'⎡', U'⎢', U'⎢');
        case U'⌉':
            return column(U'⎤', U'⎥', U'⎥');
        case U'⌊':
            return column(U'⎢', U'⎢', U'⎣');
        case U'⌋':
            return column(U'⎥', U'⎥', U'⎦');
        case U'|':
            return column(U'│', U'│', U'│');
        case U'‖':
            return column(U'‖', U'‖', U'‖');
        case U'{':
            // Two rows leave no room for a tip, so a two-row brace uses only the two curved
            // halves.
            return height == 2 ? column(U'⎰', U'⎪', U'⎱') : column(U'⎧', U'⎪', U'⎩', U'⎨');
        case U'}':
            return height == 2 ? column(U'⎱', U'⎪', U'⎰') : column(U'⎫', U'⎪', U'⎭', U'⎬');
        case U'⟨':
        case U'⟩': {
            Box b = blank(1, height);
            bool left = d == U'⟨';
            // Rows above mid lean one way and rows below lean the other, meeting at the angle
            // character on row mid. For ⟨ the top half uses ╱ and the bottom half uses ╲.
            for (int r = 0; r < height; ++r)
                b.at(r, 0) = r == mid ? d : (r < mid) == left ? U'╱' : U'╲';
            return b;
        }
        default:
            break;
    }
    // Any other delimiter taller than one row throws Error, which render reports.
    throw Error("delimiter cannot grow: " + Util::Utf8::encode(d));
}

// Delimiters as tall as the inner box's core, so scripts alone do not make
// brackets grow.
Box delimited(char32_t left, const Box& inner, char32_t right) {
    // Example: an inner box of four rows with baseline 2 and a superscript on row 0 outside its
    // core (core rows 1..3) gets delimiters 3 rows tall with mid 1, so the script stays outside
    // the brackets.
    int height = inner.core_bottom - inner.core_top + 1;
    int mid = inner.baseline - inner.core_top;
    Box l = delimiter(left, height, mid);
    Box r = delimiter(right, height, mid);
    // Giving each delimiter the inner baseline's offset within the core makes hconcat put the
    // delimiter's first row level with core_top.
    l.baseline = r.baseline = mid;
    return hconcat({&l, &inner, &r});
}

// Spaces between two atoms; in script styles only operators keep theirs.
int spacing(Cls a, Cls b, bool script) {
    // Spacing around operators applies in every style: Op then Ord gives 1, and so does Ord then
    // Op.
    if ((a == Cls::Op && (b == Cls::Ord || b == Cls::Op)) ||
        (b == Cls::Op && (a == Cls::Ord || a == Cls::Close || a == Cls::Op)))
        return 1;
    // In script styles no other spacing applies, so binary and relation spaces drop out.
    if (script) return 0;
    // Example in text style: "a+b" is spaced as a, one cell, +, one cell, b; in a script it is set
    // as a+b.
    if (a == Cls::Bin || b == Cls::Bin) return 1;
    if (b == Cls::Rel && a != Cls::Rel && a != Cls::Open) return 1;
    if (a == Cls::Rel && b != Cls::Rel && b != Cls::Close && b != Cls::Punct) return 1;
    if (a == Cls::Punct) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Layout of the formula tree

enum Style { DISPLAY, TEXT, SCRIPT, SCRIPTSCRIPT };

// Relies on the enum order DISPLAY < TEXT < SCRIPT < SCRIPTSCRIPT, as finish does with style >=
// SCRIPT.
Style script_style(Style s) { return s <= TEXT ? SCRIPT : SCRIPTSCRIPT; }
// Each call steps down one level, with SCRIPTSCRIPT as the floor.
Style fraction_style(Style s) { return s == DISPLAY ? TEXT : s == TEXT ? SCRIPT : SCRIPTSCRIPT; }

// left and right are the classes the item shows to its neighbours. They differ for delimited
// groups (Open and Close), and finish or atom may change them.
struct Item {
    Box box;
    Cls left = Cls::Ord;
    Cls right = Cls::Ord;
};

struct Nucleus {
    Item item;
    bool op = false;             // a big operator or operator name
    bool limits = false;         // limits above and below by default in display style
    bool always_limits = false;  // ... and in the other styles too
};

// The base's baseline becomes the result's: the base is part 1 when a superscript sits above it,
// and part 0 otherwise.
Box with_limits(const Box& base, const std::optional<Box>& sup, const std::optional<Box>& sub) {
    std::vector<const Box*> parts;
    if (sup) parts.push_back(&*sup);
    parts.push_back(&base);
    if (sub) parts.push_back(&*sub);
    return vstack(parts, sup ? 1 : 0);
}

// Superscripts on the line above a one-line base (beside the top line of
// a taller one), subscripts on the line below (beside the bottom line).
Box with_scripts(const Box& base, const std::optional<Box>& sup, const std::optional<Box>& sub) {
    // Row numbers here are relative to the base's top row and may go negative. top and bottom
    // collect the extent, and the result shifts everything down by -top.
    int hb = base.height();
    int top = 0, bottom = hb - 1;
    int sup_top = 0, sub_top = 0;
    if (sup) {
        // Example: a one-row base with a one-row sup and a one-row sub puts the sup on row -1 and
        // the sub on row 1, so top is -1 and bottom is 1; the result has three rows, with the base
        // and the baseline on row 1. For a three-row base, the sup ends on row 0 and the sub
        // starts on row 2.
        int sup_bottom = hb == 1 ? -1 : 0;
        sup_top = sup_bottom - (sup->height() - 1);
        top = std::min(top, sup_top);
    }
    if (sub) {
        sub_top = hb == 1 ? 1 : hb - 1;
        bottom = std::max(bottom, sub_top + sub->height() - 1);
    }
    int script_width = std::max(sup ? sup->width : 0, sub ? sub->width : 0);
    // Both scripts start in the column after the base, and the box is widened to fit the wider
    // script.
    Box out = blank(base.width + script_width, bottom - top + 1, base.baseline - top);
    put(out, base, -top, 0);
    // The core is the base's alone, so delimited brackets do not grow to cover the scripts.
    out.core_top = base.core_top - top;
    out.core_bottom = base.core_bottom - top;
    if (sup) put(out, *sup, sup_top - top, base.width);
    if (sub) put(out, *sub, sub_top - top, base.width);
    return out;
}

Box fraction(const Box& num, const Box& den, bool bar) {
    // At least one column, so an empty numerator and denominator still get a rule cell.
    int width = std::max({num.width, den.width, 1});
    // The rule row is the baseline (part 1); without a bar it is a blank row. The numerator and
    // the denominator are centred over it.
    Box rule = bar ? repeat_row(U"─", width) : blank(width);
    return vstack({&num, &rule, &den}, 1);
}

// A one-line radicand gets "√" and an overline; a taller one a drawn
// radical sign beside it. An index sits on the overline's row.
Box radical(const Box& body, const std::optional<Box>& index) {
    // Example without an index: the body "x" gives two rows and two columns, " _" above "√x", with
    // baseline 1. A three-row body gets a two-column sign instead: │ down the second column and ╲
    // at the foot of the first.
    const int h = body.height();
    const int sign = h == 1 ? 1 : 2;
    const int iw = index ? index->width : 0;
    const int ih = index ? index->height() : 1;
    const int lead = std::max(iw, 0);
    // Rows: the index rises above the overline row when it is taller.
    const int extra = ih - 1;
    // The overline sits on row extra, which is also the index's last row, so the index fills rows
    // 0..extra at the left.
    Box out = blank(lead + sign + body.width, extra + 1 + h, extra + 1 + body.baseline);
    if (index) put(out, *index, 0, 0);
    for (int c = 0; c < body.width; ++c) out.at(extra, lead + sign + c) = U'_';
    for (int r = 0; r < h; ++r) {
        char32_t* row = out.row(extra + 1 + r);
        if (h == 1) {
            row[lead] = U'√';
        } else {
            row[lead + 1] = U'│';
            if (r == h - 1) row[lead] = U'╲';
        }
    }
    // The body goes after the sign's columns, one row under the overline.
    put(out, body, extra + 1, lead + sign);
    // The overline and the index are left out of the core; the core's bottom keeps the full height
    // from blank.
    out.core_top = extra + 1;
    return out;
}

// The one character an accent puts over the middle of its body, or 0 for
// the accents drawn across it.
char32_t centred_accent(std::string_view name) {
    // Found by linear search. Names not listed give 0 and fall through to the remaining cases in
    // accent.
    static constexpr std::pair<std::string_view, char32_t> marks[] = {
        {"dot", U'˙'},   {"ddot", U'¨'},  {"check", U'ˇ'},    {"breve", U'˘'},
        {"acute", U'´'}, {"grave", U'`'}, {"mathring", U'˚'}, {"tilde", U'~'},
    };
    for (const auto& [accent_name, mark] : marks)
        if (accent_name == name) return mark;
    return 0;
}

Box accent(const std::string& name, const Box& body) {
    // An empty body still gets a one-column mark.
    const int w = std::max(body.width, 1);
    std::u32string mark(static_cast<std::size_t>(w), U' ');
    // The mark goes on column (w-1)/2, the left of the two middle columns when w is even: a width
    // of 4 gives column 1.
    auto centre = [&](char32_t c) { mark[static_cast<std::size_t>((w - 1) / 2)] = c; };
    if (name == "hat"sv || name == "widehat"sv)
        centre(U'^');
    else if (name == "bar"sv || name == "overline"sv)
        mark.assign(static_cast<std::size_t>(w), U'_');
    else if (name == "vec"sv || name == "overrightarrow"sv) {
        // Example: a width of 4 gives "───→".
        if (w == 1)
            mark = U"→";
        else {
            mark.assign(static_cast<std::size_t>(w - 1), U'─');
            mark += U'→';
        }
    } else if (name == "overleftarrow"sv) {
        mark = U"←";
        if (w > 1) mark.append(static_cast<std::size_t>(w - 1), U'─');
    } else if (name == "overleftrightarrow"sv) {
        // A width of 2 gives "←→" with no line between the heads; a width of 5 gives "←───→".
        if (w == 1)
            mark = U"↔";
        else {
            mark = U"←";
            mark.append(static_cast<std::size_t>(std::max(w - 2, 0)), U'─');
            mark += U'→';
        }
    } else if (char32_t c = centred_accent(name))
        centre(c);
    else if (name == "widetilde"sv)
        mark.assign(static_cast<std::size_t>(w), U'~');
    else if (name == "underline"sv)
        mark.assign(static_cast<std::size_t>(w), U'‾');
    // A name that matches no case leaves the mark row all spaces.
    Box line = text_box(mark);
    const bool below = name == "underline"sv;
    // For an over-accent, the mark is part 0 and the baseline stays in the body (part 1). For
    // underline, the body is part 0, keeps its own baseline, and the line follows it.
    Box out = below ? vstack({&body, &line}, 0) : vstack({&line, &body}, 1);
    // The accent hangs over the body like a script.
    const int shift = below ? 0 : 1;
    // An over-accent pushes the body down one row, so the core moves down with it and the mark row
    // stays outside the core; for underline the core keeps its rows.
    out.core_top = body.core_top + shift;
    out.core_bottom = body.core_bottom + shift;
    return out;
}

enum class Env { Matrix, Cases, Aligned, Gathered, Array };

// vrules and hrules: the rules of an array before each column and above each
// row (then after the last), drawn as single lines whatever their count.
Box layout_grid(std::vector<std::vector<Box>>& grid, Env env, const std::string& array_aligns,
                const std::vector<int>& vrules, const std::vector<int>& hrules) {
    // Short rows are padded with empty cells up to the widest row's column count, and each column
    // is as wide as its widest cell.
    std::size_t cols = 0;
    for (const auto& row : grid) cols = std::max(cols, row.size());
    // Throws Error beyond 100000 cells, before any padding is done.
    if (cols * grid.size() > 100000) throw Error("formula too large");
    for (auto& row : grid) row.resize(cols, blank(0));
    std::vector<int> widths(cols, 0);
    for (const auto& row : grid)
        for (std::size_t c = 0; c < cols; ++c) widths[c] = std::max(widths[c], row[c].width);
    // Aligned pairs its columns: even columns are right-aligned and odd ones left-aligned, with no
    // gap before them, so "x" and "=1" meet at the relation. An Array uses its column letters and
    // centres any column without a letter.
    auto align = [&](std::size_t c) -> char {
        switch (env) {
            case Env::Aligned:
                return c % 2 == 0 ? 'r' : 'l';
            case Env::Cases:
                return 'l';
            case Env::Array:
                return c < array_aligns.size() ? array_aligns[c] : 'c';
            default:
                return 'c';
        }
    };
    auto gap = [&](std::size_t c) -> int {  // before column c
        if (c == 0) return 0;
        // Two cells go between columns, except inside an Aligned pair.
        return env == Env::Aligned && c % 2 == 1 ? 0 : 2;
    };
    auto ruled = [](const std::vector<int>& rules, std::size_t i) { return i < rules.size() && rules[i] > 0; };
    std::vector<int> x(cols, 0), rule_x;
    int width = 0;
    // A leading rule takes column 0 and a space after it. A rule between columns takes space,
    // rule, space in place of the gap, and a trailing rule takes a space, then the rule. Example:
    // two one-cell columns ruled everywhere give width 9, rules at columns 0, 4 and 8, and cells
    // at columns 2 and 6.
    if (ruled(vrules, 0)) {
        rule_x.push_back(0);
        width = 2;
    }
    for (std::size_t c = 0; c < cols; ++c) {
        if (c > 0 && ruled(vrules, c)) {
            rule_x.push_back(width + 1);
            width += 3;
        } else {
            width += gap(c);
        }
        x[c] = width;
        width += widths[c];
    }
    if (ruled(vrules, cols)) {
        rule_x.push_back(width + 1);
        width += 2;
    }
    // Each row is as tall as its tallest cell above the row baseline plus its deepest cell below
    // it. A ruled row gets one rule row above it, and one more rule row follows the last row when
    // hrules has an entry past it.
    std::vector<int> above(grid.size(), 0), below(grid.size(), 0), top(grid.size(), 0), rule_y;
    int height = 0;
    for (std::size_t r = 0; r < grid.size(); ++r) {
        for (const Box& b : grid[r]) {
            above[r] = std::max(above[r], b.baseline);
            below[r] = std::max(below[r], b.below());
        }
        if (ruled(hrules, r)) rule_y.push_back(height++);
        top[r] = height;
        height += above[r] + below[r] + 1;
    }
    if (ruled(hrules, grid.size())) rule_y.push_back(height++);
    // The grid's baseline is row (height-1)/2, the upper of the two middle rows when the height is
    // even.
    Box out = blank(width, height, (height - 1) / 2);
    for (std::size_t r = 0; r < grid.size(); ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            const Box& b = grid[r][c];
            int slack = widths[c] - b.width;
            // slack is the column's spare width: 'l' puts it to the right of the cell, 'r' to the
            // left, and centring splits it, with the odd column going to the right.
            int dx = align(c) == 'l' ? 0 : align(c) == 'r' ? slack : slack / 2;
            put(out, b, top[r] + above[r] - b.baseline, x[c] + dx);
        }
    }
    // Row rules are drawn first across the full width, and column rules then go over them.
    for (int ry : rule_y)
        for (int c = 0; c < width; ++c) out.at(ry, c) = U'─';
    for (int rx : rule_x)
        for (int ry = 0; ry < height; ++ry) {
            char32_t& cell = out.at(ry, rx);
            // Cells that are not on a row rule simply become │.
            if (cell != U'─') {
                cell = U'│';
                continue;
            }
            // Where a row rule crosses: a corner, a tee or a cross by the
            // rules that go on from there.
            const bool up = ry > 0, down = ry + 1 < height, left = rx > 0, right = rx + 1 < width;
            // Indexed by whether a rule goes on up, down, left and right of the crossing, judged
            // only by the box edges, since every rule spans the whole box. The top-left corner
            // (down and right) gives ┌, a crossing on the top edge gives ┬, and an inner crossing
            // gives ┼.
            static const char32_t joints[2][2][2][2] = {
                // [up][down][left][right]
                {{{U'─', U'─'}, {U'─', U'─'}}, {{U'─', U'┌'}, {U'┐', U'┬'}}},
                {{{U'─', U'└'}, {U'┘', U'┴'}}, {{U'│', U'├'}, {U'┤', U'┼'}}},
            };
            cell = joints[up][down][left][right];
        }
    return out;
}

// Lays out a list: binary operators without operands become ordinary,
// then spaces go between atoms. The boxes are set side by side on their
// baselines straight into the result, the spaces as blank columns.
Box finish(std::vector<Item>& items, Style style) {
    // next_atom skips Skip items (spaces, tags and style changes), so a Bin's neighbours are the
    // nearest real atoms on either side.
    auto next_atom = [&](std::size_t from) {
        while (from < items.size() && items[from].left == Cls::Skip) ++from;
        return from;
    };
    std::size_t prev_atom = items.size();  // none yet
    for (std::size_t i = next_atom(0); i < items.size();) {
        const std::size_t next = next_atom(i + 1);
        Item& it = items[i];
        if (it.left == Cls::Bin) {
            // With no atom before it, a Bin counts as coming after an Open; with none after it, as
            // coming before a Close. So the leading minus in "-x" turns Ord and gets no spaces.
            Cls prev = prev_atom < items.size() ? items[prev_atom].right : Cls::Open;
            Cls after = next < items.size() ? items[next].left : Cls::Close;
            // The next atom's class is read before that atom is adjusted, while the previous
            // atom's class is already final. In "a + + b" the first + stays Bin, and the second,
            // coming after a Bin, becomes Ord.
            if (prev == Cls::Bin || prev == Cls::Op || prev == Cls::Rel || prev == Cls::Open || prev == Cls::Punct ||
                after == Cls::Rel || after == Cls::Close || after == Cls::Punct)
                it.left = it.right = Cls::Ord;
        }
        prev_atom = i;
        i = next;
    }
    // Calls place(item, column) for every item, in order, and gives the
    // width of the row.
    auto columns = [&](auto&& place) {
        // Spacing is added only between non-Skip items; Skip items still take their own width,
        // such as the blank columns of a Space node.
        int col = 0;
        const Item* prev = nullptr;
        for (const Item& it : items) {
            if (it.left != Cls::Skip) {
                // style >= SCRIPT means SCRIPT or SCRIPTSCRIPT, by the enum order.
                if (prev) col += spacing(prev->right, it.left, style >= SCRIPT);
                prev = &it;
            }
            place(it, col);
            col += it.box.width;
        }
        return col;
    };
    int above = 0, below = 0;
    // A first pass measures the row, and a second pass with the same lambda places the items, so
    // both passes give every item the same column.
    const int width = columns([&](const Item& it, int) {
        above = std::max(above, it.box.baseline);
        below = std::max(below, it.box.below());
    });
    // A list of one box is that box (held to the bounds of any other).
    if (items.size() == 1) {
        // The bounds are checked even though no blank is built here. The box is moved out
        // unchanged except for its core, which is widened to include the baseline row.
        check_size(width, above + below + 1);
        Box out = std::move(items.front().box);
        out.core_top = std::min(out.core_top, out.baseline);
        out.core_bottom = std::max(out.core_bottom, out.baseline);
        return out;
    }
    // The baseline is row above, and each item is placed so that its own baseline falls on that
    // row.
    Box out = blank(width, above + below + 1, above);
    out.core_top = above;
    out.core_bottom = above;
    columns([&](const Item& it, int col) {
        const int row = above - it.box.baseline;
        put(out, it.box, row, col);
        out.core_top = std::min(out.core_top, row + it.box.core_top);
        out.core_bottom = std::max(out.core_bottom, row + it.box.core_bottom);
    });
    return out;
}

// Any style other than display, text and script maps to SCRIPTSCRIPT.
Style style_of(TexSyntax::Style s) {
    switch (s) {
        case TexSyntax::Style::Display:
            return DISPLAY;
        case TexSyntax::Style::Text:
            return TEXT;
        case TexSyntax::Style::Script:
            return SCRIPT;
        default:
            return SCRIPTSCRIPT;
    }
}

// The character cells an explicit space takes: none for negative spaces,
// one up to an em, two per em beyond.
int space_cells(double em) {
    // Examples: -0.2 em gives 0, 0.5 em gives 1, 1 em gives 2 (2.5 truncated), and 1.5 em gives 3
    // (3.5 truncated).
    if (em <= 0) return 0;
    if (em < 1) return 1;
    return static_cast<int>(em * 2 + 0.5);
}

// Accent marks as the drawing shows them, by the accent's combining mark.
std::string accent_name(char32_t mark, bool wide) {
    // Marks are Unicode combining characters. wide picks the stretched form where one is drawn,
    // and any other mark is drawn as hat.
    switch (mark) {
        case 0x0302:
            return wide ? "widehat" : "hat";
        case 0x0303:
            return wide ? "widetilde" : "tilde";
        case 0x0304:
            return "bar";
        case 0x20D7:
            return wide ? "overrightarrow" : "vec";
        case 0x20D6:
            return "overleftarrow";
        case 0x20E1:
            return "overleftrightarrow";
        case 0x0307:
            return "dot";
        case 0x0308:
            return "ddot";
        case 0x030C:
            return "check";
        case 0x0306:
            return "breve";
        case 0x0301:
            return "acute";
        case 0x0300:
            return "grave";
        case 0x030A:
            return "mathring";
        default:
            return "hat";
    }
}

// A linear search of big_ops by UTF-8 text. It returns nullptr when the operator has no table
// entry, and nucleus then draws the operator's text on one line.
const BigOp* big_op_of(const std::u32string& text) {
    const std::string key = Util::Utf8::from_u32(text);
    for (const BigOp& op : big_ops())
        if (key == op.text) return &op;
    return nullptr;
}

// Draws the tree of a formula as character cells.
class Drawer {
public:
    // Every formula starts in display style, so its big operators may take their tall drawing and
    // their limits.
    Box formula(const NodeList& nodes) { return list(nodes, DISPLAY); }

private:
    // A StyleChange node switches the style for the later nodes of this list only, and finish
    // spaces the whole list by the style in force at its end. lead_ord puts an empty Ord first, so
    // a cell that starts with a relation or binary operator is spaced as if it followed an
    // operand.
    Box list(std::span<const Node> nodes, Style style, bool lead_ord = false) {
        std::vector<Item> items;
        items.reserve(nodes.size() + 1);
        if (lead_ord) items.push_back({blank(0), Cls::Ord, Cls::Ord});
        for (const Node& n : nodes) {
            if (n.kind == Node::Kind::StyleChange) {
                style = style_of(*n.style);
                continue;
            }
            items.push_back(atom(n, style));
        }
        return finish(items, style);
    }

    // A node with its scripts, as one item.
    Item atom(const Node& n, Style style) {
        // Only Scripts nodes carry scripts: parts[0][0] is the nucleus, parts[1] the raised list
        // and parts[2] the lowered one.
        if (n.kind != Node::Kind::Scripts) return nucleus(n, style).item;
        Nucleus base = nucleus(n.parts[0][0], style);
        std::optional<Box> sup, sub;
        if (n.has_sup) {
            // Primes stay on the line, after the nucleus; what follows them
            // is a superscript.
            const NodeList& raised = n.parts[1];
            // Example: with two primes at the front of the raised list, ′′ follows the nucleus on
            // its line, and only the nodes after the primes form a superscript. If the primes are
            // all there is, no superscript is made.
            const std::size_t primes = TexSyntax::leading_primes(raised);
            if (primes) {
                const Box marks = text_box(std::u32string(primes, U'′'));
                base.item.box = hconcat({&base.item.box, &marks});
            }
            if (primes < raised.size())
                sup = list(std::span<const Node>(raised).subspan(primes), script_style(style));
        }
        if (n.has_sub) sub = list(n.parts[2], script_style(style));
        if (!sup && !sub) return std::move(base.item);
        // An explicit n.limits wins when it is set. Otherwise an operator takes limits only if it
        // defaults to them, and then only in display style unless always_limits is set;
        // non-operators always take side scripts.
        bool limits = base.op && n.limits.value_or(base.limits && (style == DISPLAY || base.always_limits));
        Box box = limits ? with_limits(base.item.box, sup, sub) : with_scripts(base.item.box, sup, sub);
        Item out = std::move(base.item);
        out.box = std::move(box);
        // The script column already separates an operator from its operand.
        if (base.op && !limits) out.right = Cls::Ord;
        return out;
    }

    // Blackboard capitals, small letters and digits are shifted from the start of their own range,
    // except the seven capitals in holes, which take separate characters. Anything else, and every
    // other alphabet, is drawn as given.
    static Box char_box(char32_t c, Alphabet alphabet) {
        if (alphabet == Alphabet::Blackboard) {
            static const std::unordered_map<char32_t, char32_t> holes = {
                {U'C', U'ℂ'}, {U'H', U'ℍ'}, {U'N', U'ℕ'}, {U'P', U'ℙ'}, {U'Q', U'ℚ'}, {U'R', U'ℝ'}, {U'Z', U'ℤ'}};
            if (auto it = holes.find(c); it != holes.end())
                c = it->second;
            else if (c >= U'A' && c <= U'Z')
                c = 0x1D538 + (c - U'A');
            else if (c >= U'a' && c <= U'z')
                c = 0x1D552 + (c - U'a');
            else if (c >= U'0' && c <= U'9')
                c = 0x1D7D8 + (c - U'0');
        }
        return text_box(std::u32string(1, c));
    }

    // Builds the box of one node without its scripts, since Scripts nodes go through atom. The
    // item's classes start as the node's class, and some cases override them.
    Nucleus nucleus(const Node& n, Style style) {
        Nucleus out;
        Item& it = out.item;
        it.left = it.right = n.cls;
        switch (n.kind) {
            case Node::Kind::Char:
                // Only a single character goes through the alphabet mapping; longer text is drawn
                // as it stands.
                it.box = n.text.size() == 1 ? char_box(n.text[0], n.alphabet) : text_box(n.text);
                break;
            case Node::Kind::OpName:
                it.box = text_box(n.text);
                out.op = n.cls == Cls::Op;
                out.limits = n.default_limits;
                break;
            case Node::Kind::Text:
                it.box = text_box(n.text);
                it.left = it.right = Cls::Ord;
                break;
            case Node::Kind::Group:
                it.box = list(n.parts[0], style);
                // A group of class Op behaves as a big operator with limits.
                out.op = out.limits = n.cls == Cls::Op;
                break;
            case Node::Kind::Scripts:
                it = atom(n, style);
                break;
            case Node::Kind::Fraction: {
                // An explicit style of Text gives TEXT, and any other explicit style gives SCRIPT;
                // otherwise the numerator and denominator go one step down from the surrounding
                // style.
                Style s = n.style ? (*n.style == TexSyntax::Style::Text ? TEXT : SCRIPT) : fraction_style(style);
                Box num = list(n.parts[0], s);
                Box den = list(n.parts[1], s);
                // Without a bar, the stack is put in parentheses as tall as its core.
                it.box = n.bar ? fraction(num, den, true) : delimited(U'(', fraction(num, den, false), U')');
                break;
            }
            case Node::Kind::Radical: {
                std::optional<Box> index;
                // The index is always set in scriptscript style, and an empty index list gives no
                // index.
                if (!n.parts[1].empty()) index = list(n.parts[1], SCRIPTSCRIPT);
                it.box = radical(list(n.parts[0], style), index);
                break;
            }
            case Node::Kind::BigOp: {
                const BigOp* op = big_op_of(n.text);
                // The tall drawing is used only in display style and only when the table gives
                // one. Its rows are stacked centred, and its baseline row is taken from the table.
                if (op && style == DISPLAY && op->tall[0]) {
                    std::vector<Box> rows;
                    for (const char* r : op->tall) rows.push_back(text_box(std::string_view(r)));
                    std::vector<const Box*> parts;
                    for (const Box& r : rows) parts.push_back(&r);
                    it.box = vstack(parts, 0);
                    it.box.baseline = op->baseline;
                } else {
                    it.box = text_box(n.text);
                }
                out.op = true;
                out.limits = n.default_limits;
                break;
            }
            case Node::Kind::Delimited:
                // text[0] and text[1] are the left and right delimiters; the whole item spaces as
                // Open on its left and as Close on its right.
                it.box = delimited(n.text[0], list(n.parts[0], style), n.text[1]);
                it.left = Cls::Open;
                it.right = Cls::Close;
                break;
            case Node::Kind::Paired:
                it.box = delimited(n.text[0], list(n.parts[0], style), n.text[1]);
                it.left = Cls::Open;
                it.right = Cls::Close;
                break;
            case Node::Kind::BigDelim:
                // A sized delimiter is drawn as its single character on one row.
                it.box = text_box(std::u32string(1, n.text[0]));
                break;
            case Node::Kind::Accent:
                it.box = accent(accent_name(n.text[0], n.wide), list(n.parts[0], style));
                break;
            case Node::Kind::Overline:
                it.box = accent("overline", list(n.parts[0], style));
                break;
            case Node::Kind::Brace: {
                Box body = list(n.parts[0], style);
                const bool over = n.text == U"⏞";
                // The brace row is at least three cells wide, with rounded ends at the sides and a
                // tip at column (w-1)/2. always_limits sends any scripts above and below in every
                // style.
                const int w = std::max(body.width, 3);
                std::u32string row(static_cast<std::size_t>(w), U'─');
                row.front() = over ? U'╭' : U'╰';
                row.back() = over ? U'╮' : U'╯';
                row[static_cast<std::size_t>((w - 1) / 2)] = over ? U'┴' : U'┬';
                Box brace = text_box(row);
                it.box = over ? vstack({&brace, &body}, 1) : vstack({&body, &brace}, 0);
                out.op = out.limits = out.always_limits = true;
                break;
            }
            case Node::Kind::Underline:
                it.box = accent("underline", list(n.parts[0], style));
                break;
            case Node::Kind::Stack: {
                Box body = list(n.parts[0], style);
                std::optional<Box> over, under;
                // The over and under parts are set in script style and stacked with with_limits;
                // empty ones are left out.
                if (!n.parts[1].empty()) over = list(n.parts[1], script_style(style));
                if (!n.parts[2].empty()) under = list(n.parts[2], script_style(style));
                it.box = with_limits(body, over, under);
                break;
            }
            case Node::Kind::Space:
                it.box = blank(space_cells(n.amount));
                // Skip keeps spaces out of class spacing and out of the binary-operator checks in
                // finish, while their blank width stays.
                it.left = it.right = Cls::Skip;
                break;
            case Node::Kind::Grid:
                it.box = grid(n, style);
                it.left = it.right = Cls::Ord;
                break;
            case Node::Kind::StyleChange:
                it.box = blank(0);
                it.left = it.right = Cls::Skip;
                break;
            case Node::Kind::Colored:  // colour has no place in plain text
                it.box = list(n.parts[0], style);
                // A single coloured node keeps that node's class, so it spaces as it would without
                // colour.
                if (n.parts[0].size() != 1)
                    it.left = it.right = Cls::Ord;
                else
                    it.left = it.right = n.parts[0][0].cls;
                break;
            case Node::Kind::Boxed: {
                Box body = list(n.parts[0], style);
                it.left = it.right = Cls::Ord;
                if (!n.frame) {  // a terminal drawing has no background colours
                    it.box = std::move(body);
                    break;
                }
                // The side column shares the body's baseline, so hconcat lines it up with the body
                // row for row. The top and bottom rows span the framed width with corners at their
                // ends, and the baseline stays the body's, one row lower.
                Box side = blank(1, body.height(), body.baseline);
                for (int r = 0; r < side.height(); ++r) side.at(r, 0) = U'│';
                Box middle = hconcat({&side, &body, &side});
                Box top = repeat_row(U"─", middle.width), bottom = top;
                top.cells.front() = U'┌';
                top.cells.back() = U'┐';
                bottom.cells.front() = U'└';
                bottom.cells.back() = U'┘';
                it.box = vstack({&top, &middle, &bottom}, 1);
                it.left = it.right = Cls::Ord;
                break;
            }
            case Node::Kind::Phantom: {
                Box body = list(n.parts[0], style);
                // With amount 2 the phantom takes no columns; otherwise its blank keeps the body's
                // width. Either way it is one row tall.
                it.box = blank(n.amount == 2 ? 0 : body.width);
                it.left = it.right = Cls::Ord;
                break;
            }
            case Node::Kind::XArrow: {
                Box over = list(n.parts[0], script_style(style));
                std::optional<Box> under;
                if (!n.parts[1].empty()) under = list(n.parts[1], script_style(style));
                // The arrow is two cells longer than the longer label. It has a head at the right
                // end for →, and at the left end for any other text.
                const int w = std::max(over.width, under ? under->width : 0) + 2;
                Box arrow = repeat_row(U"─", w);
                if (n.text == U"→")
                    arrow.cells.back() = U'→';
                else
                    arrow.cells.front() = U'←';
                // The upper label is laid out in any case to size the arrow, but it is drawn only
                // when parts[0] is non-empty.
                it.box = with_limits(arrow, n.parts[0].empty() ? std::nullopt : std::optional<Box>(over), under);
                it.left = it.right = Cls::Rel;
                break;
            }
            case Node::Kind::Tag: {
                const Box gap = blank(2), tag = text_box(n.text);
                it.box = hconcat({&gap, &tag});
                // A tag is a Skip item: two blank cells and then its text, with no class spacing
                // on either side.
                it.left = it.right = Cls::Skip;
                break;
            }
            case Node::Kind::Cancel: {
                // Cells cannot strike through: a slash before the body
                // marks it struck out (both slashes for \xcancel).
                static const char32_t* const marks[] = {U"╱", U"╲", U"╳"};
                // amount is clamped to 1..3 to pick ╱, ╲ or ╳. A non-empty parts[1] adds → and
                // that value after the body.
                const Box mark = text_box(std::u32string_view(marks[std::clamp(static_cast<int>(n.amount), 1, 3) - 1]));
                const Box body = list(n.parts[0], style);
                if (n.parts[1].empty()) {
                    it.box = hconcat({&mark, &body});
                } else {
                    const Box arrow = text_box(std::u32string_view(U"→")), value = list(n.parts[1], style);
                    it.box = hconcat({&mark, &body, &arrow, &value});
                }
                it.left = it.right = Cls::Ord;
                break;
            }
            case Node::Kind::Negated: {
                const Box slash = text_box(std::u32string_view(U"/")), body = list(n.parts[0], style);
                // The slash goes before the body, and the item keeps the node's class.
                it.box = hconcat({&slash, &body});
                break;
            }
        }
        return out;
    }

    Box grid(const Node& n, Style style) {
        Env env = Env::Matrix;
        switch (n.grid) {
            case GridKind::Matrix:
                env = Env::Matrix;
                break;
            case GridKind::Cases:
                env = Env::Cases;
                break;
            case GridKind::Aligned:
                env = Env::Aligned;
                break;
            case GridKind::Gathered:
            case GridKind::Substack:
                env = Env::Gathered;
                break;
            case GridKind::Array:
                env = Env::Array;
                break;
        }
        // Aligned and Gathered cells keep the surrounding style; other environments set their
        // cells in fraction_style(DISPLAY), which is TEXT.
        const Style cell_style = env == Env::Aligned || env == Env::Gathered ? style : fraction_style(DISPLAY);
        std::vector<std::vector<Box>> cells(static_cast<std::size_t>(n.rows));
        // parts holds the cells row by row: cell (r, c) is parts[r * cols + c]. Odd Aligned
        // columns get a leading Ord, so their relation keeps its space.
        for (int r = 0; r < n.rows; ++r)
            for (int c = 0; c < n.cols; ++c)
                cells[static_cast<std::size_t>(r)].push_back(list(n.parts[static_cast<std::size_t>(r * n.cols + c)],
                                                                  cell_style, env == Env::Aligned && c % 2 == 1));
        // A one-by-one grid is its single cell and skips layout_grid, so its rules are not drawn.
        Box body =
            n.rows == 1 && n.cols == 1 ? std::move(cells[0][0]) : layout_grid(cells, env, n.aligns, n.vrules, n.hrules);
        // n.text gives the two delimiters only when it has two characters. With '.' on both sides,
        // the body is returned as it is.
        const char32_t left = n.text.size() == 2 ? n.text[0] : U'.', right = n.text.size() == 2 ? n.text[1] : U'.';
        return left == U'.' && right == U'.' ? body : delimited(left, body, right);
    }
};

// Each row ends with a newline, so a box of h rows gives h lines. WIDE_TAIL cells are skipped,
// since the character before them already fills both columns.
std::string to_text(const Box& box) {
    std::string out;
    out.reserve(box.cells.size() + static_cast<std::size_t>(box.height()));
    for (int r = 0; r < box.height(); ++r) {
        // Trailing spaces are dropped: the text up to the last other cell.
        std::size_t kept = out.size();
        for (const char32_t* c = box.row(r); c != box.row(r) + box.width; ++c) {
            if (*c == WIDE_TAIL) continue;
            // Most cells hold letters, digits and spaces.
            if (*c < 0x80)
                out += static_cast<char>(*c);
            else
                Util::Utf8::append(out, *c);
            // kept holds the output length after the last non-space cell, so the resize trims
            // trailing spaces and an all-blank row becomes an empty line.
            if (*c != U' ') kept = out.size();
        }
        out.resize(kept);
        out += '\n';
    }
    return out;
}

// State of the C-style interface.
std::string g_root_font = "text";
// render resets this on every call, and error_state and error_message read it.
int g_error_state = 0;
std::string g_error_message;

}  // namespace

// Parses the formula, lays it out from display style and flattens the result to text. Layout
// throws Error for oversized formulas and for delimiters that cannot grow.
std::string draw(std::string_view tex) { return to_text(Drawer().formula(TexSyntax::parse(tex))); }

// A null name resets the font to "text".
void set_root_font(const char* name) { g_root_font = name ? name : "text"; }

const std::string& root_font() { return g_root_font; }

// Clears the error state first, so error_state and error_message describe the latest call.
char* render(const char* tex) {
    g_error_state = 0;
    g_error_message.clear();
    if (!tex) {
        g_error_state = 1;
        g_error_message = "no formula";
        return nullptr;
    }
    std::string text;
    // Only Error and std::bad_alloc are caught; each leaves the result null with error_state at 1.
    try {
        text = draw(tex);
    } catch (const Error& e) {
        g_error_state = 1;
        g_error_message = e.what();
        return nullptr;
    } catch (const std::bad_alloc&) {
        g_error_state = 1;
        g_error_message = "out of memory";
        return nullptr;
    }
    // The result is a malloc'd, NUL-terminated copy owned by the caller. The caller gives it back
    // through release, which frees it with std::free.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) {
        g_error_state = 1;
        g_error_message = "out of memory";
        return nullptr;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

int error_state() { return g_error_state; }

// The pointer refers to the stored message, which the next render call clears or replaces.
const char* error_message() { return g_error_message.c_str(); }

// std::free on a null pointer has no effect, so passing the null result of a failed render is
// allowed.
void release(char* text) { std::free(text); }

}  // namespace MathLayout
