#include <pdf_engine/header_footer.hpp>

#include <algorithm>
#include <cmath>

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

std::vector<float> header_part_rooms(const std::vector<HeaderPart>& parts, const std::vector<float>& widths,
                                     float content, float gap) {
    std::vector<float> rooms(parts.size(), content);
    if (parts.size() == 2) {
        // Either side may take what the other leaves, and at least half.
        const float half = (content - gap) / 2;
        rooms[0] = std::max(half, content - gap - widths[1]);
        rooms[1] = std::max(half, content - gap - widths[0]);
    } else if (parts.size() == 3) {
        // When the parts run into each other, the centre keeps what the
        // sides leave it, and at least a third; the sides share the rest.
        const float sides = std::max(widths[0], widths[2]);
        if (widths[1] + 2 * (sides + gap) > content) {
            const float centre = std::min(widths[1], std::max((content - 2 * gap) / 3, content - 2 * (sides + gap)));
            rooms[1] = centre;
            rooms[0] = rooms[2] = std::max((content - centre) / 2 - gap, 0.0f);
        }
    }
    return rooms;
}

std::string fit_text(const std::string& text, float room, const std::function<float(const std::string&)>& width,
                     const std::string& ellipsis) {
    if (width(text) <= room) return text;
    // Whole characters are dropped from the end until the rest and the
    // ellipsis fit.
    std::string kept = text;
    while (!kept.empty()) {
        std::size_t cut = kept.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
        kept.erase(cut);
        if (width(kept + ellipsis) <= room) return kept + ellipsis;
    }
    return width(ellipsis) <= room ? ellipsis : std::string();
}

namespace {

// The handle of the document's first font at the size of header text, so
// that header text falls back to other fonts like body text does.
litehtml::uint_ptr header_font(PdfContainer& c, float size) {
    for (const auto& [handle, request] : c.font_requests) {
        if (c.entry_of(handle) != &c.fonts.front()) continue;
        litehtml::font_metrics fm;
        return c.create_font(request.families.c_str(), to_units(std::lround(size)), 400, litehtml::fontStyleNormal, 0,
                             &fm);
    }
    return 0;
}

}  // namespace

void draw_header_footer(PdfContainer& c, HPDF_Page page, const std::string& tmpl, bool is_header,
                        const PageLine& line) {
    if (tmpl.empty() || !page) return;
    HPDF_Font font;
    float size;
    bool unicode;
    FontEntry* entry = nullptr;
    FontEntry sized;
    if (!c.fonts.empty()) {
        font = c.fonts.front().font;
        // The PDF library refuses font sizes above 600.
        size = std::clamp(0.85f * c.fonts.front().size, 7.0f, 600.0f);
        unicode = c.fonts.front().unicode;
        if (litehtml::uint_ptr handle = header_font(c, size)) {
            // The layout engine asks for fonts in whole sizes: the face it
            // gave, drawn and measured at the header's own size (9.35 for
            // 11 pt text), and so are the fallbacks found for it.
            if (const FontEntry* found = c.entry_of(handle)) {
                sized = *found;
                sized.size = size;
                entry = &sized;
            }
        }
    } else {
        // WinAnsi, the encoding utf8_to_winansi converts to.
        font = HPDF_GetFont(c.pdf, "Helvetica", "WinAnsiEncoding");
        size = 9.0f;
        unicode = false;
    }
    if (!font) return;
    HPDF_Page_SetFontAndSize(page, font, size);
    HPDF_Page_SetRGBFill(page, 0.45f, 0.45f, 0.45f);
    auto width = [&](const std::string& text) {
        if (entry) {
            float w = 0;
            for (const TextSegment& seg : c.segment_by_font(text.c_str(), *entry))
                w += c.measure(*seg.entry, PdfContainer::library_bytes(seg));
            return w;
        }
        return HPDF_Page_TextWidth(page, (unicode ? text : utf8_to_winansi(text.c_str())).c_str());
    };
    float baseline = is_header ? line.page_height - 0.35f * line.margin_top : 0.35f * line.margin_bottom;
    // A narrow margin must not push the header's tops above the page's
    // edge, nor the footer's descenders below it, where they are cut off
    // (a hundredth of a point inside, that the page size's rounding in the
    // file does not put them a hair over).
    constexpr float kInside = 0.01f;
    if (is_header)
        baseline = std::min(baseline, line.page_height - kInside -
                                          static_cast<float>(HPDF_Font_GetAscent(font)) * size / 1000.0f);
    else
        baseline = std::max(baseline, kInside - static_cast<float>(HPDF_Font_GetDescent(font)) * size / 1000.0f);
    const std::vector<HeaderPart> parts = split_header_template(tmpl, line.mirror);
    std::vector<std::string> texts;
    std::vector<float> widths;
    for (const HeaderPart& part : parts) {
        texts.push_back(expand_page_numbers(part.text, line.index, line.count));
        widths.push_back(width(texts.back()));
    }
    const float content = line.page_width - line.left - line.right;
    const std::vector<float> rooms = header_part_rooms(parts, widths, content, size);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (texts[i].empty()) continue;
        const std::string text = fit_text(texts[i], rooms[i], width, entry || unicode ? "\u2026" : "...");
        const float w = width(text);
        const Align align = parts[i].align;
        const float x = align == Align::left    ? line.left
                        : align == Align::right ? line.page_width - line.right - w
                                                : (line.page_width - w) * 0.5f;
        if (entry) {
            c.show_text(page, text.c_str(), *entry, x, baseline);
        } else {
            HPDF_Page_SetFontAndSize(page, font, size);
            HPDF_Page_BeginText(page);
            HPDF_Page_TextOut(page, x, baseline, (unicode ? text : utf8_to_winansi(text.c_str())).c_str());
            HPDF_Page_EndText(page);
        }
    }
}

}  // namespace PdfEngine
