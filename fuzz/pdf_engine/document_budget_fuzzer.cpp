// The budget scan reads documents before the layout engine does: any HTML
// and style sheet text must be tallied in one linear pass without crashing.
#include "html_and_css.hpp"

#include <pdf_engine/document_budget.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const HtmlAndCss input(data, size);
    PdfEngine::DocumentBudget budget;
    PdfEngine::DocumentCheck check(input.html, input.css, "p { margin: 0 } * {}", budget);
    check.admit_imported_style_sheet(input.css);
    PdfEngine::clamp_span("colspan", std::string(input.html).c_str());
    return 0;
}
