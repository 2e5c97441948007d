#pragma once
// The real render step: the print renderer makes the HTML document, the PDF
// engine lays it out into a PDF held in memory.
#include <string>

#include "quenza_web/render_job.hpp"

namespace QuenzaWeb {

// `base_dir` is the directory relative image paths resolve against.
RenderedPdf render_to_pdf(const RenderParams& params, const std::string& base_dir, const std::string& image_dir);

// The step bound to a base directory, for RenderService.
RenderStep pdf_render_step(std::string base_dir);

// Millimetres to points for the engine; a value beyond the float range is
// an overflow error rather than an infinity.
float mm_to_points(double mm);

}  // namespace QuenzaWeb
