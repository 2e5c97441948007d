#pragma once
// One print rendering to PDF, the road every program that makes PDFs takes
// (print-pdf and quenza-web alike): the print renderer writes the document
// and prepares its images into the render's private directory, and the PDF
// engine lays the document out, reading image files only inside that
// directory, so that what reaches the PDF is what image preparation let
// through.
//
//   Sorrel::Pdf::Renderer r;
//   r.options.gfm = true;
//   std::vector<std::string> temp_files;
//   Sorrel::Pdf::PdfDocument pdf = Sorrel::Pdf::render_pdf(r, markdown, image_dir, temp_files);
#include <pdf_engine/render.hpp>
#include <print/renderer.hpp>

#include <string>
#include <vector>

namespace Sorrel::Pdf {

struct PdfDocument {
    std::string bytes;
    int pages = 0;  // blank pages included
    // The engine's heading list ("number\tlevel\tpage\ttitle\n" per heading),
    // when asked for; empty otherwise.
    std::string heading_list;
};

// The engine's page for the renderer's settings: the size in millimetres,
// the margins in points, and no binding margin for a gutter below zero
// (however small: converted to points it could round to -0, which the
// engine would take as a binding margin of 0). Throws Error for a bad page
// size or margin list and for margins below zero or leaving no room on the
// page, std::overflow_error for a value beyond the engine's float range.
PdfEngine::PageSetup page_setup(const Renderer& renderer);

// Renders `source` with the renderer's settings (its header, footer,
// pageless, kdp and mirror included). image_dir is an existing directory
// private to this render; every file written into it is appended to
// temp_files, which the caller removes afterwards. Throws Error for what the
// user can correct and for the engine's refusals (with its message).
PdfDocument render_pdf(const Renderer& renderer, const std::string& source, const std::string& image_dir,
                       std::vector<std::string>& temp_files, bool want_headings = false);

}  // namespace Sorrel::Pdf
