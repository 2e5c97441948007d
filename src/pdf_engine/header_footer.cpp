#include <pdf_engine/header_footer.hpp>

#include <algorithm>

namespace PdfEngine {

std::vector<HeaderPart> split_header_template(const std::string& tmpl, bool mirror) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (parts.size() < 3) {
        std::size_t bar = tmpl.find('|', pos);
        if (bar == std::string::npos || parts.size() == 2) {
            // A fourth and later pieces are dropped.
            parts.push_back(tmpl.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
            break;
        }
        parts.push_back(tmpl.substr(pos, bar - pos));
        pos = bar + 1;
    }
    std::vector<Align> align;
    if (parts.size() == 1)
        align = {Align::centre};
    else if (parts.size() == 2)
        align = mirror ? std::vector<Align>{Align::right, Align::left} : std::vector<Align>{Align::left, Align::right};
    else
        align = mirror ? std::vector<Align>{Align::right, Align::centre, Align::left}
                       : std::vector<Align>{Align::left, Align::centre, Align::right};
    std::vector<HeaderPart> out;
    for (std::size_t i = 0; i < parts.size(); ++i) out.push_back({parts[i], align[i]});
    return out;
}

std::string expand_page_numbers(std::string text, int index, int count) {
    const std::string page = std::to_string(index + 1), total = std::to_string(count);
    for (std::size_t at; (at = text.find("%p")) != std::string::npos;) text.replace(at, 2, page);
    for (std::size_t at; (at = text.find("%t")) != std::string::npos;) text.replace(at, 2, total);
    return text;
}

void draw_header_footer(PdfContainer& c, HPDF_Page page, const std::string& tmpl, bool is_header,
                        const PageLine& line) {
    if (tmpl.empty() || !page) return;
    HPDF_Font font;
    float size;
    bool unicode;
    if (!c.fonts.empty()) {
        font = c.fonts.front().font;
        // The PDF library refuses font sizes above 600.
        size = std::clamp(0.85f * c.fonts.front().size, 7.0f, 600.0f);
        unicode = c.fonts.front().unicode;
    } else {
        // WinAnsi, the encoding utf8_to_winansi converts to.
        font = HPDF_GetFont(c.pdf, "Helvetica", "WinAnsiEncoding");
        size = 9.0f;
        unicode = false;
    }
    if (!font) return;
    HPDF_Page_SetFontAndSize(page, font, size);
    HPDF_Page_SetRGBFill(page, 0.45f, 0.45f, 0.45f);
    const float baseline = is_header ? line.page_height - 0.35f * line.margin_top : 0.35f * line.margin_bottom;
    for (const HeaderPart& part : split_header_template(tmpl, line.mirror)) {
        if (part.text.empty()) continue;
        std::string text = expand_page_numbers(part.text, line.index, line.count);
        if (!unicode) text = utf8_to_winansi(text.c_str());
        float w = HPDF_Page_TextWidth(page, text.c_str());
        float x = part.align == Align::left    ? line.left
                  : part.align == Align::right ? line.page_width - line.right - w
                                               : (line.page_width - w) * 0.5f;
        HPDF_Page_BeginText(page);
        HPDF_Page_TextOut(page, x, baseline, text.c_str());
        HPDF_Page_EndText(page);
    }
}

}  // namespace PdfEngine
