/*
 * Turns a request's RenderParams into a print renderer's settings and makes one render_pdf call,
 * keeping only the page count, PDF bytes and heading list. GitHub-flavoured Markdown and a 20 mm
 * base margin are fixed here, whatever the request holds.
 */
#include "quenza_web/pdf_render.hpp"

#include "print/pdf.hpp"
#include "print/renderer.hpp"

namespace QuenzaWeb {

namespace {

Sorrel::Pdf::Renderer renderer_for(const RenderParams& params, const std::string& base_dir) {
    Sorrel::Pdf::Renderer renderer;
    renderer.options.gfm = true;
    renderer.style = params.style;
    renderer.theme = params.theme;
    renderer.code_theme = explicit_option(params.code_theme);
    // A dark style with no page theme and no code theme of its own gets monokai; explicit_option
    // counts an empty or "auto" value as none.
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
    // The request's custom CSS becomes the renderer's one extra style sheet.
    if (params.custom_css) renderer.extra_css.push_back(*params.custom_css);
    return renderer;
}

}  // namespace

RenderedPdf render_to_pdf(const RenderParams& params, const std::string& base_dir, const std::string& image_dir) {
    std::vector<std::string> temp_files;
    Sorrel::Pdf::PdfDocument pdf =
        Sorrel::Pdf::render_pdf(renderer_for(params, base_dir), params.markdown, image_dir, temp_files, true);
    RenderedPdf out;
    out.pages = pdf.pages;
    out.pdf = std::move(pdf.bytes);
    out.heading_list = std::move(pdf.heading_list);
    return out;
}

RenderStep pdf_render_step(std::string base_dir) {
    // The base directory is moved into the closure, which keeps it for every render.
    return [base_dir = std::move(base_dir)](const RenderParams& params, const std::string& image_dir) {
        return render_to_pdf(params, base_dir, image_dir);
    };
}

}  // namespace QuenzaWeb
