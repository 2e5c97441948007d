// The print renderer (being built up; for now an empty document).
#include <print/renderer.hpp>

namespace Sorrel::Pdf {

RenderResult Renderer::render(const std::string&, const std::string&,
                              std::vector<std::string>&) const {
    RenderResult result;
    result.html = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                  "<title>Untitled</title>\n</head>\n<body>\n</body>\n</html>";
    result.width_mm = 210.0;
    result.height_mm = 297.0;
    result.margin_top = result.margin_right = result.margin_bottom = result.margin_left = margin_mm;
    return result;
}

}  // namespace Sorrel::Pdf
