// Text measuring and drawing in segments by font coverage, with emoji and
// fallback fonts and decorations.
#include <pdf_engine/errors.hpp>
#include <pdf_engine/hpdf_layer.hpp>
#include <pdf_engine/line_breaks.hpp>
#include <pdf_engine/list_items.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <util/utf8.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace PdfEngine {
namespace {

constexpr float kMaxPdfFontSize = 600.0f;
// Line width of the stroke that emboldens a face without a bold one, in
// ems, and the horizontal shift per unit of height that slants one without
// an italic (about 11 degrees).
constexpr float kSyntheticBoldStroke = 0.04f;
constexpr float kSyntheticSlant = 0.2f;
constexpr uint32_t kReplacementChar = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

const char* const kSymbolFamilies[] = {
    "noto sans symbols 2", "noto sans symbols",   "symbola",
    "segoe ui symbol",     "segoe ui emoji",      "openmoji",
    "noto emoji",          "twitter color emoji", "font awesome 7 free",
    "font awesome 6 free", "font awesome 5 free", "iosevka nerd font",
    "noto color emoji",
};

bool dropped(uint32_t cp) { return cp == 0x00AD || cp == 0x200B || cp == 0x200D || cp == 0xFE0E || cp == 0xFE0F; }

bool standard_covers(uint32_t cp) {
    if (cp < 0x100) return true;
    switch (cp) {
        case 0x2013:
        case 0x2014:
        case 0x2018:
        case 0x2019:
        case 0x201C:
        case 0x201D:
        case 0x2022:
        case 0x20AC:
        case 0x2122:
            return true;
        default:
            return false;
    }
}

bool entry_covers(const FontEntry& e, uint32_t cp) {
    if (!e.unicode) return standard_covers(cp);
    return !e.coverage || e.coverage->contains(cp);
}

unsigned char winansi_of(uint32_t cp) {
    switch (cp) {
        case 0x2013:
            return 0x96;
        case 0x2014:
            return 0x97;
        case 0x2018:
            return 0x91;
        case 0x2019:
            return 0x92;
        case 0x201C:
            return 0x93;
        case 0x201D:
            return 0x94;
        case 0x2022:
            return 0x95;
        case 0x20AC:
            return 0x80;
        case 0x2122:
            return 0x99;
        default:
            return cp < 0x100 ? static_cast<unsigned char>(cp) : '?';
    }
}

}  // namespace

bool in_emoji_range(uint32_t cp) {
    return (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x2B00 && cp <= 0x2BFF) || (cp >= 0x1F000 && cp <= 0x1FAFF);
}

std::string utf8_to_winansi(const char* text) {
    std::string out;
    if (!text) return out;
    std::string_view s(text);
    for (std::size_t i = 0; i < s.size();) {
        Util::Utf8::Decoded d = Util::Utf8::decode(s, i);
        out += static_cast<char>(d.valid ? winansi_of(d.cp) : '?');
        i += d.length;
    }
    return out;
}

std::string PdfContainer::library_bytes(const TextSegment& seg) {
    // The "UTF-8" encoder writes characters above U+FFFF through their
    // alternate codes (pdf_additions.hpp).
    return seg.entry->unicode ? seg.text : utf8_to_winansi(seg.text.c_str());
}

float PdfContainer::measure(const FontEntry& entry, const std::string& bytes) const {
    if (!entry.font || bytes.empty()) return 0;
    HPDF_TextWidth tw = HPDF_Font_TextWidth(entry.font, reinterpret_cast<const HPDF_BYTE*>(bytes.data()),
                                            static_cast<HPDF_UINT>(bytes.size()));
    return static_cast<float>(tw.width) * entry.size / 1000.0f;
}

FontEntry* PdfContainer::emoji_font_for(uint32_t cp, FontEntry& e) {
    if (!emoji_searched) {
        emoji_searched = true;
        if (!emoji_font_path().empty()) {
            FontFile f;
            if (probe_font_file(emoji_font_path(), f)) emoji_candidates.push_back(std::move(f));
        } else {
            scan_system_fonts();
            for (const char* family : kSymbolFamilies) {
                for (auto* list : {&registered_fonts(), &system_fonts()})
                    for (const FontFile& f : *list)
                        if (f.family == family) emoji_candidates.push_back(f);
            }
        }
    }
    std::string size_key = std::to_string(static_cast<int>(e.size * 4));
    if (emoji_font && emoji_font->covers(cp)) {
        auto it = emoji_font_handles.find(emoji_font->path + "|" + size_key);
        if (it != emoji_font_handles.end()) return entry_of(it->second);
    }
    while (!emoji_candidates.empty()) {
        FontFile candidate = std::move(emoji_candidates.front());
        emoji_candidates.erase(emoji_candidates.begin());
        if (!candidate.covers(cp)) continue;
        FontEntry entry;
        if (!load_ttf_font(candidate.path, e.decoration, entry, e.size)) continue;
        fonts.push_back(std::move(entry));
        emoji_font = std::make_shared<FontFile>(std::move(candidate));
        emoji_font_handles[emoji_font->path + "|" + size_key] = fonts.size();
        return &fonts.back();
    }
    return nullptr;
}

FontEntry* PdfContainer::replacement_font(FontEntry& e) {
    if (e.unicode && entry_covers(e, kReplacementChar)) return &e;
    // The replacement stands for no script: the face that the text's own
    // fallbacks keep to stays the one they chose.
    const FontFile* const face = last_fallback;
    FontEntry* found = find_fallback_font(e.decoration, kReplacementChar, e.size, e.style);
    last_fallback = face;
    return found;
}

std::vector<TextSegment> PdfContainer::segment_by_font(const char* text, FontEntry& e) {
    std::vector<TextSegment> out;
    if (!text) return out;
    std::string_view s(text);
    FontEntry* current = nullptr;
    bool replacing = false;
    std::size_t start = 0;
    uint32_t first = 0;
    auto flush = [&](std::size_t end) {
        if (!current || start >= end) return;
        std::string piece(s.substr(start, end - start));
        if (!replacing) {
            out.push_back({current, first, std::move(piece), {}});
            return;
        }
        // Without a face that has the replacement character (no fonts at
        // all: the standard ones), the text is shown as that font can, "?",
        // and still reads back as itself.
        std::string shown;
        if (entry_covers(*current, kReplacementChar))
            for (std::size_t i = 0; i < piece.size(); i += Util::Utf8::decode(piece, i).length)
                shown += kReplacementUtf8;
        else
            shown = piece;
        out.push_back({current, first, std::move(shown), std::move(piece)});
    };
    for (std::size_t o = 0; o < s.size();) {
        Util::Utf8::Decoded d = Util::Utf8::decode(s, o);
        if (!d.valid || dropped(d.cp)) {
            // A bad byte or an invisible code point ends the segment.
            flush(o);
            current = nullptr;
            o += d.length;
            continue;
        }
        uint32_t cp = d.cp;
        FontEntry* x = nullptr;
        if (cp < 0x10000 && entry_covers(e, cp)) x = &e;
        if (!x && in_emoji_range(cp) && !(emoji_searched && !emoji_font && emoji_candidates.empty()))
            x = emoji_font_for(cp, e);
        if (!x) x = find_fallback_font(e.decoration, cp, e.size, e.style);
        // No font draws it. A font's glyph for a missing character prints
        // nothing in many viewers, and a standard font writes "?": the text
        // would be lost without a trace. A replacement character shows
        // where it is; the text still reads back as the character itself.
        const bool missing = !x;
        if (missing) x = replacement_font(e);
        if (!x && !e.unicode && !standard_covers(cp)) x = find_fallback_font(e.decoration, 'A', e.size, e.style);
        if (!x) x = &e;
        const bool replaced = missing && (entry_covers(*x, kReplacementChar) || (!x->unicode && !standard_covers(cp)));
        if (x != current || replaced != replacing) {
            flush(o);
            current = x;
            replacing = replaced;
            start = o;
            first = cp;
        }
        o += d.length;
    }
    flush(s.size());
    return out;
}

int PdfContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr handle) {
    FontEntry* e = entry_of(handle);
    if (!e || !text || !page) return 0;
    float width = 0;
    for (const TextSegment& seg : segment_by_font(text, *e)) {
        // Segments follow each other without a gap, emoji and symbols
        // included: text extraction reads any gap between glyphs as a word
        // break, so a font switch must not leave one.
        width += measure(*seg.entry, library_bytes(seg));
    }
    // To the nearest layout unit: at a whole or half point size that is the
    // width itself, so the words and spaces of a line add up to the line's
    // width however it is cut into pieces.
    return to_units(width);
}

void PdfContainer::set_fill(HPDF_Page p, const litehtml::web_color& c) const {
    float a = c.alpha / 255.0f;
    auto blend = [&](unsigned char fg, unsigned char bg) { return ((fg - bg) * a + bg) / 255.0f; };
    const HPDF_RGBColor rgb{blend(c.red, page_rgb.r), blend(c.green, page_rgb.g), blend(c.blue, page_rgb.b)};
    // Most pieces of text are drawn in the colour already set (the library
    // keeps it across saves and restores of the graphics state as the PDF
    // does): an operator repeated for each would only lengthen the page.
    if (HPDF_Page_GetFillingColorSpace(p) == HPDF_CS_DEVICE_RGB) {
        const HPDF_RGBColor now = HPDF_Page_GetRGBFill(p);
        if (now.r == rgb.r && now.g == rgb.g && now.b == rgb.b) return;
    }
    HPDF_Page_SetRGBFill(p, rgb.r, rgb.g, rgb.b);
}

void PdfContainer::set_stroke(HPDF_Page p, float width, const litehtml::web_color& c) {
    if (HPDF_Page_GetLineWidth(p) != width) HPDF_Page_SetLineWidth(p, width);
    const HPDF_RGBColor rgb{c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f};
    if (HPDF_Page_GetStrokingColorSpace(p) == HPDF_CS_DEVICE_RGB) {
        const HPDF_RGBColor now = HPDF_Page_GetRGBStroke(p);
        if (now.r == rgb.r && now.g == rgb.g && now.b == rgb.b) return;
    }
    HPDF_Page_SetRGBStroke(p, rgb.r, rgb.g, rgb.b);
}

void PdfContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr handle,
                             litehtml::web_color color, const litehtml::position& pos) {
    auto* ctx = reinterpret_cast<PageContext*>(hdc);
    FontEntry* e = entry_of(handle);
    if (!ctx || !ctx->page || !e || !text) return;
    clear_pdf_error_state(pdf);
    const bool continued = word_tail && word_tail->page == ctx->page && word_tail->box_y == pos.y &&
                           word_tail->box_right == pos.x;
    const float tail_x = continued ? word_tail->x : 0.0f;
    if (continued)
        word_tail.reset();
    else
        finish_word();
    std::string op = "draw_text '";
    op += Util::Utf8::truncate_bytes(text, 20);
    op += "'";
    set_current_operation(op);
    // The layout engine's descent, as create_font handed it over.
    const float descent = to_points(to_units(e->descent));
    float px = to_points(pos.x), py = to_points(pos.y), pw = to_points(pos.width), ph = to_points(pos.height);
    if (drawing_list_marker()) {
        // A marker's number on the baseline of its item's first line.
        const int height = to_units(e->ascent) + to_units(e->descent);
        py = to_points(text_top_in_line(pos.y, pos.height, height));
        ph = to_points(std::min(pos.height, height));
    }
    if (debug_enabled()) std::fprintf(stderr, "draw_text '%s' x=%.1f y=%.1f w=%.1f h=%.1f\n", text, px, py, pw, ph);
    if (ctx->multi_page || ctx->banded) {
        float y0 = flow_y(*ctx->regions, py), y1 = flow_y(*ctx->regions, py + ph);
        // The first slice also holds what rises above the document's top
        // into it: a superscript on the first line starts above it.
        const float from = ctx->visible_top > 0 ? ctx->visible_top : -std::numeric_limits<float>::infinity();
        if (!(from <= y0 && y0 < ctx->visible_bottom && y1 > ctx->visible_top)) return;
    }
    set_fill(ctx->page, color);
    float baseline = page_y(*ctx, py + ph - descent);
    const float start = continued ? tail_x : px + ctx->left;
    const float x = show_text(ctx->page, text, *e, start, baseline);
    if (continues_word(text))
        word_tail = WordTail{ctx->page, pos.x + pos.width, pos.y, x, baseline,
                             std::string_view(text).ends_with(kSoftHyphen), e, color};
    int32_t deco = e->decoration;
    if (deco & (kDecorationUnderline | kDecorationOverline | kDecorationLineThrough)) {
        float y;
        if (deco & kDecorationUnderline)
            y = baseline - 0.14f * e->size;
        else if (deco & kDecorationLineThrough)
            y = baseline + 0.28f * e->size;
        else
            y = baseline + e->ascent + 0.06f * e->size;
        set_stroke(ctx->page, std::clamp(e->size / 14.0f, 0.6f, 100.0f), color);
        HPDF_Page_MoveTo(ctx->page, start, y);
        HPDF_Page_LineTo(ctx->page, std::max(x, px + pw + ctx->left), y);
        HPDF_Page_Stroke(ctx->page);
    }
}

void PdfContainer::finish_word() {
    if (word_tail && word_tail->hyphen && word_tail->font) {
        set_fill(word_tail->page, word_tail->color);
        show_text(word_tail->page, "-", *word_tail->font, word_tail->x, word_tail->baseline);
    }
    word_tail.reset();
}

float PdfContainer::show_text(HPDF_Page target, const char* text, FontEntry& e, float x, float baseline) {
    for (const TextSegment& seg : segment_by_font(text, e)) {
        std::string bytes = library_bytes(seg);
        float size = seg.entry->size;
        if (size > 0 && seg.entry->font) {
            // The PDF library takes font sizes up to 600; larger text is
            // drawn at 600 through a scaled text matrix.
            float set_size = std::min(size, kMaxPdfFontSize);
            float k = size / set_size;
            const bool bolder = seg.entry->synthetic_bold, slanted = seg.entry->synthetic_italic;
            if (bolder) {
                // The outline stroked in the text's colour on top of the
                // fill thickens every stem by the line width.
                set_current_operation("segment: synthetic bold");
                HPDF_Page_GSave(target);
                const HPDF_RGBColor fill = HPDF_Page_GetRGBFill(target);
                HPDF_Page_SetRGBStroke(target, fill.r, fill.g, fill.b);
                HPDF_Page_SetLineWidth(target, size * kSyntheticBoldStroke);
                HPDF_Page_SetLineJoin(target, HPDF_ROUND_JOIN);
            }
            // The font and size stay set from one piece of text to the
            // next (text state outlives BT ... ET).
            set_current_operation("segment: SetFontAndSize");
            if (HPDF_Page_GetCurrentFont(target) != seg.entry->font ||
                HPDF_Page_GetCurrentFontSize(target) != set_size)
                HPDF_Page_SetFontAndSize(target, seg.entry->font, set_size);
            if (!seg.actual.empty()) HPDF_Page_BeginActualText(target, seg.actual.c_str());
            set_current_operation("segment: BeginText");
            HPDF_Page_BeginText(target);
            if (bolder) HPDF_Page_SetTextRenderingMode(target, HPDF_FILL_THEN_STROKE);
            set_current_operation("segment: TextOut");
            if (k > 1.0f || slanted) {
                HPDF_Page_SetTextMatrix(target, k, 0, slanted ? k * kSyntheticSlant : 0, k, x, baseline);
                HPDF_Page_ShowText(target, bytes.c_str());
            } else {
                HPDF_Page_TextOut(target, x, baseline, bytes.c_str());
            }
            set_current_operation("segment: EndText");
            HPDF_Page_EndText(target);
            if (!seg.actual.empty()) HPDF_Page_EndActualText(target);
            if (bolder) HPDF_Page_GRestore(target);
            clear_pdf_error_state(pdf);
        }
        set_current_operation("segment: measure");
        x += measure(*seg.entry, bytes);
    }
    return x;
}

}  // namespace PdfEngine

namespace PdfEngine {

void PdfContainer::split_text(const char* text, const std::function<void(const litehtml::tchar_t*)>& on_word,
                              const std::function<void(const litehtml::tchar_t*)>& on_space) {
    if (!text) return;
    split_for_lines(
        text, [&](const std::string& word) { on_word(word.c_str()); },
        [&](const std::string& space) { on_space(space.c_str()); });
}

}  // namespace PdfEngine
