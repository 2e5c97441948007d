// 32-bit glyph lookups for TrueType font definitions of the PDF library (the
// format 12 groups of each font definition live beside it in this layer and
// go when the library frees the definition), and the completion of embedded
// subsets with the components of composite glyphs.
#include <pdf_engine/cmap12.hpp>
#include <pdf_engine/hpdf_layer.hpp>
#include <pdf_engine/hpdf_side_table.hpp>
#include <pdf_engine/pdf_additions.hpp>

#include <util/truetype.hpp>

#include <hpdf_doc.h>

#include <cstring>
#include <vector>

namespace {

struct FontDefExtra {
    std::vector<PdfEngine::Cmap::Group> groups;
    bool groups_for_bmp = false;
};
using Extras = PdfEngine::SideTable<HPDF_FontDef, FontDefExtra>;

HPDF_TTFontDefAttr tt_attr(HPDF_FontDef fontdef) {
    if (!fontdef || fontdef->type != HPDF_FONTDEF_TYPE_TRUETYPE) return nullptr;
    return static_cast<HPDF_TTFontDefAttr>(fontdef->attr);
}

// Reads `size` bytes at `offset` of the font file the definition was loaded
// from, leaving the stream where it was.
bool read_font_bytes(HPDF_TTFontDefAttr attr, uint32_t offset, uint32_t size, std::vector<unsigned char>& out) {
    HPDF_Stream stream = attr->stream;
    if (!stream || offset > 0x7FFFFFFFu) return false;
    const HPDF_UINT32 file_size = HPDF_Stream_Size(stream);
    if (file_size != 0 && (offset > file_size || size > file_size - offset)) return false;
    const HPDF_INT32 position = HPDF_Stream_Tell(stream);
    out.resize(size);
    bool ok = HPDF_Stream_Seek(stream, static_cast<HPDF_INT>(offset), HPDF_SEEK_SET) == HPDF_OK;
    HPDF_UINT got = size;
    if (ok && size > 0) ok = HPDF_Stream_Read(stream, out.data(), &got) == HPDF_OK && got == size;
    if (position >= 0) HPDF_Stream_Seek(stream, position, HPDF_SEEK_SET);
    HPDF_Error_Reset(stream->error);
    return ok;
}

const HPDF_TTFTable* find_table(HPDF_TTFontDefAttr attr, const char* tag) {
    for (HPDF_UINT16 i = 0; attr->offset_tbl.table && i < attr->offset_tbl.num_tables; ++i)
        if (std::memcmp(attr->offset_tbl.table[i].tag, tag, 4) == 0) return &attr->offset_tbl.table[i];
    return nullptr;
}

// The glyphs a composite glyph is built from (none for a simple glyph or one
// the font data does not hold whole).
std::vector<uint16_t> glyph_components(HPDF_TTFontDefAttr attr, uint16_t gid) {
    std::vector<uint16_t> components;
    // offsets[gid + 1] is read: the last glyph is left alone in case the
    // library keeps only one offset per glyph.
    if (!attr->glyph_tbl.offsets || gid + 1u >= attr->num_glyphs) return components;
    // The library keeps the loca values as stored: in words for the short format.
    const uint32_t unit = attr->header.index_to_loc_format == 0 ? 2 : 1;
    const uint64_t start = uint64_t(attr->glyph_tbl.offsets[gid]) * unit;
    const uint64_t end = uint64_t(attr->glyph_tbl.offsets[gid + 1]) * unit;
    if (end <= start || end - start < 10 || end - start > (1u << 20)) return components;
    if (attr->glyph_tbl.base_offset + start > 0xFFFFFFFFu) return components;
    std::vector<unsigned char> g;
    if (!read_font_bytes(attr, static_cast<uint32_t>(attr->glyph_tbl.base_offset + start),
                         static_cast<uint32_t>(end - start), g))
        return components;
    for (std::size_t field : Util::TrueType::component_fields(g)) components.push_back(Util::TrueType::be16(g.data() + field));
    return components;
}

// Marks every glyph the (already marked) glyphs of `pending` are built from,
// however deeply composites nest: a composite whose components are left out
// of the embedded subset draws partly or not at all. Each glyph is read once,
// so composites that refer to one another in a loop cannot hold this up.
void mark_components(HPDF_TTFontDefAttr attr, std::vector<uint16_t> pending) {
    while (!pending.empty()) {
        const uint16_t next = pending.back();
        pending.pop_back();
        for (uint16_t component : glyph_components(attr, next)) {
            if (component >= attr->num_glyphs || attr->glyph_tbl.flgs[component]) continue;
            attr->glyph_tbl.flgs[component] = 1;
            pending.push_back(component);
        }
    }
}

}  // namespace

namespace PdfEngine {

HPDF_STATUS load_cmap_groups(HPDF_FontDef fontdef) {
    HPDF_TTFontDefAttr attr = tt_attr(fontdef);
    if (!attr) return HPDF_INVALID_FONTDEF_TYPE;
    if (Extras::find(fontdef, [](const FontDefExtra* extra) { return extra != nullptr; })) return HPDF_OK;
    FontDefExtra read;
    const HPDF_TTFTable* cmap = find_table(attr, "cmap");
    std::vector<unsigned char> bytes;
    // A cmap larger than this is no font the engine can use; its groups are skipped.
    constexpr uint32_t kMaxCmapBytes = 64u << 20;
    if (cmap && cmap->length <= kMaxCmapBytes && read_font_bytes(attr, cmap->offset, cmap->length, bytes)) {
        Cmap::Table table = Cmap::read_table(bytes);
        read.groups = std::move(table.groups);
        read.groups_for_bmp = table.groups_for_bmp;
    }
    Extras::with(fontdef, [&](FontDefExtra& extra) { extra = std::move(read); });
    return HPDF_OK;
}

void complete_font_subsets(HPDF_Doc pdf) {
    if (!pdf || !pdf->fontdef_list) return;
    for (HPDF_UINT i = 0; i < pdf->fontdef_list->count; ++i) {
        auto fontdef = static_cast<HPDF_FontDef>(HPDF_List_ItemAt(pdf->fontdef_list, i));
        if (tt_attr(fontdef)) HPDF_TTFontDef_CompleteSubset(fontdef);
    }
}

}  // namespace PdfEngine

std::uint16_t HPDF_TTFontDef_GetGlyphidU32(HPDF_FontDef fontdef, std::uint32_t code_point) {
    HPDF_TTFontDefAttr attr = tt_attr(fontdef);
    if (!attr) return 0;
    uint16_t gid = 0;
    const bool found_groups = Extras::find(fontdef, [&](const FontDefExtra* extra) {
        if (!extra || extra->groups.empty()) return false;
        gid = PdfEngine::Cmap::find_glyph(extra->groups, code_point);
        return true;
    });
    if (!found_groups)
        return code_point <= 0xFFFF ? HPDF_TTFontDef_GetGlyphid(fontdef, static_cast<HPDF_UINT16>(code_point)) : 0;
    if (gid != 0 && gid < attr->num_glyphs && attr->glyph_tbl.flgs && !attr->glyph_tbl.flgs[gid]) {
        attr->glyph_tbl.flgs[gid] = 1;
        mark_components(attr, {gid});
    }
    return gid;
}

HPDF_STATUS HPDF_TTFontDef_CompleteSubset(HPDF_FontDef fontdef) {
    HPDF_TTFontDefAttr attr = tt_attr(fontdef);
    if (!attr) return HPDF_INVALID_FONTDEF_TYPE;
    if (!attr->embedding || !attr->glyph_tbl.flgs) return HPDF_OK;
    // Glyphs the library marked itself (all of the BMP text) are completed
    // here; the ones marked through HPDF_TTFontDef_GetGlyphidU32 already are.
    std::vector<uint16_t> used;
    for (uint32_t gid = 0; gid < attr->num_glyphs; ++gid)
        if (attr->glyph_tbl.flgs[gid]) used.push_back(static_cast<uint16_t>(gid));
    mark_components(attr, std::move(used));
    return HPDF_OK;
}
