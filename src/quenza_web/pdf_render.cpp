#include "quenza_web/pdf_render.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "pdf_engine/dezediz.h"
#include "print/errors.hpp"
#include "print/renderer.hpp"
#include "util/strings.hpp"

namespace QuenzaWeb {

namespace {

float to_float(double v) {
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
        throw std::overflow_error("value out of the 32-bit float range");
    return static_cast<float>(v);
}

struct EngineBuffer {
    void* data = nullptr;
    ~EngineBuffer() { dezediz_free_buffer(data); }
};

}  // namespace

float mm_to_points(double mm) {
    // A gutter below zero means none and stays below zero.
    return to_float(mm * 72.0 / 25.4);
}

RenderedPdf render_to_pdf(const RenderParams& params, const std::string& base_dir, const std::string& image_dir) {
    Sorrel::Pdf::Renderer renderer;
    renderer.options.gfm = true;
    renderer.style = params.style;
    renderer.theme = params.theme;
    renderer.code_theme = explicit_option(params.code_theme);
    if (!renderer.code_theme && params.style == "dark" && !params.theme) renderer.code_theme = "monokai";
    renderer.page_size = params.page_size;
    renderer.margin_mm = 20.0;
    renderer.margins = params.margin;
    renderer.kdp = false;
    renderer.mirror = false;
    renderer.base_dir = base_dir;
    renderer.header = params.header;
    renderer.footer = params.footer;
    renderer.html_input = false;
    renderer.pageless = params.pageless;
    renderer.hyphenate = params.hyphenate;
    renderer.language = params.language;
    if (params.custom_css) renderer.extra_css.push_back(*params.custom_css);

    std::vector<std::string> temp_files;
    Sorrel::Pdf::RenderResult r = renderer.render(params.markdown, image_dir, temp_files);

    char error[512] = {};
    EngineBuffer pdf, headings;
    std::size_t pdf_length = 0, headings_length = 0;
    unsigned char* pdf_data = nullptr;
    char* headings_data = nullptr;
    int pages = dezediz_render_to_memory(
        r.html.c_str(), nullptr, renderer.base_dir.c_str(), renderer.header.c_str(), renderer.footer.c_str(),
        r.background.c_str(), to_float(r.width_mm), to_float(r.height_mm), mm_to_points(r.margin_top),
        mm_to_points(r.margin_right), mm_to_points(r.margin_bottom), mm_to_points(r.margin_left),
        mm_to_points(r.margin_gutter), error, sizeof error, renderer.pageless, renderer.kdp, renderer.mirror, &pdf_data,
        &pdf_length, &headings_data, &headings_length);
    pdf.data = pdf_data;
    headings.data = headings_data;
    if (pages < 0) {
        error[sizeof error - 1] = '\0';
        std::string message(Util::strip(error));
        throw Sorrel::Pdf::Error(message.empty() ? "PDF rendering failed" : message);
    }
    if (pdf_length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::overflow_error("the PDF is larger than 2 GiB");
    RenderedPdf out;
    out.pages = pages;
    if (pdf_data) out.pdf.assign(reinterpret_cast<const char*>(pdf_data), pdf_length);
    if (headings_data) out.heading_list.assign(headings_data, headings_length);
    return out;
}

RenderStep pdf_render_step(std::string base_dir) {
    return [base_dir = std::move(base_dir)](const RenderParams& params, const std::string& image_dir) {
        return render_to_pdf(params, base_dir, image_dir);
    };
}

}  // namespace QuenzaWeb
