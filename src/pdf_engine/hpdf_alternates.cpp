// Characters above U+FFFF in TrueType fonts used through the PDF library's
// "UTF-8" encoder. That encoder writes one 16-bit code per character, which
// is also the CID under Identity-H, so a character above U+FFFF has no code of
// its own. Each such character of a document gets an alternate code (a 16-bit
// value the document does not use); this layer writes the alternate code in
// place of the character, measures it with the character's glyph, maps it to
// that glyph in the descendant font and back to the character in the
// ToUnicode CMap, so that the PDF both shows and extracts the real character.
//
// The library is used as installed: its encoder and font objects keep their
// layout, and this layer replaces function pointers that those objects carry
// (text encoding, text widths, the definition's free operation) and rewrites
// the dictionaries the library made for the font.
#include <pdf_engine/hpdf_layer.hpp>
#include <pdf_engine/hpdf_side_table.hpp>
#include <pdf_engine/pdf_additions.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Alternate {
    uint32_t code_point;
    uint16_t code;
};

struct EncoderExtra {
    std::vector<Alternate> entries;  // registration order
    // First registration wins in both directions.
    std::unordered_map<uint32_t, uint16_t> code_of;
    std::unordered_map<uint16_t, uint32_t> code_point_of;
};
using Extras = PdfEngine::SideTable<HPDF_Encoder, EncoderExtra>;

// The encoder's alternates in registration order (none when it has none).
std::vector<Alternate> alternates_of(HPDF_Encoder encoder) {
    return Extras::find(encoder, [](const EncoderExtra* extra) {
        return extra ? extra->entries : std::vector<Alternate>{};
    });
}

bool is_double_byte(HPDF_Encoder encoder) {
    return encoder && encoder->type == HPDF_ENCODER_TYPE_DOUBLE_BYTE && encoder->attr;
}

// The "UTF-8" encoder replaces the plain CMap to-Unicode step with its own.
bool is_utf8_encoder(HPDF_Encoder encoder) {
    return is_double_byte(encoder) && encoder->to_unicode_fn != HPDF_CMapEncoder_ToUnicode;
}

// One character of UTF-8 text as the "UTF-8" encoder's 16-bit code, moving
// `i` past it. A character above U+FFFF becomes its alternate code, or a
// space when it has none; a byte that starts no valid sequence is a space and
// reading goes on at the next byte that could start one.
uint16_t next_code(const unsigned char* text, std::size_t len, std::size_t& i, const EncoderExtra* extra) {
    const unsigned char b0 = text[i];
    int more = 0;
    uint32_t value = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        more = 1;
        value = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        more = 2;
        value = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        more = 3;
        value = b0 & 0x07;
    } else {
        ++i;
        return 0x20;
    }
    std::size_t at = i + 1;
    for (int k = 0; k < more; ++k, ++at) {
        if (at >= len || (text[at] & 0xC0) != 0x80) {
            i += 1;
            return 0x20;
        }
        value = (value << 6) | (text[at] & 0x3F);
    }
    i = at;
    if (value <= 0xFFFF) return static_cast<uint16_t>(value);
    if (extra) {
        auto it = extra->code_of.find(value);
        if (it != extra->code_of.end()) return it->second;
    }
    return 0x20;
}

char* encode_text(HPDF_Encoder encoder, const char* text, HPDF_UINT len, HPDF_UINT* encoded_length) {
    // The library releases the result with the system allocator.
    auto* out = static_cast<char*>(std::malloc(len ? len * 2u : 1u));
    if (!out) {
        *encoded_length = 0;
        return nullptr;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t n = 0;
    Extras::find(encoder, [&](const EncoderExtra* extra) {
        for (std::size_t i = 0; i < len;) {
            const uint16_t code = next_code(bytes, len, i, extra);
            out[n++] = static_cast<char>(code >> 8);
            out[n++] = static_cast<char>(code & 0xFF);
        }
    });
    *encoded_length = static_cast<HPDF_UINT>(n);
    return out;
}

int16_t char_width(HPDF_FontDef fontdef, const EncoderExtra* extra, uint16_t code) {
    if (extra && !extra->code_point_of.empty()) {
        auto it = extra->code_point_of.find(code);
        if (it != extra->code_point_of.end())
            return HPDF_TTFontDef_GetGidWidth(fontdef, HPDF_TTFontDef_GetGlyphidU32(fontdef, it->second));
    }
    return HPDF_TTFontDef_GetCharWidth(fontdef, code);
}

HPDF_TextWidth text_width(HPDF_Font font, const HPDF_BYTE* text, HPDF_UINT len) {
    HPDF_TextWidth tw{0, 0, 0, 0};
    auto* attr = static_cast<HPDF_FontAttr>(font->attr);
    uint16_t last = 0;
    Extras::find(attr->encoder, [&](const EncoderExtra* extra) {
        for (std::size_t i = 0; i < len;) {
            last = next_code(text, len, i, extra);
            tw.width += static_cast<HPDF_UINT>(char_width(attr->fontdef, extra, last));
            ++tw.numchars;
            if (last == 0x20) {
                ++tw.numspace;
                ++tw.numwords;
            }
        }
    });
    if (tw.numchars > 0 && last != 0x20) ++tw.numwords;
    return tw;
}

HPDF_UINT measure_text(HPDF_Font font, const HPDF_BYTE* text, HPDF_UINT len, HPDF_REAL width, HPDF_REAL font_size,
                       HPDF_REAL char_space, HPDF_REAL word_space, HPDF_BOOL word_wrap, HPDF_REAL* real_width) {
    auto* attr = static_cast<HPDF_FontAttr>(font->attr);
    return Extras::find(attr->encoder, [&](const EncoderExtra* extra) -> HPDF_UINT {
        HPDF_REAL w = 0;
        HPDF_UINT fits = 0;
        for (std::size_t i = 0; i < len;) {
            const std::size_t start = i;
            const uint16_t code = next_code(text, len, i, extra);
            if (code == 0x20) {
                fits = static_cast<HPDF_UINT>(i);
                if (real_width) *real_width = w;
            } else if (!word_wrap) {
                fits = static_cast<HPDF_UINT>(start);
                if (real_width) *real_width = w;
            }
            if (code == 0x0A || code == 0x0D) return fits;
            w += char_width(attr->fontdef, extra, code) * font_size / 1000 + char_space;
            if (code == 0x20) w += word_space;
            if (w > width) return fits;
        }
        if (real_width) *real_width = w;
        return len;
    });
}

// --- ToUnicode CMap -------------------------------------------------------

void append_hex(std::string& out, uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += '<';
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
    out += '>';
}

void append_range_bounds(std::string& out, uint16_t from, uint16_t to) {
    const int digits = to < 0x100 ? 2 : 4;
    append_hex(out, from, digits);
    out += ' ';
    append_hex(out, to, digits);
}

const HPDF_CidRange_Rec* range_at(HPDF_List list, HPDF_UINT i) {
    return static_cast<const HPDF_CidRange_Rec*>(HPDF_List_ItemAt(list, i));
}

HPDF_UINT list_count(HPDF_List list) { return list ? list->count : 0; }

}  // namespace

namespace PdfEngine {

std::string surrogate_pair_hex(uint32_t code_point) {
    std::string out;
    const uint32_t high = 0xD800 + ((code_point - 0x10000) >> 10), low = 0xDC00 + (code_point & 0x3FF);
    append_hex(out, (high << 16) | low, 8);
    return out;
}

std::string to_unicode_cmap_text(HPDF_Encoder encoder) {
    auto* a = static_cast<HPDF_CMapEncoderAttr>(encoder->attr);
    const std::string name = encoder->name;
    const std::string supplement = std::to_string(a->suppliment);
    std::string s;
    s += "%!PS-Adobe-3.0 Resource-CMap\r\n"
         "%%DocumentNeededResources: ProcSet (CIDInit)\r\n"
         "%%IncludeResource: ProcSet (CIDInit)\r\n";
    s += "%%BeginResource: CMap (" + name + ")\r\n";
    s += "%%Title: (" + name + " " + a->registry + " " + a->ordering + " " + supplement + ")\r\n";
    s += "%%Version: 1.0\r\n%%EndComments\r\n/CIDInit /ProcSet findresource begin\r\n\r\n"
         "12 dict begin\r\n\r\nbegincmap\r\n\r\n/CIDSystemInfo 3 dict dup begin\r\n";
    s += std::string("  /Registry (") + a->registry + ") def\r\n";
    s += std::string("  /Ordering (") + a->ordering + ") def\r\n";
    s += "  /Supplement " + supplement + " def\r\nend def\r\n\r\n";
    s += "/CMapName /" + name + " def\r\n/CMapVersion 1.0 def\r\n/CMapType 1 def\r\n\r\n";
    if (a->uid_offset >= 0) s += "/UIDOffset " + std::to_string(a->uid_offset) + " def\r\n\r\n";
    s += "/XUID [" + std::to_string(a->xuid[0]) + " " + std::to_string(a->xuid[1]) + " " + std::to_string(a->xuid[2]) +
         "] def\r\n\r\n";
    s += "/WMode " + std::to_string(static_cast<int>(a->writing_mode)) + " def\r\n\r\n";

    s += std::to_string(list_count(a->code_space_range)) + " begincodespacerange\r\n";
    for (HPDF_UINT i = 0; i < list_count(a->code_space_range); ++i) {
        const HPDF_CidRange_Rec* r = range_at(a->code_space_range, i);
        append_range_bounds(s, r->from, r->to);
        s += "\r\n";
    }
    s += "endcodespacerange\r\n\r\n";

    s += std::to_string(list_count(a->notdef_range)) + " beginnotdefrange\r\n";
    for (HPDF_UINT i = 0; i < list_count(a->notdef_range); ++i) {
        const HPDF_CidRange_Rec* r = range_at(a->notdef_range, i);
        append_range_bounds(s, r->from, r->to);
        s += " " + std::to_string(r->cid) + "\r\n";
    }
    s += "endnotdefrange\r\n\r\n";

    const HPDF_UINT ranges = list_count(a->cmap_range);
    for (HPDF_UINT i = 0; i < ranges; ++i) {
        if (i % 100 == 0) {
            if (i > 0) s += "endbfrange\r\n\r\n";
            s += std::to_string(std::min<HPDF_UINT>(100, ranges - i)) + " beginbfrange\r\n";
        }
        const HPDF_CidRange_Rec* r = range_at(a->cmap_range, i);
        append_range_bounds(s, r->from, r->to);
        s += ' ';
        append_hex(s, r->cid, 4);
        s += "\r\n";
    }
    if (ranges > 0) s += "endbfrange\r\n";

    const std::vector<Alternate> entries = alternates_of(encoder);
    if (!entries.empty()) {
        s += std::to_string(entries.size()) + " beginbfchar\r\n";
        for (const Alternate& e : entries) {
            append_hex(s, e.code, 4);
            s += ' ' + surrogate_pair_hex(e.code_point) + "\r\n";
        }
        s += "endbfchar\r\n\r\n";
    }
    s += "endcmap\r\nCMapName currentdict /CMap defineresource pop\r\nend\r\nend\r\n\r\n%%EndResource\r\n%%EOF\r\n";
    return s;
}

namespace {

// The CIDSystemInfo of `owner` with the encoder's registry and supplement
// and the given ordering; an existing dictionary is updated in place.
bool set_cid_system_info(HPDF_MMgr mmgr, HPDF_Dict owner, HPDF_CMapEncoderAttr a, const char* ordering) {
    auto info = static_cast<HPDF_Dict>(HPDF_Dict_GetItem(owner, "CIDSystemInfo", HPDF_OCLASS_DICT));
    if (!info) {
        info = HPDF_Dict_New(mmgr);
        if (!info || HPDF_Dict_Add(owner, "CIDSystemInfo", info) != HPDF_OK) return false;
    }
    return HPDF_Dict_Add(info, "Registry", HPDF_String_New(mmgr, a->registry, nullptr)) == HPDF_OK &&
           HPDF_Dict_Add(info, "Ordering", HPDF_String_New(mmgr, ordering, nullptr)) == HPDF_OK &&
           HPDF_Dict_AddNumber(info, "Supplement", a->suppliment) == HPDF_OK;
}

// The stream dictionary under `key` with its data replaced by `bytes`; the
// library's own stream object is reused so that no orphan copy is written.
HPDF_Dict replace_stream(HPDF_Doc pdf, HPDF_Dict owner, const char* key, const void* bytes, std::size_t size,
                         bool compress) {
    auto stream = static_cast<HPDF_Dict>(HPDF_Dict_GetItem(owner, key, HPDF_OCLASS_DICT));
    if (stream && stream->stream) {
        HPDF_MemStream_FreeData(stream->stream);
    } else {
        HPDF_ResetError(pdf);
        stream = HPDF_DictStream_New(pdf->mmgr, pdf->xref);
        if (!stream || HPDF_Dict_Add(owner, key, stream) != HPDF_OK) return nullptr;
    }
    if (compress) stream->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
    if (HPDF_Stream_Write(stream->stream, static_cast<const HPDF_BYTE*>(bytes), static_cast<HPDF_UINT>(size)) !=
        HPDF_OK)
        return nullptr;
    return stream;
}

bool write_to_unicode(HPDF_Doc pdf, HPDF_Font font, HPDF_Encoder encoder) {
    auto* a = static_cast<HPDF_CMapEncoderAttr>(encoder->attr);
    const std::string text = to_unicode_cmap_text(encoder);
    HPDF_Dict cmap =
        replace_stream(pdf, font, "ToUnicode", text.data(), text.size(), (pdf->compression_mode & HPDF_COMP_TEXT) != 0);
    return cmap && HPDF_Dict_AddName(cmap, "Type", "CMap") == HPDF_OK &&
           HPDF_Dict_AddName(cmap, "CMapName", encoder->name) == HPDF_OK &&
           set_cid_system_info(pdf->mmgr, cmap, a, a->ordering) &&
           HPDF_Dict_AddNumber(cmap, "WMode", static_cast<HPDF_INT32>(a->writing_mode)) == HPDF_OK;
}

// The descendant CIDFontType2: the CID-to-glyph map, the widths and the
// CIDSystemInfo, rebuilt so that alternate codes reach their glyphs. With
// `used_only`, codes whose glyph the embedded subset leaves out get neither
// (when the font is embedded).
bool rebuild_descendant(HPDF_Doc pdf, HPDF_Font descendant, HPDF_FontDef fontdef, HPDF_Encoder encoder,
                        bool used_only) {
    auto* a = static_cast<HPDF_CMapEncoderAttr>(encoder->attr);
    const std::vector<uint16_t> bmp = PdfEngine::bmp_glyph_map(fontdef);
    std::vector<uint16_t> glyph_of(0x10000, 0);
    uint32_t max_cid = 0;
    const bool plain = !is_utf8_encoder(encoder);
    if (!plain) {
        glyph_of = bmp;
        max_cid = 0xFFFF;
        for (const Alternate& e : alternates_of(encoder))
            glyph_of[e.code] = HPDF_TTFontDef_GetGlyphidU32(fontdef, e.code_point);
    } else {
        for (uint32_t hi = 0; hi < 256; ++hi)
            for (uint32_t lo = 0; lo < 256; ++lo) {
                const uint16_t cid = a->cid_map[hi][lo];
                if (cid == 0) continue;
                glyph_of[cid] = bmp[a->unicode_map[hi][lo]];
                if (cid > max_cid) max_cid = cid;
            }
    }
    auto* tt = static_cast<HPDF_TTFontDefAttr>(fontdef->attr);
    // Without an embedded subset every glyph of the font can be drawn.
    if (used_only && tt->embedding && tt->glyph_tbl.flgs) {
        uint32_t last = 0;
        for (uint32_t cid = 0; cid <= max_cid; ++cid) {
            const uint16_t g = glyph_of[cid];
            if (g >= tt->num_glyphs || !tt->glyph_tbl.flgs[g])
                glyph_of[cid] = 0;
            else if (g != 0)
                last = cid;
        }
        // CID 0 stays in the map so that it is never empty.
        max_cid = last;
        if (max_cid == 0) max_cid = 1;
    }
    if (max_cid == 0) return false;

    auto widths = static_cast<HPDF_Array>(HPDF_Dict_GetItem(descendant, "W", HPDF_OCLASS_ARRAY));
    if (widths) {
        HPDF_Array_Clear(widths);
    } else {
        HPDF_ResetError(pdf);
        widths = HPDF_Array_New(pdf->mmgr);
        if (!widths || HPDF_Dict_Add(descendant, "W", widths) != HPDF_OK) return false;
    }
    HPDF_Array run = nullptr;
    const int16_t default_width = fontdef->missing_width;
    for (uint32_t cid = 0; cid <= max_cid; ++cid) {
        const int16_t w = HPDF_TTFontDef_GetGidWidth(fontdef, glyph_of[cid]);
        if (w == default_width) {
            run = nullptr;
            continue;
        }
        if (!run) {
            run = HPDF_Array_New(pdf->mmgr);
            if (!run || HPDF_Array_AddNumber(widths, static_cast<HPDF_INT32>(cid)) != HPDF_OK ||
                HPDF_Array_Add(widths, run) != HPDF_OK)
                return false;
        }
        if (HPDF_Array_AddNumber(run, w) != HPDF_OK) return false;
    }

    if (tt->embedding) {
        std::vector<HPDF_BYTE> bytes(2 * (max_cid + 1));
        for (uint32_t cid = 0; cid <= max_cid; ++cid) {
            bytes[2 * cid] = static_cast<HPDF_BYTE>(glyph_of[cid] >> 8);
            bytes[2 * cid + 1] = static_cast<HPDF_BYTE>(glyph_of[cid] & 0xFF);
        }
        if (!replace_stream(pdf, descendant, "CIDToGIDMap", bytes.data(), bytes.size(),
                            (pdf->compression_mode & HPDF_COMP_METADATA) != 0))
            return false;
    }
    const char* ordering = std::strcmp(a->ordering, "Identity-H") == 0 ? "Identity" : a->ordering;
    return set_cid_system_info(pdf->mmgr, descendant, a, ordering);
}

}  // namespace

bool prepare_utf8_encoder(HPDF_Doc pdf) {
    HPDF_Encoder encoder = HPDF_GetEncoder(pdf, "UTF-8");
    if (!encoder) {
        HPDF_ResetError(pdf);
        return false;
    }
    if (!is_utf8_encoder(encoder)) return false;
    encoder->encode_text_fn = encode_text;
    return true;
}

bool complete_unicode_font(HPDF_Doc pdf, HPDF_Font font, bool with_descendant) {
    if (!pdf || !font || !font->attr) return false;
    auto* attr = static_cast<HPDF_FontAttr>(font->attr);
    if (attr->type != HPDF_FONT_TYPE0_TT || !attr->descendant_font || !is_double_byte(attr->encoder)) return false;
    if (load_cmap_groups(attr->fontdef) != HPDF_OK) return false;
    if (is_utf8_encoder(attr->encoder)) {
        attr->encoder->encode_text_fn = encode_text;
        attr->text_width_fn = text_width;
        attr->measure_text_fn = measure_text;
    }
    auto* a = static_cast<HPDF_CMapEncoderAttr>(attr->encoder->attr);
    bool ok = !with_descendant || rebuild_descendant(pdf, attr->descendant_font, attr->fontdef, attr->encoder, false);
    if (ok && std::strcmp(a->ordering, "Identity-H") == 0) ok = write_to_unicode(pdf, font, attr->encoder);
    return ok;
}

bool trim_unicode_font(HPDF_Doc pdf, HPDF_Font font) {
    if (!pdf || !font || !font->attr) return false;
    auto* attr = static_cast<HPDF_FontAttr>(font->attr);
    if (attr->type != HPDF_FONT_TYPE0_TT || !attr->descendant_font || !is_double_byte(attr->encoder)) return false;
    if (!attr->fontdef || attr->fontdef->type != HPDF_FONTDEF_TYPE_TRUETYPE) return false;
    return rebuild_descendant(pdf, attr->descendant_font, attr->fontdef, attr->encoder, true);
}

}  // namespace PdfEngine

HPDF_STATUS HPDF_SetEncoderAlternate(HPDF_Encoder encoder, std::uint32_t code_point, std::uint16_t code) {
    if (!is_double_byte(encoder)) return HPDF_INVALID_ENCODER;
    if (code_point < 0x10000) return HPDF_INVALID_PARAMETER;
    Extras::with(encoder, [&](EncoderExtra& extra) {
        extra.entries.push_back({code_point, code});
        extra.code_of.try_emplace(code_point, code);
        extra.code_point_of.try_emplace(code, code_point);
    });
    return HPDF_OK;
}

std::uint16_t HPDF_GetEncoderAlternate(HPDF_Encoder encoder, std::uint32_t code_point) {
    if (!encoder) return 0;
    return Extras::find(encoder, [&](const EncoderExtra* extra) -> std::uint16_t {
        if (!extra) return 0;
        auto it = extra->code_of.find(code_point);
        return it == extra->code_of.end() ? 0 : it->second;
    });
}
