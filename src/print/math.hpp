#pragma once
// Formulas of a print document as HTML: typeset by the PDF engine ("math:"
// images with the formula's metrics) when it can, else set as text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Sorrel::Pdf {

// Font size of typeset formulas, in points.
inline constexpr float MATH_FONT_SIZE = 11.0f;

// `formula` is as it stands in the rendered HTML (the HTML renderer's
// escapes in it); `max_width` is the text width of the page in points.
std::string display_math_html(std::string_view formula, float max_width);
std::string inline_math_html(std::string_view formula, float max_width);
// How many times wider than the text a typeset formula may be; the layout
// shrinks it to fit.
inline constexpr float MAX_MATH_SHRINK = 1.5f;

// The image of a typeset formula, or none when typeset math is unavailable,
// the engine rejects the formula or it is more than MAX_MATH_SHRINK times
// as wide as the text (then *too_wide is set, when given).
std::optional<std::string> math_image(std::string_view formula, bool display, float max_width,
                                      bool* too_wide = nullptr);

// The HTML of a formula given as plain TeX (the HTML renderer's escapes
// undone, a display formula without its surrounding white space): typeset,
// else for display formulas drawn as text, else approximated.
std::string formula_html(const std::string& tex, bool display, float max_width);
// The HTML approximation of a formula given as plain TeX.
std::string approximation_html(std::string_view tex, bool display);

// The formulas of one document, given as plain TeX in document order, made
// ready to set: the macros a formula defines are expanded in it and in the
// formulas after it, and \ref and \eqref become the tag of the equation
// whose \label they name, wherever in the document it stands ("??" when no
// tagged equation has it). None for a formula whose expansion fails (a
// malformed definition, a macro that never ends); it is best approximated
// as written.
std::vector<std::optional<std::string>> prepare_formulas(const std::vector<std::string>& formulas);

// The PDF engine's math functions as this code calls them; tests put their
// own in place for the life of a ScopedMathEngine.
struct MathEngine {
    int (*available)();
    int (*register_formula)(const char* latex, int display, float* width, float* height, float* depth, float text_size,
                            float max_width);
};
class ScopedMathEngine {
public:
    explicit ScopedMathEngine(MathEngine engine);
    ~ScopedMathEngine();
    ScopedMathEngine(const ScopedMathEngine&) = delete;
    ScopedMathEngine& operator=(const ScopedMathEngine&) = delete;

private:
    MathEngine previous_;
};

// The HTML renderer's escapes undone: "&lt;", "&gt;", "&quot;", "&#39;",
// "&amp;".
std::string decode_formula(std::string_view formula);

}  // namespace Sorrel::Pdf
