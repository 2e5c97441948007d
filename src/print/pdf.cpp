#include <print/pdf.hpp>

#include <util/strings.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace Sorrel::Pdf {

namespace {

float to_float(double value) {
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        throw std::overflow_error("value out of the 32-bit float range");
    return static_cast<float>(value);
}

float points(double mm) { return to_float(mm * 72.0 / 25.4); }

}  // namespace

PdfEngine::PageSetup page_setup(const Renderer& renderer) {
    const auto [width_mm, height_mm] = parse_page_size(renderer.page_size);
    const PageMargins margins = renderer.page_margins();
    const std::string typed = renderer.margins.value_or(mm_text(renderer.margin_mm));
    if (margins_negative(margins)) throw Error(margins_negative_message(typed));
    // The engine would quietly print such a page with margins of its own.
    if (!margins_fit(margins, width_mm, height_mm, renderer.pageless))
        throw Error(margins_no_room_message(typed, width_mm, height_mm));
    PdfEngine::PageSetup page;
    page.width_mm = to_float(width_mm);
    page.height_mm = to_float(height_mm);
    page.top = points(margins.top);
    page.right = points(margins.right);
    page.bottom = points(margins.bottom);
    page.left = points(margins.left);
    page.inner = margins.gutter < 0 ? -1.0f : points(margins.gutter);
    return page;
}

PdfDocument render_pdf(const Renderer& renderer, const std::string& source, const std::string& image_dir,
                       std::vector<std::string>& temp_files, bool want_headings) {
    // The page is checked before the document is written: a refusal then
    // leaves no formula registered with the engine.
    PdfEngine::RenderOptions options;
    options.page = page_setup(renderer);
    RenderResult result = renderer.render(source, image_dir, temp_files, true);

    // The render's own directory is the only one the engine reads: an image
    // that preparation refused (too large, outside the allowed folder) keeps
    // its source and is not found there.
    options.base_dir = image_dir;
    options.header = renderer.header;
    options.footer = renderer.footer;
    options.page_color = result.background;
    options.pageless = renderer.pageless;
    options.kdp = renderer.kdp;
    options.mirror = renderer.mirror;
    options.want_headings = want_headings;

    std::optional<std::string> headings;
    PdfEngine::RenderResult rendered;
    try {
        rendered = PdfEngine::render_document(std::move(options), result.html.c_str(), &headings);
    } catch (const PdfEngine::RenderError& e) {
        std::string message(Util::strip(e.what()));
        throw Error(message.empty() ? "PDF rendering failed" : message);
    }
    if (rendered.pdf_size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::overflow_error("the PDF is larger than 2 GiB");
    PdfDocument out;
    out.pages = rendered.pages;
    if (rendered.pdf) out.bytes.assign(reinterpret_cast<const char*>(rendered.pdf.get()), rendered.pdf_size);
    if (headings) out.heading_list = std::move(*headings);
    return out;
}

}  // namespace Sorrel::Pdf
