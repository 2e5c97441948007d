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
// The widths and the CID-to-glyph map are written at save time, for the
// codes whose glyphs the embedded subset holds only: the others draw nothing
// either way, and leaving them out keeps each font's entries to the
// document's text.
// When the library writes an embedded font, its font program is a compact
// subset made here from the font file (truetype_subset.hpp), and the
// CID-to-glyph maps of every font drawn with it are renumbered to match.
#include <pdf_engine/hpdf_side_table.hpp>
#include <pdf_engine/pdf_additions.hpp>
#include <pdf_engine/shared_font_files.hpp>
#include <pdf_engine/truetype_subset.hpp>

#include <hpdf_doc.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace PdfEngine {
namespace {

// Renumbering of each font definition whose font program was replaced; the
// entry goes when the library frees the definition.
struct Renumbering {
    std::vector<uint16_t> new_glyph;
    // Descendant fonts whose maps are renumbered already (a document saved
    // twice writes them twice); they live as long as the definition.
    std::unordered_set<HPDF_Dict> renumbered;
};
using Renumberings = SideTable<HPDF_FontDef, Renumbering>;

// The library's own step before a Type0 TrueType font is written (it makes
// the descendant's descriptor and font program, once per definition); the
// same function for every such font.
std::atomic<HPDF_Dict_BeforeWriteFunc> g_library_before_write{nullptr};

std::vector<unsigned char> stream_bytes(HPDF_Stream stream) {
    std::vector<unsigned char> bytes(HPDF_Stream_Size(stream));
    HPDF_UINT size = static_cast<HPDF_UINT>(bytes.size());
    if (HPDF_Stream_Seek(stream, 0, HPDF_SEEK_SET) != HPDF_OK ||
        (size && HPDF_Stream_Read(stream, bytes.data(), &size) != HPDF_OK) || size != bytes.size())
        bytes.clear();
    HPDF_Error_Reset(stream->error);
    return bytes;
}

bool set_stream_bytes(HPDF_Stream stream, const std::vector<unsigned char>& bytes) {
    HPDF_MemStream_FreeData(stream);
    return HPDF_Stream_Write(stream, bytes.data(), static_cast<HPDF_UINT>(bytes.size())) == HPDF_OK;
}

// The compact subset of the font file behind `fontdef` with the glyphs the
// document marked; nullopt when the file cannot be read whole or is not a
// single TrueType font (the library then writes its own program).
std::optional<TrueType::Subset> subset_of_font_file(HPDF_FontDef fontdef) {
    auto* tt = static_cast<HPDF_TTFontDefAttr>(fontdef->attr);
    if (!tt->stream || !tt->glyph_tbl.flgs) return std::nullopt;
    // A file shared across documents is read where it is; any other is
    // copied out of its stream.
    std::vector<unsigned char> copied;
    std::span<const unsigned char> file;
    if (const std::string_view shared = shared_font_bytes(tt->stream); !shared.empty()) {
        file = {reinterpret_cast<const unsigned char*>(shared.data()), shared.size()};
    } else {
        // Font files beyond this size are left to the library.
        const HPDF_UINT32 size = HPDF_Stream_Size(tt->stream);
        HPDF_Error_Reset(tt->stream->error);
        if (size > kMaxFontFileBytes) return std::nullopt;
        const HPDF_INT32 position = HPDF_Stream_Tell(tt->stream);
        copied = stream_bytes(tt->stream);
        if (position >= 0) HPDF_Stream_Seek(tt->stream, position, HPDF_SEEK_SET);
        HPDF_Error_Reset(tt->stream->error);
        file = copied;
    }
    if (file.size() < 12) return std::nullopt;
    const bool sfnt = (file[0] == 0 && file[1] == 1 && file[2] == 0 && file[3] == 0) ||
                      std::equal(file.begin(), file.begin() + 4, "true");
    if (!sfnt) return std::nullopt;
    std::vector<bool> keep(tt->num_glyphs);
    for (HPDF_UINT16 gid = 0; gid < tt->num_glyphs; ++gid) keep[gid] = tt->glyph_tbl.flgs[gid] != 0;
    return TrueType::subset(file, keep);
}

// Adds the subset as the font program of the descriptor the library just
// made, and records the renumbering for the glyph maps.
HPDF_STATUS add_font_program(HPDF_Dict font, HPDF_FontDef fontdef, TrueType::Subset subset) {
    auto* attr = static_cast<HPDF_FontAttr>(font->attr);
    HPDF_Dict file = HPDF_DictStream_New(font->mmgr, attr->xref);
    if (!file || !set_stream_bytes(file->stream, subset.font) ||
        HPDF_Dict_Add(fontdef->descriptor, "FontFile2", file) != HPDF_OK ||
        HPDF_Dict_AddNumber(file, "Length1", static_cast<HPDF_INT32>(subset.font.size())) != HPDF_OK ||
        HPDF_Dict_AddNumber(file, "Length2", 0) != HPDF_OK || HPDF_Dict_AddNumber(file, "Length3", 0) != HPDF_OK)
        return HPDF_Error_GetCode(font->error) ? HPDF_Error_GetCode(font->error) : HPDF_FAILD_TO_ALLOC_MEM;
    file->filter = font->filter;
    Renumberings::with(fontdef, [&](Renumbering& r) { r.new_glyph = std::move(subset.new_glyph); });
    return HPDF_OK;
}

// Rewrites a descendant font's CID-to-glyph map in the renumbered glyphs.
HPDF_STATUS renumber_glyph_map(HPDF_Dict descendant, HPDF_FontDef fontdef) {
    // None when the definition's program was not replaced or this map is
    // renumbered already.
    const std::optional<std::vector<uint16_t>> renumbering =
        Renumberings::find(fontdef, [&](Renumbering* r) -> std::optional<std::vector<uint16_t>> {
            if (!r || !r->renumbered.insert(descendant).second) return std::nullopt;
            return r->new_glyph;
        });
    if (!renumbering) return HPDF_OK;
    const std::vector<uint16_t>& new_glyph = *renumbering;
    auto map = static_cast<HPDF_Dict>(HPDF_Dict_GetItem(descendant, "CIDToGIDMap", HPDF_OCLASS_DICT));
    if (!map || !map->stream) {
        HPDF_Error_Reset(descendant->error);
        return HPDF_OK;
    }
    std::vector<unsigned char> bytes = stream_bytes(map->stream);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint16_t old_glyph = static_cast<uint16_t>((bytes[i] << 8) | bytes[i + 1]);
        const uint16_t glyph = old_glyph < new_glyph.size() ? new_glyph[old_glyph] : 0;
        bytes[i] = static_cast<unsigned char>(glyph >> 8);
        bytes[i + 1] = static_cast<unsigned char>(glyph & 0xFF);
    }
    return set_stream_bytes(map->stream, bytes) ? HPDF_OK : HPDF_Error_GetCode(descendant->error);
}

HPDF_STATUS before_write_font(HPDF_Dict font) {
    const HPDF_Dict_BeforeWriteFunc library = g_library_before_write.load();
    auto* attr = static_cast<HPDF_FontAttr>(font->attr);
    HPDF_FontDef fontdef = attr ? attr->fontdef : nullptr;
    auto* tt = fontdef ? static_cast<HPDF_TTFontDefAttr>(fontdef->attr) : nullptr;
    // The library makes the descriptor and the font program when the first
    // font of a definition is written. Its program copies every table of the
    // font whole, so when the file can be subset the library is asked for
    // the descriptor alone and the subset becomes the program.
    std::optional<TrueType::Subset> subset;
    if (tt && tt->embedding && !fontdef->descriptor && attr->descendant_font) subset = subset_of_font_file(fontdef);
    if (subset) tt->embedding = HPDF_FALSE;
    const HPDF_STATUS status = library ? library(font) : HPDF_OK;
    if (subset) tt->embedding = HPDF_TRUE;
    if (status != HPDF_OK) return status;
    if (!fontdef || !fontdef->descriptor || !attr->descendant_font) return HPDF_OK;
    if (subset) {
        if (HPDF_STATUS added = add_font_program(font, fontdef, std::move(*subset)); added != HPDF_OK) return added;
    }
    // The descendant and its map are written after the font itself.
    return renumber_glyph_map(attr->descendant_font, fontdef);
}

// Has the font program of `font` subset when it is written.
void subset_when_written(HPDF_Font font) {
    auto* attr = static_cast<HPDF_FontAttr>(font->attr);
    if (!font->before_write_fn || font->before_write_fn == before_write_font) return;
    if (!attr->fontdef || attr->fontdef->type != HPDF_FONTDEF_TYPE_TRUETYPE) return;
    HPDF_Dict_BeforeWriteFunc expected = nullptr;
    g_library_before_write.compare_exchange_strong(expected, font->before_write_fn);
    // A font whose step is not the library's usual one is left alone.
    if (g_library_before_write.load() != font->before_write_fn) return;
    font->before_write_fn = before_write_font;
}

std::vector<uint16_t> read_bmp_glyph_map(const HPDF_TTFontDefAttr_Rec* attr) {
    std::vector<uint16_t> glyphs(0x10000, 0);
    const HPDF_TTF_CmapRange& cmap = attr->cmap;
    if (cmap.format == 0) {
        if (!cmap.glyph_id_array || cmap.glyph_id_array_count < 256) return glyphs;
        for (uint32_t u = 0; u <= 0xFFFF; ++u) glyphs[u] = cmap.glyph_id_array[u & 0xFF];
        return glyphs;
    }
    const uint32_t segments = cmap.seg_count_x2 / 2u;
    if (segments == 0 || !cmap.end_count || !cmap.start_count || !cmap.id_delta || !cmap.id_range_offset) return glyphs;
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

}  // namespace

std::vector<uint16_t> bmp_glyph_map(HPDF_FontDef fontdef) {
    if (!fontdef || fontdef->type != HPDF_FONTDEF_TYPE_TRUETYPE || !fontdef->attr)
        return std::vector<uint16_t>(0x10000, 0);
    const auto* attr = static_cast<HPDF_TTFontDefAttr>(fontdef->attr);
    // A font file shared across documents parses to the same cmap in each:
    // its map is made once.
    const std::string_view shared = shared_font_bytes(attr->stream);
    if (shared.empty()) return read_bmp_glyph_map(attr);
    static std::mutex maps_mutex;
    static std::unordered_map<const char*, std::shared_ptr<const std::vector<uint16_t>>> maps;
    {
        std::lock_guard lock(maps_mutex);
        if (auto it = maps.find(shared.data()); it != maps.end()) return *it->second;
    }
    auto map = std::make_shared<const std::vector<uint16_t>>(read_bmp_glyph_map(attr));
    std::lock_guard lock(maps_mutex);
    return *maps.try_emplace(shared.data(), std::move(map)).first->second;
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
    // A font made just now carries the stand-in's empty entries until
    // trim_unicode_fonts writes the real ones; one that cannot be completed
    // is not used.
    const bool made = pdf->font_mgr && pdf->font_mgr->count > fonts_before;
    if (made && !complete_unicode_font(pdf, font, false)) return nullptr;
    return font;
}

void trim_unicode_fonts(HPDF_Doc pdf) {
    if (!pdf || !pdf->font_mgr) return;
    // A definition is subset only when every font drawn with it has its
    // glyph map renumbered with it.
    std::vector<HPDF_Font> trimmed;
    std::unordered_set<HPDF_FontDef> shared_otherwise;
    for (HPDF_UINT i = 0; i < pdf->font_mgr->count; ++i) {
        auto font = static_cast<HPDF_Font>(HPDF_List_ItemAt(pdf->font_mgr, i));
        if (trim_unicode_font(pdf, font))
            trimmed.push_back(font);
        else if (font && font->attr)
            shared_otherwise.insert(static_cast<HPDF_FontAttr>(font->attr)->fontdef);
    }
    for (HPDF_Font font : trimmed)
        if (!shared_otherwise.count(static_cast<HPDF_FontAttr>(font->attr)->fontdef)) subset_when_written(font);
}

}  // namespace PdfEngine
