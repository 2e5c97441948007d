#pragma once
// Typeset formulas between their registration by the print renderer and
// their drawing by the document container. Laid-out formulas are cached
// across renders by their key (size, width, style, source), but the ids a
// render hands out name only the formulas registered for that render: a
// "math:N" image in one document can never draw another document's formula.
#include <hpdf.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "math_typeset/kit.hpp"

namespace PdfEngine {

struct StoredFormula {
    std::shared_ptr<const tex::TeXRender> render;
    std::string source;  // UTF-8 TeX, the text a copy from the PDF yields
    float width = 0, height = 0, depth = 0;
    float text_size = 0;  // points
};

class MathStore {
public:
    // Most laid-out formulas kept at once, and most formulas one render
    // may register.
    static constexpr std::size_t CAPACITY = 4096;

    static MathStore& instance();

    // The id of the formula in the current render (typesetting it unless
    // cached), or -1 when it cannot be typeset or the render already holds
    // CAPACITY formulas.
    int add(const std::string& key, const std::string& source, bool display, float size, float line_width,
            float* out_width, float* out_height, float* out_depth);
    // The formula of an id of the current render, or null.
    std::shared_ptr<const StoredFormula> find(int id) const;
    // Ends the current render: its ids are no longer valid. Cached layouts
    // stay for the next render.
    void end_render();

    std::size_t cached() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const StoredFormula>> cache_;
    std::vector<std::shared_ptr<const StoredFormula>> current_;
    std::map<std::string, int> current_ids_;
};

// Decodes UTF-8 leniently: a malformed sequence loses its lead byte and
// decoding resumes after it; stray continuation bytes and 0xF8..0xFF drop.
std::u32string decode_formula(std::string_view utf8);

// The formula id of an image source "math:N": N is 1 to 9 decimal digits
// and nothing else. None for any other source.
std::optional<int> parse_math_id(std::string_view src);

// The part of a page that can show anything, as PDF y coordinates (up from
// the page's bottom edge).
struct PageBand {
    float low = 0, high = 0;
};

// Draws a formula of the current render like dezediz_math_draw, its black
// in the colour `rgb` (0xRRGGBB).
class GlyphForms;
// `forms`, when given, holds the glyph outlines of the document drawn into.
// With `visible`, the parts of the formula outside it are left out, and the
// formula's source for text extraction goes only with the page its top edge
// is on: a formula taller than a page is drawn on every page it spans, and
// drawn whole each time it cost time and output in the square of its size.
void draw_formula(HPDF_Page page, HPDF_Font carrier_font, int id, float x, float top, float width, uint32_t rgb,
                  GlyphForms* forms = nullptr, const PageBand* visible = nullptr);

}  // namespace PdfEngine
