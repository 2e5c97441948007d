#pragma once
// The typeset layout of a formula tree: boxes with width, height above the
// baseline and depth below it, placed TeX-style with the constants, italic
// corrections and growing glyphs of an OpenType math font.
#include <memory>
#include <string>
#include <vector>

#include "math_text/tex_parse.hpp"
#include "math_typeset/font_file.hpp"
#include "math_typeset/kit.hpp"

namespace MathTypeset {

struct Box;
using BoxPtr = std::shared_ptr<const Box>;

struct Box {
    enum class Kind { List, Glyph, Rule, Text, Space, Line };
    Kind kind = Kind::List;
    double width = 0, height = 0, depth = 0;  // points; depth below the baseline
    double italic = 0;                        // italic correction of a glyph
    std::string label;                        // what a list is, for dumps
    tex::color colour = 0;                    // List: drawn in this colour; 0 inherits

    // List: children placed relative to the list's origin on its baseline;
    // y grows downward (a positive y lowers the child).
    struct Child {
        BoxPtr box;
        double x = 0, y = 0;
    };
    std::vector<Child> children;

    // Glyph: a glyph of the font file at path, drawn at size points.
    std::shared_ptr<const LoadedFont> font;
    std::string font_path;
    int glyph = 0;
    char32_t code = 0;  // the code point it stands for, 0 for variants and parts
    double size = 0;

    // Line: a stroke across the box, from its bottom left corner to its top
    // right one when rising, else from the top left to the bottom right.
    bool rising = true;
    double thickness = 0;

    // Text: a measured run in a text font.
    std::shared_ptr<tex::TextLayout> text;
    std::u32string chars;
};

// Lays out a formula tree at a text size in points, in display or text style.
// A display formula with an equation number (\tag) spans line_width points
// when that is wider than it needs, the formula centred and the number at
// the right. Throws tex::ParseError for what the font cannot draw.
BoxPtr typeset(const TexSyntax::NodeList& formula, bool display, double size, const std::string& math_font_path,
               double line_width = 0);

// A horizontal band of the drawing surface, in its coordinates (y down):
// what lies wholly above `top` or below `bottom` is not drawn.
struct Band {
    double top = 0, bottom = 0;
};

// Draws a box with its baseline origin at (x, y); with a band, only the
// parts whose boxes reach into it (a formula taller than a page is drawn
// once per page, each time only the rows that show there).
void draw(const Box& box, tex::Graphics2D& g, double x, double y, const Band* band = nullptr);

// The rows of ink of a box drawn with its baseline origin at (0, baseline):
// the vertical extents of what it draws (glyphs, rules, text), those that
// overlap merged, top to bottom. A cut between two rows cuts no symbol.
std::vector<Band> ink_rows(const Box& box, double baseline);

// The boxes of a laid-out formula, the box itself included (a box placed
// twice counts twice): what its layout holds in memory and costs to draw.
std::size_t count_boxes(const Box& box);

// One line per box, indented by depth: kind, label or character, width,
// height and depth, and the position in its parent (y down), with one decimal.
std::string dump(const Box& box);

}  // namespace MathTypeset
