// The style texts of any document bounded before the layout engine reads
// them: the selectors counted over the document's element table (every
// combinator, pseudo-class and attribute test the engine knows, and those
// it does not), and the var() references measured, the document's style
// elements and the style sheet of the render together, then a sheet it
// imports. Never a crash, and never more counting than the budget allows.
//
// Each sheet handed on is parsed by the layout engine itself, which must
// end, and must read from it what CSS reads from the sheet as written, but
// the selectors the count says were left out (selector_lists_check.hpp):
// every selector kept, once, with its rule's declarations, and none left
// out. What mending the sheet took out is counted as left out too, and the
// sheet handed on needs no more mending.
#include "html_and_css.hpp"
#include "selector_lists_check.hpp"

#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/selector_cost.hpp>
#include <pdf_engine/sheet_text.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Small, so that a costly selector is left out after a short count.
constexpr double kTries = 2e5;

void check_bound(PdfEngine::SelectorBudget& budget, std::string_view css) {
    const std::size_t before = budget.dropped() + budget.unreadable();
    std::vector<bool> left_out;
    const std::string handed_on = budget.bound(css, &left_out);
    const std::string fault = SelectorListsCheck::fault(css, handed_on, left_out);
    if (!fault.empty()) {
        std::fprintf(stderr, "sheet handed on: %s\n", fault.c_str());
        std::abort();
    }
    // Read again (as the bound of var() references reads it), a sheet
    // handed on needs no more mending.
    if (PdfEngine::SheetText(handed_on).written != handed_on) {
        std::fprintf(stderr, "the sheet handed on is mended again\n");
        std::abort();
    }
    const auto marked = static_cast<std::size_t>(std::count(left_out.begin(), left_out.end(), true)) +
                        PdfEngine::SheetText(css).left_out;
    if (marked != budget.dropped() + budget.unreadable() - before) {
        std::fprintf(stderr, "%zu selectors left out, %zu counted\n", marked,
                     budget.dropped() + budget.unreadable() - before);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HtmlAndCss input(data, size);
    // The style sheet as a C string, as the engine's interface takes it.
    input.css = input.css.substr(0, input.css.find('\0'));
    PdfEngine::DocumentBudget budget;
    budget.max_selector_tries = kTries;
    PdfEngine::DocumentCheck check(input.html, input.css, "", budget);
    if (!check.refusal().empty()) return 0;
    {
        const PdfEngine::DocumentShape shape(input.html);
        PdfEngine::SelectorBudget selectors(shape, kTries);
        for (const auto& [begin, end] : shape.style_sheets()) check_bound(selectors, input.html.substr(begin, end - begin));
        check_bound(selectors, input.css);
    }
    const PdfEngine::BoundedStyles styles = check.bound_styles(input.css, input.html);
    // What the engine is handed in the end, its declarations bounded too.
    (void)SelectorListsCheck::engine_reading(styles.css);
    if (check.admit_imported_style_sheet(styles.css)) (void)check.bound_imported(styles.css);
    return 0;
}
