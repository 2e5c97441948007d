// The budget scan reads documents before the layout engine does: any HTML
// and style sheet text must be tallied in one linear pass without crashing.
#include <pdf_engine/document_budget.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // HTML, then the style sheet after the first zero byte.
    const std::size_t split = input.find('\0');
    const std::string_view html = input.substr(0, split);
    const std::string_view css = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    PdfEngine::DocumentBudget budget;
    const PdfEngine::DocumentCheck check(html, css, "p { margin: 0 } * {}", budget);
    PdfEngine::DocumentCheck::admit_imported_style_sheet(css);
    PdfEngine::clamp_span("colspan", std::string(html).c_str());
    return 0;
}
