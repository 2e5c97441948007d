#pragma once
// The math typesetting kit: TeX formulas laid out TeX-style with an OpenType
// math font, drawn through three abstract platform classes (Font, TextLayout,
// Graphics2D) that the program implements for its output device, and three
// factories the program defines (Font::create, Font::_create,
// TextLayout::create).
//
// Coordinates: y grows downward; one unit is one point at text size 1 pt
// per unit. A render's top-left corner is its origin when drawn at (0, 0).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "math_text/tex_parse.hpp"

namespace MathTypeset {
struct Box;
struct LoadedFont;
}  // namespace MathTypeset

namespace tex {

using color = std::uint32_t;  // ARGB, alpha in the top byte

inline constexpr color BLACK = 0xFF000000;

// A formula the kit cannot parse or lay out.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Resources are missing or unusable.
class ResourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

// Cap codes: 0 butt, 1 round, 2 square. Join codes: 0 bevel, 1 miter, 2 round.
struct Stroke {
    float lineWidth = 1;
    float miterLimit = 0;
    int cap = 0;
    int join = 0;
};

// Style bits of Font::_create and deriveFont.
inline constexpr int BOLD = 1;
inline constexpr int ITALIC = 2;

class Font {
public:
    virtual ~Font() = default;
    virtual float getSize() const = 0;
    virtual std::shared_ptr<Font> deriveFont(int style) const = 0;
    virtual bool operator==(const Font& other) const = 0;
    virtual bool operator!=(const Font& other) const = 0;

    // A font over a font file.
    static std::unique_ptr<Font> create(const std::string& file, float size);
    // A text font by family name ("Serif", "SansSerif", "Monospace") and style.
    static std::shared_ptr<Font> _create(const std::string& name, int style, float size);
};

class Graphics2D;

// A measured run of text in one font.
class TextLayout {
public:
    virtual ~TextLayout() = default;
    // x 0, y minus the ascent, the advance width, ascent plus descent.
    virtual void getBounds(Rect& bounds) = 0;
    // Draws the run with its baseline at y.
    virtual void draw(Graphics2D& g, float x, float y) = 0;
    // False when some character has no glyph in any font the layout knows.
    virtual bool hasAllGlyphs() const { return true; }

    static std::shared_ptr<TextLayout> create(const std::u32string& text, const std::shared_ptr<Font>& font);
};

class Graphics2D {
public:
    virtual ~Graphics2D() = default;
    virtual void setColor(color c) = 0;
    virtual color getColor() const = 0;
    virtual void setStroke(const Stroke& s) = 0;
    virtual const Stroke& getStroke() const = 0;
    virtual void setStrokeWidth(float w) = 0;
    virtual const Font* getFont() const = 0;
    virtual void setFont(const Font* font) = 0;
    virtual void translate(float dx, float dy) = 0;
    virtual void scale(float sx, float sy) = 0;
    virtual void rotate(float angle) = 0;
    virtual void rotate(float angle, float px, float py) = 0;
    virtual void reset() = 0;
    virtual float sx() const = 0;
    virtual float sy() const = 0;
    // A character of the current font with its origin (baseline) at x, y.
    virtual void drawChar(char32_t c, float x, float y) = 0;
    // A glyph of the current font by glyph index: the larger variants and
    // the assembly parts of growing delimiters have no code point.
    virtual void drawGlyph(int glyph, float x, float y) = 0;
    virtual void drawText(const std::u32string& text, float x, float y) = 0;
    virtual void drawLine(float x1, float y1, float x2, float y2) = 0;
    virtual void drawRect(float x, float y, float w, float h) = 0;
    virtual void fillRect(float x, float y, float w, float h) = 0;
    virtual void drawRoundRect(float x, float y, float w, float h, float rx, float ry) = 0;
    virtual void fillRoundRect(float x, float y, float w, float h, float rx, float ry) = 0;
};

class LaTeX {
public:
    // Initialises the kit from the resource root (a directory holding the
    // marker file ROOT_MARKER); finds and loads the math font. Throws
    // ResourceError when the root or the font is unusable. Not thread-safe:
    // call once before any other use.
    static void init(const std::string& root);
    static const std::string& getResRootPath();
    // The math font file in use (after init).
    static const std::string& mathFontPath();
    static bool isInitialized();
};

// The marker file of a resource root.
inline constexpr const char* ROOT_MARKER = ".quenza-math-root";

// The file name of the math font, looked for under the root's "fonts/"
// directory and then in the system's font directories.
inline constexpr const char* MATH_FONT_FILE = "DejaVuMathTeXGyre.ttf";

class Formula {
public:
    // Parses the formula; throws ParseError for anything outside the supported
    // subset, malformed input or a formula beyond the size bounds.
    void setLaTeX(const std::u32string& latex);
    const TexSyntax::NodeList& tree() const { return tree_; }

private:
    TexSyntax::NodeList tree_;
};

// Style codes of the builder.
inline constexpr int STYLE_DISPLAY = 0;
inline constexpr int STYLE_TEXT = 2;

class TeXRender {
public:
    explicit TeXRender(std::shared_ptr<const MathTypeset::Box> box, color fg);
    // Whole units, rounded up: the box the formula is drawn into.
    int getWidth() const;
    int getHeight() const;  // above and below the baseline together
    int getDepth() const;   // below the baseline
    // Draws with the top-left corner of the box at (x, y).
    void draw(Graphics2D& g, int x, int y) const;
    // The same, leaving out what lies wholly above `visible_top` or below
    // `visible_bottom` (in the coordinates of g, y down).
    void draw(Graphics2D& g, int x, int y, float visible_top, float visible_bottom) const;
    // The laid-out boxes, one per line, with their sizes in units.
    std::string dump() const;
    const MathTypeset::Box& box() const { return *box_; }

private:
    std::shared_ptr<const MathTypeset::Box> box_;
    color foreground_;
};

// Lays formulas out at their natural width: lines are never broken.
class TeXRenderBuilder {
public:
    TeXRenderBuilder& setStyle(int style) {
        style_ = style;
        return *this;
    }
    TeXRenderBuilder& setTextSize(float size) {
        size_ = size;
        return *this;
    }
    TeXRenderBuilder& setColor(color c) {
        fg_ = c;
        return *this;
    }
    // The line a display formula with an equation number spans, in points.
    TeXRenderBuilder& setWidth(float width) {
        width_ = width;
        return *this;
    }

    // Lays the formula out. Throws ParseError when it cannot be laid out and
    // ResourceError when the kit is not initialised.
    std::shared_ptr<TeXRender> build(const Formula& formula) const;

private:
    int style_ = STYLE_DISPLAY;
    float size_ = 12;
    color fg_ = BLACK;
    float width_ = 0;
};

}  // namespace tex
