// The style texts of any document bounded before the layout engine reads
// them: the selectors counted over the document's element table (every
// combinator, pseudo-class and attribute test the engine knows, and those
// it does not), and the var() references measured, the document's style
// elements and the style sheet of the render together, then a sheet it
// imports. Never a crash, and never more counting than the budget allows.
#include "html_and_css.hpp"

#include <pdf_engine/document_budget.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const HtmlAndCss input(data, size);
    PdfEngine::DocumentBudget budget;
    // Small, so that a costly selector is left out after a short count.
    budget.max_selector_tries = 2e5;
    PdfEngine::DocumentCheck check(input.html, input.css, "", budget);
    if (!check.refusal().empty()) return 0;
    const PdfEngine::BoundedStyles styles = check.bound_styles(input.css, input.html);
    if (check.admit_imported_style_sheet(styles.css)) (void)check.bound_imported(styles.css);
    return 0;
}
