#pragma once
// The math kit's platform classes for PDF output: fonts are TrueType files
// read with stb_truetype, and every glyph is drawn as a filled path on a
// libharu page, so a formula needs no font embedded in the PDF.
#include <hpdf.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "math_typeset/font_file.hpp"
#include "math_typeset/kit.hpp"

namespace PdfEngine {

using MathTypeset::LoadedFont;

class Font_hpdf : public tex::Font {
public:
    Font_hpdf(std::string path, std::string family, int style, float size);

    float getSize() const override { return size; }
    std::shared_ptr<tex::Font> deriveFont(int style) const override;
    bool operator==(const tex::Font& other) const override;
    bool operator!=(const tex::Font& other) const override { return !(*this == other); }

    std::string path;
    std::string family;  // empty for a font made from a file
    int style = 0;       // tex::BOLD, tex::ITALIC
    float size = 0;
    std::shared_ptr<const LoadedFont> loaded;  // null: the font measures and draws nothing
};

// A run of text measured and drawn glyph by glyph: characters the font
// lacks come from the first other known font that has them (CJK from a
// fallback face), still as paths, with that font's advance widths.
class TextLayout_hpdf : public tex::TextLayout {
public:
    TextLayout_hpdf(std::u32string text, std::shared_ptr<tex::Font> font);
    void getBounds(tex::Rect& bounds) override;
    void draw(tex::Graphics2D& g, float x, float y) override;
    bool hasAllGlyphs() const override { return complete; }

    // Consecutive characters set in one font, starting at x.
    struct Segment {
        std::shared_ptr<const Font_hpdf> font;
        std::u32string text;
        float x = 0;
    };

    std::u32string text;
    std::shared_ptr<tex::Font> font;
    std::vector<Segment> segments;
    float ascent = 0;
    float descent = 0;  // positive below the baseline
    float width = 0;
    bool complete = true;  // every character found a glyph
};

// The file of another known font (registered first, then the system's)
// that has a glyph for a character; empty when none has.
std::string fallback_font_file(char32_t c);

// A drawing surface on one page. A kit point (u, v), v growing downward,
// lands on the page at (a*u + c*v + e, b*u + d*v + f) through the current
// matrix.
// The outlines of the math glyphs of one PDF document, each written once as
// a form that every use of the glyph paints: a formula draws its glyphs by
// reference instead of writing their curves again (a page of formulas wrote
// megabytes of path data, most of the render's time went into compressing
// it). Lives as long as the document it writes into.
class GlyphForms {
public:
    // The form of the glyph, made on first use; null when it has no outline.
    HPDF_XObject form(HPDF_Page page, const stbtt_fontinfo& info, int glyph);

private:
    std::map<std::pair<const stbtt_fontinfo*, int>, HPDF_XObject> forms_;
};

class Graphics2D_hpdf : public tex::Graphics2D {
public:
    Graphics2D_hpdf(HPDF_Page page, const float base_matrix[6]);

    // The formula's own black is drawn in `ink`, the colour of the text
    // around it; colours the formula names itself stay.
    void setColor(tex::color c) override { colour = c == tex::BLACK ? ink : c; }
    tex::color getColor() const override { return colour; }
    void setStroke(const tex::Stroke& s) override { stroke = s; }
    const tex::Stroke& getStroke() const override { return stroke; }
    void setStrokeWidth(float w) override { stroke.lineWidth = w; }
    const tex::Font* getFont() const override { return font; }
    void setFont(const tex::Font* f) override { font = dynamic_cast<const Font_hpdf*>(f); }
    void translate(float dx, float dy) override;
    void scale(float fx, float fy) override;
    void rotate(float angle) override;
    void rotate(float angle, float px, float py) override;
    void reset() override;
    float sx() const override { return sx_; }
    float sy() const override { return sy_; }
    void drawChar(char32_t c, float x, float y) override;
    void drawGlyph(int glyph, float x, float y) override;
    void drawText(const std::u32string& text, float x, float y) override;
    void drawLine(float x1, float y1, float x2, float y2) override;
    void drawRect(float x, float y, float w, float h) override;
    void fillRect(float x, float y, float w, float h) override;
    void drawRoundRect(float x, float y, float w, float h, float rx, float ry) override;
    void fillRoundRect(float x, float y, float w, float h, float rx, float ry) override;

    HPDF_Page page;
    float base[6];
    float m[6];
    tex::color colour = tex::BLACK;
    tex::color ink = tex::BLACK;
    tex::Stroke stroke{1, 0, 1, 2};
    const Font_hpdf* font = nullptr;
    GlyphForms* forms = nullptr;  // none: glyphs are drawn as paths in place

private:
    struct Point {
        float x, y;
    };
    Point map(float u, float v) const;
    void move_to(float u, float v);
    void line_to(float u, float v);
    void curve_to(float u1, float v1, float u2, float v2, float u3, float v3);
    void set_fill();
    void set_stroke_state();
    bool invisible() const { return colour < 0x01000000u; }
    void rect_path(float x, float y, float w, float h);
    void round_rect_path(float x, float y, float w, float h, float rx, float ry);

    float sx_ = 1, sy_ = 1;
};

// The file of a text font inside formulas by family name and style: mono
// names give the monospaced face, sans names the sans-serif faces, anything
// else the serif faces; under the root's "fonts/latin/" when the operator
// put one there, else in the system's DejaVu directory.
std::string latin_font_file(const std::string& root, const std::string& name, int style);

}  // namespace PdfEngine
