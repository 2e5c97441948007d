#include <print/pdf.hpp>

#include <pdf_engine/math_store.hpp>
#include <util/strings.hpp>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace Sorrel::Pdf {

namespace {

float to_float(double value) {
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        throw std::overflow_error("value out of the 32-bit float range");
    return static_cast<float>(value);
}

float points(double mm) { return to_float(mm * 72.0 / 25.4); }

// Formulas are registered while the document is written and drawn by the
// engine; their ids end with the render, however it ends.
struct FormulasOfOneRender {
    FormulasOfOneRender() = default;
    FormulasOfOneRender(const FormulasOfOneRender&) = delete;
    FormulasOfOneRender& operator=(const FormulasOfOneRender&) = delete;
    ~FormulasOfOneRender() { PdfEngine::MathStore::instance().end_render(); }
};

}  // namespace

PdfEngine::PageSetup page_setup(const RenderResult& r, bool pageless, const std::string& margins_text) {
    const PageMargins margins{r.margin_top, r.margin_right, r.margin_bottom, r.margin_left, r.margin_gutter};
    if (margins_negative(margins)) throw Error(margins_negative_message(margins_text));
    // The engine would quietly print such a page with margins of its own.
    if (!margins_fit(margins, r.width_mm, r.height_mm, pageless))
        throw Error(margins_no_room_message(margins_text, r.width_mm, r.height_mm));
    PdfEngine::PageSetup page;
    page.width_mm = to_float(r.width_mm);
    page.height_mm = to_float(r.height_mm);
    page.top = points(r.margin_top);
    page.right = points(r.margin_right);
    page.bottom = points(r.margin_bottom);
    page.left = points(r.margin_left);
    page.inner = r.margin_gutter < 0 ? -1.0f : points(r.margin_gutter);
    return page;
}

PdfDocument render_pdf(const Renderer& renderer, const std::string& source, const std::string& image_dir,
                       std::vector<std::string>& temp_files, bool want_headings) {
    FormulasOfOneRender formulas;
    RenderResult result = renderer.render(source, image_dir, temp_files);

    PdfEngine::RenderOptions options;
    // The render's own directory is the only one the engine reads: an image
    // that preparation refused (too large, outside the allowed folder) keeps
    // its source and is not found there.
    options.base_dir = image_dir;
    options.header = renderer.header;
    options.footer = renderer.footer;
    options.page_color = result.background;
    options.page = page_setup(result, renderer.pageless, renderer.margins.value_or(mm_text(renderer.margin_mm)));
    options.pageless = renderer.pageless;
    options.kdp = renderer.kdp;
    options.mirror = renderer.mirror;
    options.want_headings = want_headings;

    PdfEngine::Engine engine(std::move(options));
    PdfEngine::RenderResult rendered;
    try {
        rendered = engine.render(result.html.c_str());
    } catch (const PdfEngine::RenderError& e) {
        std::string message(Util::strip(e.what()));
        throw Error(message.empty() ? "PDF rendering failed" : message);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(std::string("render failed: ") + e.what());
    }
    if (rendered.pdf_size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::overflow_error("the PDF is larger than 2 GiB");
    PdfDocument out;
    out.pages = rendered.pages;
    if (rendered.pdf) out.bytes.assign(reinterpret_cast<const char*>(rendered.pdf.get()), rendered.pdf_size);
    if (want_headings && engine.heading_list()) out.heading_list = *engine.heading_list();
    return out;
}

}  // namespace Sorrel::Pdf
