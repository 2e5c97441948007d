// Font selection: CSS family lists to registered or system TrueType files,
// or to the PDF standard fonts.
#include <pdf_engine/errors.hpp>
#include <pdf_engine/pdf_additions.hpp>
#include <pdf_engine/pdf_container.hpp>
#include <pdf_engine/shared_font_files.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace PdfEngine {
namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

const std::map<std::string, std::vector<std::string>>& generic_families() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"serif", {"dejavu serif", "liberation serif", "times new roman", "nimbus roman", "georgia", "garamond"}},
        {"sans-serif", {"dejavu sans", "liberation sans", "arial", "helvetica", "nimbus sans", "verdana"}},
        {"monospace", {"dejavu sans mono", "liberation mono", "courier new", "nimbus mono", "consolas"}},
    };
    return table;
}

std::string standard_font_name(const std::string& families, bool bold, bool italic) {
    static const char* const names[3][4] = {
        {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"},
        {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"},
        {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"},
    };
    return names[static_cast<int>(font_kind(families))][(bold ? 1 : 0) + (italic ? 2 : 0)];
}

// The code points whose coverage tells how well a font serves a character.
// Chinese and Japanese text (ideographs, kana, their punctuation and full-
// width forms) counts as one: a font that has the kana and a few thousand
// ideographs would otherwise set part of a line, or of a word, in another
// face. Hangul syllables are a block of their own; anything else, the 128
// code points around the character.
struct CoverageBlock {
    uint32_t key;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

CoverageBlock coverage_block(uint32_t cp) {
    static const std::vector<std::pair<uint32_t, uint32_t>> han = {
        {0x3000, 0x30FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0xFF00, 0xFFEF}};
    for (const auto& r : han)
        if (r.first <= cp && cp <= r.second) return {0x3000, han};
    if (0xAC00 <= cp && cp <= 0xD7A3) return {0xAC00, {{0xAC00, 0xD7A3}}};
    if (0x20000 <= cp && cp <= 0x2A6DF) return {0x20000, {{0x20000, 0x2A6DF}}};
    return {cp & ~0x7Fu, {{cp & ~0x7Fu, cp | 0x7Fu}}};
}

// How closely a font file's face matches the look asked for: weight first,
// then slant, then the kind of letters.
int style_score(const FontFile& f, const FaceStyle& want) {
    return ((f.weight >= 600) == want.bold ? 4 : 0) + (f.italic == want.italic ? 2 : 0) +
           (font_kind(f.family) == want.kind ? 1 : 0);
}

// A face lighter or more upright than the text asks for is drawn heavier
// or slanted; a face heavier or slanted than asked stays as it is.
void mark_synthetic(FontEntry& entry, const FontFile& file, const FaceStyle& want) {
    entry.synthetic_bold = want.bold && file.weight < 600;
    entry.synthetic_italic = want.italic && !file.italic;
}

}  // namespace

FontKind font_kind(const std::string& families) {
    std::string f = lower(families);
    auto has = [&](const char* s) { return f.find(s) != std::string::npos; };
    if (has("courier") || has("mono") || has("consol") || has("coding")) return FontKind::mono;
    if (has("sans") || has("helvetica") || has("arial") || has("verdana") || has("gothic")) return FontKind::sans;
    if (has("serif") || has("times") || has("georgia") || has("garamond") || has("myeongjo") || has("mincho") ||
        has("book"))
        return FontKind::serif;
    return FontKind::sans;
}

const FontFile* match_font(const std::vector<FontFile>& list, const std::string& family, bool bold, bool italic) {
    const FontFile* best = nullptr;
    int best_score = -1, best_distance = 0;
    for (const FontFile& f : list) {
        if (f.family != family || f.unloadable) continue;
        int score = ((f.weight >= 600) == bold ? 2 : 0) + (f.italic == italic ? 1 : 0);
        int distance = std::abs(f.weight - (bold ? 700 : 400));
        if (score > best_score || (score == best_score && distance < best_distance)) {
            best = &f;
            best_score = score;
            best_distance = distance;
        }
    }
    return best;
}

namespace {

const FontFile* find_family(const std::string& families, bool bold, bool italic) {
    const auto& generics = generic_families();
    std::size_t pos = 0;
    while (pos <= families.size()) {
        std::size_t comma = families.find(',', pos);
        std::string item = families.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? families.size() + 1 : comma + 1;
        item = lower(item);
        const char* strip = " \t\"'";
        std::size_t a = item.find_first_not_of(strip);
        if (a == std::string::npos) continue;
        item = item.substr(a, item.find_last_not_of(strip) - a + 1);
        std::vector<std::string> candidates{item};
        if (auto it = generics.find(item); it != generics.end()) candidates = it->second;
        for (const std::string& c : candidates) {
            scan_system_fonts();
            if (const FontFile* f = match_font(registered_fonts(), c, bold, italic)) return f;
            if (const FontFile* f = match_font(system_fonts(), c, bold, italic)) return f;
        }
    }
    return nullptr;
}

void fill_metrics(const FontEntry& e, litehtml::font_metrics* fm) {
    if (!fm) return;
    // litehtml 0.6 keeps metrics as whole layout units; the baseline drawn
    // in draw_text uses the same rounded descent.
    fm->ascent = to_units(e.ascent);
    fm->descent = to_units(e.descent);
    fm->height = fm->ascent + fm->descent;
    fm->x_height = to_units(e.x_height);
    fm->draw_spaces = true;
}

}  // namespace

void PdfContainer::fill_standard_metrics(FontEntry& e) {
    if (e.font) {
        e.ascent = HPDF_Font_GetAscent(e.font) * e.size / 1000.0f;
        e.descent = -HPDF_Font_GetDescent(e.font) * e.size / 1000.0f;
        e.x_height = HPDF_Font_GetXHeight(e.font) * e.size / 1000.0f;
        e.ch_width = measure(e, "0");
    }
    if (e.descent <= 0) e.descent = 0.22f * e.size;
    if (e.ascent <= 0) e.ascent = 0.78f * e.size;
}

litehtml::uint_ptr PdfContainer::create_font(const litehtml::tchar_t* face_name, int size, int weight,
                                             litehtml::font_style italic_style, unsigned int decoration,
                                             litehtml::font_metrics* fm) {
    std::string families = face_name ? face_name : "";
    bool bold = weight >= 600;
    bool italic = italic_style == litehtml::fontStyleItalic;
    // litehtml 0.6: underline 1, line-through 2, overline 4.
    int32_t deco = 0;
    if (decoration & litehtml::font_decoration_underline) deco |= kDecorationUnderline;
    if (decoration & litehtml::font_decoration_overline) deco |= kDecorationOverline;
    if (decoration & litehtml::font_decoration_linethrough) deco |= kDecorationLineThrough;
    // The size comes in layout units.
    float fsize = to_points(size);

    std::string key = families + "|" + std::to_string(size) + "|" + std::to_string(weight) + "|" +
                      (italic ? "i" : "n") + "|" + std::to_string(deco);
    if (auto it = font_handles.find(key); it != font_handles.end()) {
        // The layout engine keys its own cache by the declared texts, so it
        // asks again for a font it already has under another spelling
        // ("font-weight: 600" and "normal" both reach us as 400) and lays
        // the text out with the metrics given now: they must be filled, or
        // that text sits on a baseline without descent.
        fill_metrics(fonts[it->second - 1], fm);
        return it->second;
    }

    const FaceStyle style{bold, italic, font_kind(families)};
    auto finish = [&](FontEntry entry) {
        entry.style = style;
        fonts.push_back(std::move(entry));
        litehtml::uint_ptr handle = fonts.size();
        font_handles[key] = handle;
        font_requests[handle] = FontRequest{families, size, italic_style, decoration};
        fill_metrics(fonts.back(), fm);
        return handle;
    };

    while (const FontFile* found = find_family(families, bold, italic)) {
        auto* file = const_cast<FontFile*>(found);
        FontEntry entry;
        entry.coverage = file->ensure_coverage();
        if (load_ttf_font(file->path, deco, entry, fsize)) {
            mark_synthetic(entry, *file, style);
            return finish(std::move(entry));
        }
        file->unloadable = true;
    }
    if (kdp && fsize < 7.0f) {
        if (warned_font_sizes.insert(static_cast<int32_t>(fsize)).second)
            std::fprintf(stderr, "quenza: kdp mode: a font renders at %.2fpt (KDP recommends at least 7pt)\n",
                         static_cast<double>(fsize));
    }
    if (kdp) {
        if (FontEntry* fb = find_fallback_font(deco, 'A', fsize, style)) return finish(*fb);
    }
    FontEntry entry;
    entry.name = standard_font_name(families, bold, italic);
    entry.size = fsize;
    entry.decoration = deco;
    // WinAnsiEncoding, so that the bytes of utf8_to_winansi show the
    // characters they stand for (é, –, €).
    entry.font = HPDF_GetFont(pdf, entry.name.c_str(), "WinAnsiEncoding");
    if (!entry.font) HPDF_ResetError(pdf);
    fill_standard_metrics(entry);
    return finish(std::move(entry));
}

bool PdfContainer::load_ttf_font(const std::string& path, int32_t decoration, FontEntry& entry, float size) {
    auto it = ttf_font_names.find(path);
    if (it == ttf_font_names.end()) {
        const char* name = load_shared_ttf_font(pdf, path);
        if (!name) {
            HPDF_ResetError(pdf);
            return false;
        }
        it = ttf_font_names.emplace(path, name).first;
    }
    HPDF_Font font = get_unicode_font(pdf, it->second.c_str());
    if (!font) return false;
    entry.name = it->second;
    entry.font = font;
    entry.unicode = true;
    entry.size = size;
    entry.decoration = decoration;
    entry.ascent = entry.descent = entry.x_height = 0;
    fill_standard_metrics(entry);
    return true;
}

FontEntry* PdfContainer::find_fallback_font(int32_t decoration, uint32_t cp, float size, const FaceStyle& style) {
    std::string key = std::to_string(cp) + "|" + std::to_string(static_cast<int>(size * 4)) + "|" +
                      std::to_string(decoration) + "|" + (style.bold ? "b" : "") + (style.italic ? "i" : "") +
                      std::to_string(static_cast<int>(style.kind));
    if (auto it = fallback_fonts.find(key); it != fallback_fonts.end()) return it->second;
    scan_system_fonts();
    // The fonts that cover the character and nearly as much of its block as
    // the best of them; of those, the one whose face matches the text's
    // (the font of the previous fallback, then the earlier one, on a tie).
    const CoverageBlock block = coverage_block(cp);
    struct Candidate {
        FontFile* file;
        uint32_t block;
    };
    std::vector<Candidate> covering;
    uint32_t best_block = 0;
    for (auto* list : {&registered_fonts(), &system_fonts()})
        for (FontFile& f : *list) {
            if (!f.covers(cp)) continue;
            auto [it, fresh] = block_counts.try_emplace({&f, block.key}, 0u);
            if (fresh)
                for (const auto& [lo, hi] : block.ranges) it->second += f.ensure_coverage()->count_in(lo, hi);
            covering.push_back({&f, it->second});
            best_block = std::max(best_block, it->second);
        }
    std::stable_sort(covering.begin(), covering.end(), [&](const Candidate& a, const Candidate& b) {
        const bool a_full = a.block * 10 >= best_block * 9, b_full = b.block * 10 >= best_block * 9;
        if (a_full != b_full) return a_full;
        const int sa = style_score(*a.file, style), sb = style_score(*b.file, style);
        if (sa != sb) return sa > sb;
        return a.file == last_fallback && b.file != last_fallback;
    });
    FontEntry* result = nullptr;
    for (const Candidate& c : covering) {
        // One entry per face and look, so that a run of characters from it
        // stays one piece of text.
        const std::string face_key = c.file->path + "|" + key.substr(key.find('|') + 1);
        if (auto it = fallback_faces.find(face_key); it != fallback_faces.end()) {
            result = it->second;
        } else {
            FontEntry entry;
            if (!load_ttf_font(c.file->path, decoration, entry, size)) {
                c.file->unloadable = true;
                continue;
            }
            entry.style = style;
            mark_synthetic(entry, *c.file, style);
            fonts.push_back(std::move(entry));
            result = &fonts.back();
            fallback_faces[face_key] = result;
        }
        last_fallback = c.file;
        break;
    }
    fallback_fonts[key] = result;
    return result;
}

litehtml::uint_ptr PdfContainer::font_at_weight(litehtml::uint_ptr handle, int weight, litehtml::font_metrics* fm) {
    auto it = font_requests.find(handle);
    if (it == font_requests.end()) return handle;
    const FontRequest request = it->second;  // create_font adds to the map
    return create_font(request.families.c_str(), request.size, weight, request.style, request.decoration, fm);
}

FontEntry* PdfContainer::entry_of(litehtml::uint_ptr handle) {
    if (handle == 0 || handle > fonts.size()) return nullptr;
    return &fonts[handle - 1];
}

}  // namespace PdfEngine
