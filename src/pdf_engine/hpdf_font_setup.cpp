// Making and finishing the document's Unicode TrueType fonts without the
// PDF library's per-character cmap search.
//
// The library finds a character's glyph by walking the font's format 4
// segments from the first one, and when it makes a Type0 font for the
// "UTF-8" encoder it does so for all 65,536 codes to write widths and the
// CID-to-glyph map: tens of millions of steps per font and document. The
// engine rewrites both of those entries itself (complete_unicode_font), so
// the font is made while a one-segment stand-in cmap answers "no glyph" at
// once, and the engine's own rewrite reads a table of all BMP glyphs built in
// one pass over the segments.
//
// At save time the widths and the CID-to-glyph map are cut down to the codes
// whose glyphs the embedded subset holds: the others draw nothing either way,
// and leaving them out keeps each font's entries to the document's text.
#include <pdf_engine/pdf_additions.hpp>

#include <hpdf_doc.h>

namespace PdfEngine {

std::vector<uint16_t> bmp_glyph_map(HPDF_FontDef fontdef) {
    std::vector<uint16_t> glyphs(0x10000, 0);
    if (!fontdef || fontdef->type != HPDF_FONTDEF_TYPE_TRUETYPE || !fontdef->attr) return glyphs;
    const auto* attr = static_cast<HPDF_TTFontDefAttr>(fontdef->attr);
    const HPDF_TTF_CmapRange& cmap = attr->cmap;
    if (cmap.format == 0) {
        if (!cmap.glyph_id_array || cmap.glyph_id_array_count < 256) return glyphs;
        for (uint32_t u = 0; u <= 0xFFFF; ++u) glyphs[u] = cmap.glyph_id_array[u & 0xFF];
        return glyphs;
    }
    const uint32_t segments = cmap.seg_count_x2 / 2u;
    if (segments == 0 || !cmap.end_count || !cmap.start_count || !cmap.id_delta || !cmap.id_range_offset)
        return glyphs;
    // A code's segment is the first whose end is not below it. That index
    // never falls as the code grows, whatever order the ends come in, so
    // one pass over codes and segments together finds them all.
    uint32_t i = 0;
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        while (i < segments && cmap.end_count[i] < u) ++i;
        if (i == segments) break;
        if (cmap.start_count[i] > u) continue;
        if (cmap.id_range_offset[i] == 0) {
            glyphs[u] = static_cast<uint16_t>(u + static_cast<uint32_t>(cmap.id_delta[i]));
            continue;
        }
        // The offset counts from the segment's own entry of the offset array,
        // which the glyph array follows.
        const int64_t index =
            int64_t(cmap.id_range_offset[i] / 2u) + int64_t(u - cmap.start_count[i]) - int64_t(segments - i);
        if (cmap.glyph_id_array && index >= 0 && index < int64_t(cmap.glyph_id_array_count))
            glyphs[u] = cmap.glyph_id_array[index];
    }
    return glyphs;
}

HPDF_Font get_unicode_font(HPDF_Doc pdf, const char* font_name) {
    HPDF_FontDef fontdef = HPDF_GetFontDef(pdf, font_name);
    if (!fontdef || fontdef->type != HPDF_FONTDEF_TYPE_TRUETYPE || !fontdef->attr) {
        HPDF_ResetError(pdf);
        return nullptr;
    }
    auto* attr = static_cast<HPDF_TTFontDefAttr>(fontdef->attr);
    // One segment ending at U+FFFF that starts there too: every other code
    // has no glyph, found in one step; U+FFFF maps to glyph 0.
    HPDF_UINT16 end = 0xFFFF, start = 0xFFFF, range_offset = 0;
    HPDF_INT16 delta = 1;
    const HPDF_TTF_CmapRange real = attr->cmap;
    HPDF_TTF_CmapRange stand_in = real;
    stand_in.format = 4;
    stand_in.seg_count_x2 = 2;
    stand_in.end_count = &end;
    stand_in.start_count = &start;
    stand_in.id_delta = &delta;
    stand_in.id_range_offset = &range_offset;
    stand_in.glyph_id_array = nullptr;
    stand_in.glyph_id_array_count = 0;
    const HPDF_UINT fonts_before = pdf->font_mgr ? pdf->font_mgr->count : 0;
    attr->cmap = stand_in;
    HPDF_Font font = HPDF_GetFont(pdf, font_name, "UTF-8");
    attr->cmap = real;
    if (!font) {
        HPDF_ResetError(pdf);
        return nullptr;
    }
    // A font made just now carries the stand-in's empty entries until the
    // engine writes the real ones; one it cannot complete is not used.
    const bool made = pdf->font_mgr && pdf->font_mgr->count > fonts_before;
    if (made && !complete_unicode_font(pdf, font)) return nullptr;
    return font;
}

void trim_unicode_fonts(HPDF_Doc pdf) {
    if (!pdf || !pdf->font_mgr) return;
    for (HPDF_UINT i = 0; i < pdf->font_mgr->count; ++i)
        trim_unicode_font(pdf, static_cast<HPDF_Font>(HPDF_List_ItemAt(pdf->font_mgr, i)));
}

} // namespace PdfEngine
