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
    float text_size = 0;    // points
    std::size_t boxes = 0;  // laid-out boxes, what it holds in memory
};

// How much laid-out math the store may hold. A render's formulas are
// bounded by their total size, not by their number: a document of many
// small formulas typesets all of them, and one whose formulas together
// exceed the render's budget has the rest set as text (said once on
// standard error).
struct MathBudget {
    // Laid-out boxes of one render's distinct formulas together: about
    // 250 bytes each; a short inline formula takes 5 to 20, and 512 KB of
    // Markdown that is all formulas about 360,000.
    std::size_t render_boxes = 500000;
    // Kept across renders, for the formulas documents share.
    std::size_t cache_boxes = 100000;
    std::size_t cache_formulas = 4096;
    // The defaults, render_boxes replaced by a positive whole number in
    // DEZEDIZ_MAX_MATH_BOXES.
    static MathBudget from_environment();
};

class MathStore {
public:
    static MathStore& instance();

    // The id of the formula in the current render (typesetting it unless
    // cached), or -1 when it cannot be typeset or would take the render's
    // formulas past their budget.
    int add(const std::string& key, const std::string& source, bool display, float size, float line_width,
            float* out_width, float* out_height, float* out_depth);
    // The formula of an id of the current render, or null.
    std::shared_ptr<const StoredFormula> find(int id) const;
    // Ends the current render: its ids are no longer valid. Cached layouts
    // stay for the next render.
    void end_render();

    std::size_t cached() const;
    // Laid-out boxes of the current render's formulas.
    std::size_t render_boxes() const;

private:
    // Keeps a newly laid-out formula for later renders, when there is room.
    void remember(const std::string& key, const std::shared_ptr<const StoredFormula>& formula);

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const StoredFormula>> cache_;
    std::size_t cache_boxes_ = 0;
    std::vector<std::shared_ptr<const StoredFormula>> current_;
    std::map<std::string, int> current_ids_;
    std::size_t current_boxes_ = 0;
    MathBudget budget_;          // read as a render registers its first formula
    bool cache_trimmed_ = false; // this render has made room in the cache once
    bool over_budget_ = false;   // this render has had a formula refused for room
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
