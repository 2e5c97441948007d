#pragma once
// The real render step: the request's fields made into the print renderer's
// settings, then the print library's one render call (print renderer, image
// preparation, PDF engine), the PDF held in memory.
#include <string>

#include "quenza_web/render_job.hpp"

namespace QuenzaWeb {

// `base_dir` is the directory relative image paths resolve against.
RenderedPdf render_to_pdf(const RenderParams& params, const std::string& base_dir, const std::string& image_dir);

// The step bound to a base directory, for RenderService.
RenderStep pdf_render_step(std::string base_dir);

}  // namespace QuenzaWeb
