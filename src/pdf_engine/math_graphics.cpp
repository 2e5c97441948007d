/*
 * Implements the typesetting kit's font, text layout and graphics interfaces on PDF pages, drawing
 * every glyph as a filled outline read with stb_truetype rather than as PDF text. A Font_hpdf
 * names a font file, style and size, and latin_font_file maps family names and style bits onto
 * DejaVu files. TextLayout_hpdf splits a string into runs per face, asking fallback_font_file for
 * characters the primary face lacks, and records each run's pen position. Graphics2D_hpdf keeps an
 * affine matrix, starting from a base matrix, and maps kit coordinates (y down) through it before
 * each path operator. Glyphs are either written inline as paths or, when a GlyphForms is attached,
 * drawn once per glyph as a form XObject and placed by a matrix. The factories at the end route
 * the kit's creation calls to these classes.
 */
#include "pdf_engine/math_graphics.hpp"

#include <hpdf_doc.h>
#include <hpdf_pages.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "pdf_engine/font_registry.hpp"
#include "pdf_engine/shared_font_files.hpp"

namespace PdfEngine {

// ---- fonts -------------------------------------------------------------

Font_hpdf::Font_hpdf(std::string p, std::string fam, int st, float sz)
    : path(std::move(p)), family(std::move(fam)), style(st), size(sz), loaded(MathTypeset::load_font(path)) {}

// A font made straight from a file has no family, so it keeps its file and changes only the style
// value; a named family resolves a new file for the new style.
std::shared_ptr<tex::Font> Font_hpdf::deriveFont(int new_style) const {
    if (family.empty()) return std::make_shared<Font_hpdf>(path, std::string(), new_style, size);
    return std::make_shared<Font_hpdf>(latin_font_file(tex::LaTeX::getResRootPath(), family, new_style), family,
                                       new_style, size);
}

// Family is not compared, and a font of any other Font subclass is never equal.
bool Font_hpdf::operator==(const tex::Font& other) const {
    auto* o = dynamic_cast<const Font_hpdf*>(&other);
    return o && o->path == path && o->style == style && o->size == size;
}

// Names are matched case-insensitively, and the substring tests apply only to names of four or
// more characters. "mono" is tested before "sans", so "Sans Mono" gets the monospace file. Style
// bit 1 means bold and bit 2 italic. For example, "Sans Serif" with style 2 becomes "sans serif",
// contains "sans", and gets DejaVuSans-Oblique.ttf.
std::string latin_font_file(const std::string& root, const std::string& name, int style) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* file;
    if ((lower.size() >= 4 && lower.find("mono") != std::string::npos) || lower == "typewriter" || lower == "tt")
        file = "DejaVuSansMono.ttf";
    else if (lower.size() >= 4 && lower.find("sans") != std::string::npos)
        file = style == 3  ? "DejaVuSans-BoldOblique.ttf"
               : style & 1 ? "DejaVuSans-Bold.ttf"
               : style & 2 ? "DejaVuSans-Oblique.ttf"
                           : "DejaVuSans.ttf";
    else
        file = style == 3  ? "DejaVuSerif-BoldItalic.ttf"
               : style & 1 ? "DejaVuSerif-Bold.ttf"
               : style & 2 ? "DejaVuSerif-Italic.ttf"
                           : "DejaVuSerif.ttf";
    // The copy under the resource root wins only if it is a regular file. The system path is
    // returned without any check that it exists.
    std::string own = root + "/fonts/latin/" + file;
    struct stat st {};
    if (!root.empty() && ::stat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return own;
    return std::string("/usr/share/fonts/truetype/dejavu/") + file;
}

namespace {

// Characters that take up room but need no glyph of their own.
bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x3000; }

// Fallback lookups by character, remembered for the process: a formula of
// many characters asks the registry about each distinct one only once.
constexpr std::size_t MAX_REMEMBERED_FALLBACKS = 8192;

}  // namespace

// The static cache and last-hit file are shared by every thread, hence the mutex. Misses are
// remembered too, as an empty path, so a character no font covers is not searched again. Past 8192
// entries, new characters are still searched but no longer stored.
std::string fallback_font_file(char32_t c) {
    static std::mutex mutex;
    static std::unordered_map<char32_t, std::string> remembered;
    static std::string last;  // the file that served the previous miss
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = remembered.find(c); it != remembered.end()) return it->second;
    // shared_font_file reads the glyph records of a system font at its
    // first use (the scan leaves them), and refuses a damaged one.
    auto usable = [&](const std::string& path) {
        // A file qualifies only if it loads, has a glyph for c, and shared_font_file accepts the
        // path.
        auto loaded = MathTypeset::load_font(path);
        return loaded && loaded->has_glyph(c) && shared_font_file(path);
    };
    std::string found;
    // The file that served the previous miss is tried before any scan, so a run of characters from
    // one script is served without walking the font lists.
    if (!last.empty() && usable(last)) found = last;
    if (found.empty()) {
        scan_system_fonts();
        // Registered fonts come before system fonts, and within each list the first usable file
        // that covers c wins.
        for (auto* list : {&registered_fonts(), &system_fonts()}) {
            for (FontFile& f : *list)
                if (f.covers(static_cast<uint32_t>(c)) && usable(f.path)) {
                    found = f.path;
                    break;
                }
            if (!found.empty()) break;
        }
    }
    if (!found.empty()) last = found;
    if (remembered.size() < MAX_REMEMBERED_FALLBACKS) remembered.emplace(c, found);
    return found;
}

TextLayout_hpdf::TextLayout_hpdf(std::u32string t, std::shared_ptr<tex::Font> f)
    : text(std::move(t)), font(std::move(f)) {
    auto primary = std::dynamic_pointer_cast<const Font_hpdf>(font);
    // Without a loaded primary face there are no runs and the width stays zero. The layout counts
    // as complete only for empty text.
    if (!primary || !primary->loaded) {
        complete = text.empty();
        return;
    }
    std::map<std::string, std::shared_ptr<const Font_hpdf>> fallbacks;
    // Ascent and descent are the largest over the primary face and every fallback that loads, in
    // output units. The font's descent is negative, so it is negated into a positive depth.
    auto use_font = [&](const std::shared_ptr<const Font_hpdf>& face) {
        const float k = face->size * face->loaded->scale;
        ascent = std::max(ascent, static_cast<float>(face->loaded->ascent) * k);
        descent = std::max(descent, -static_cast<float>(face->loaded->descent) * k);
    };
    use_font(primary);
    for (char32_t c : text) {
        std::shared_ptr<const Font_hpdf> face = primary;
        // Blanks always stay on the primary face, even if it has no glyph for them.
        if (!is_blank(c) && !primary->loaded->has_glyph(c)) {
            std::string path = fallback_font_file(c);
            if (path.empty()) {
                complete = false;  // drawn as the primary font's missing glyph
            } else {
                // Each fallback file is opened once per layout, however many of its characters the
                // text holds.
                auto it = fallbacks.find(path);
                if (it == fallbacks.end()) {
                    it = fallbacks.emplace(path, std::make_shared<Font_hpdf>(path, std::string(), 0, primary->size))
                             .first;
                    if (it->second->loaded) use_font(it->second);
                }
                // A fallback whose file fails to load leaves the character on the primary face.
                if (it->second->loaded) face = it->second;
            }
        }
        // A new run starts whenever the face changes and records the pen position where it begins.
        // For example, "a∑b" with ∑ from a fallback gives runs at 0, at adv(a), and at
        // adv(a)+adv(∑).
        if (segments.empty() || segments.back().font != face) segments.push_back({face, {}, width});
        segments.back().text += c;
        int adv = 0, lsb = 0;
        // The advance is the face's horizontal metric in font units, times size and scale. No
        // kerning is applied.
        stbtt_GetCodepointHMetrics(&face->loaded->info, static_cast<int>(c), &adv, &lsb);
        width += static_cast<float>(adv) * face->size * face->loaded->scale;
    }
}

void TextLayout_hpdf::getBounds(tex::Rect& r) {
    r.x = 0;
    // In the kit's plane y runs down, so the box reaches ascent above the baseline and descent
    // below it.
    r.y = -ascent;
    r.w = width;
    r.h = ascent + descent;
}

void TextLayout_hpdf::draw(tex::Graphics2D& g, float x, float y) {
    for (const Segment& s : segments) {
        // Each run's own font draws its text from the run's start, and drawText advances the pen
        // inside the run.
        g.setFont(s.font.get());
        g.drawText(s.text, x + s.x, y);
    }
}

// ---- graphics ----------------------------------------------------------

Graphics2D_hpdf::Graphics2D_hpdf(HPDF_Page p, const float base_matrix[6]) : page(p) {
    // base is kept so that reset can restore it, and m is the matrix the drawing calls use.
    std::copy(base_matrix, base_matrix + 6, base);
    std::copy(base_matrix, base_matrix + 6, m);
}

// Uses the PDF layout [a b c d e f]: x = a·u + c·v + e and y = b·u + d·v + f.
Graphics2D_hpdf::Point Graphics2D_hpdf::map(float u, float v) const {
    return {m[0] * u + m[2] * v + m[4], m[1] * u + m[3] * v + m[5]};
}

// The offset is taken in current kit units, so an earlier scale or rotation also scales or turns
// the translation.
void Graphics2D_hpdf::translate(float dx, float dy) {
    m[4] = m[0] * dx + m[2] * dy + m[4];
    m[5] = m[1] * dx + m[3] * dy + m[5];
}

// sx_ and sy_ accumulate only the factors given here. They ignore the base matrix and rotation,
// and stroke widths use them.
void Graphics2D_hpdf::scale(float fx, float fy) {
    m[0] *= fx;
    m[1] *= fx;
    m[2] *= fy;
    m[3] *= fy;
    sx_ *= fx;
    sy_ *= fy;
}

void Graphics2D_hpdf::rotate(float angle) {
    const float co = std::cos(angle), si = std::sin(angle);
    const float a = m[0], b = m[1], c = m[2], d = m[3];
    // Composes the rotation into the linear part only, so the current origin does not move.
    m[0] = a * co + c * si;
    m[1] = b * co + d * si;
    m[2] = c * co - a * si;
    m[3] = d * co - b * si;
}

void Graphics2D_hpdf::rotate(float angle, float px, float py) {
    // The order matters: move the origin to the pivot, turn, then move it back.
    translate(px, py);
    rotate(angle);
    translate(-px, -py);
}

void Graphics2D_hpdf::reset() {
    std::copy(base, base + 6, m);
    sx_ = sy_ = 1;
}

void Graphics2D_hpdf::move_to(float u, float v) {
    Point p = map(u, v);
    HPDF_Page_MoveTo(page, p.x, p.y);
}

void Graphics2D_hpdf::line_to(float u, float v) {
    Point p = map(u, v);
    HPDF_Page_LineTo(page, p.x, p.y);
}

void Graphics2D_hpdf::curve_to(float u1, float v1, float u2, float v2, float u3, float v3) {
    Point a = map(u1, v1), b = map(u2, v2), c = map(u3, v3);
    HPDF_Page_CurveTo(page, a.x, a.y, b.x, b.y, c.x, c.y);
}

void Graphics2D_hpdf::set_fill() {
    // colour is read as 0xRRGGBB with each byte divided by 255, and any higher byte is ignored
    // here.
    HPDF_Page_SetRGBFill(page, ((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                         (colour & 0xFF) / 255.0f);
}

void Graphics2D_hpdf::set_stroke_state() {
    HPDF_Page_SetRGBStroke(page, ((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                           (colour & 0xFF) / 255.0f);
    // Paths are mapped by hand and the page's matrix is left alone, so the width is
    // stroke.lineWidth times |sy_|, never below 0.05.
    HPDF_Page_SetLineWidth(page, std::max(std::fabs(sy_) * stroke.lineWidth, 0.05f));
    // Cap 1 is round and cap 2 projecting, else butt. Join 0 is bevel and join 2 round, else
    // miter.
    HPDF_Page_SetLineCap(page, stroke.cap == 1   ? HPDF_ROUND_END
                               : stroke.cap == 2 ? HPDF_PROJECTING_SCUARE_END
                                                 : HPDF_BUTT_END);
    HPDF_Page_SetLineJoin(page, stroke.join == 0   ? HPDF_BEVEL_JOIN
                                : stroke.join == 2 ? HPDF_ROUND_JOIN
                                                   : HPDF_MITER_JOIN);
}

void Graphics2D_hpdf::drawChar(char32_t c, float x, float y) {
    if (!font || !font->loaded || invisible()) return;
    // The missing glyph's outline stands in for a character the font lacks.
    drawGlyph(stbtt_FindGlyphIndex(&font->loaded->info, static_cast<int>(c)), x, y);
}

namespace {

// A number of a content stream: whole font units mostly, else two decimals.
void write_number(std::string& out, float value) {
    // Values within 0.005 of a whole number are written whole: 12.003 gives "12 " and 12.25 gives
    // "12.25 ". The trailing space separates operands.
    char buf[32];
    const float r = std::round(value);
    if (std::fabs(value - r) < 0.005f)
        std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(r));
    else
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value));
    out += buf;
    out += ' ';
}

}  // namespace

HPDF_XObject GlyphForms::form(HPDF_Page page, const stbtt_fontinfo& info, int glyph) {
    // Forms are keyed by the font info's address and the glyph index, so the font info must
    // outlive this cache.
    const auto key = std::make_pair(&info, glyph);
    if (auto it = forms_.find(key); it != forms_.end()) return it->second;
    // The map value-initialises the slot to null before the build, so a glyph with no outline, or
    // one whose form fails, is remembered as null and never retried. drawGlyph then draws nothing
    // for it.
    HPDF_XObject& slot = forms_[key];
    stbtt_vertex* v = nullptr;
    const int n = stbtt_GetGlyphShape(&info, glyph, &v);
    if (n <= 0 || !v) {
        if (v) stbtt_FreeShape(&info, v);
        return slot;
    }
    // The outline in font units, y up, as drawGlyph writes it in place.
    std::string path;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false, moved = false;
    // The box takes in control points as well as end points; a curve lies inside its control
    // points, so the box covers all the ink.
    auto extend = [&](float x, float y) {
        if (!any) {
            x0 = x1 = x;
            y0 = y1 = y;
            any = true;
        }
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    };
    float px = 0, py = 0;
    constexpr float two_thirds = 0.6666667f;
    for (int i = 0; i < n; ++i) {
        const stbtt_vertex& p = v[i];
        const float qx = p.x, qy = p.y;
        switch (p.type) {
            case STBTT_vmove:
                write_number(path, qx);
                write_number(path, qy);
                path += "m\n";
                moved = true;
                break;
            case STBTT_vline:
                write_number(path, qx);
                write_number(path, qy);
                path += "l\n";
                break;
            case STBTT_vcurve: {
                const float cx = p.cx, cy = p.cy;
                // A quadratic becomes a cubic with controls at P0 + ⅔(C − P0) and P1 + ⅔(C − P1).
                // For example, from (0,0) to (30,0) with control (15,30), the cubic's controls are
                // (10,20) and (20,20).
                for (float c : {px + two_thirds * (cx - px), py + two_thirds * (cy - py), qx + two_thirds * (cx - qx),
                                qy + two_thirds * (cy - qy), qx, qy})
                    write_number(path, c);
                path += "c\n";
                extend(cx, cy);
                break;
            }
            case STBTT_vcubic:
                for (float c : {float(p.cx), float(p.cy), float(p.cx1), float(p.cy1), qx, qy}) write_number(path, c);
                path += "c\n";
                extend(p.cx, p.cy);
                extend(p.cx1, p.cy1);
                break;
            default:
                break;
        }
        extend(qx, qy);
        px = qx;
        py = qy;
    }
    stbtt_FreeShape(&info, v);
    // Only an outline with at least one move makes a form. "h f" closes the last contour and fills
    // with the nonzero rule.
    if (!moved) return slot;
    path += "h f\n";

    // The stream object is made through libharu's internal page fields, hence the private headers.
    // This registers it in the document's cross-reference table.
    auto* attr = static_cast<HPDF_PageAttr>(page->attr);
    HPDF_Dict form = HPDF_DictStream_New(page->mmgr, attr->xref);
    if (!form) return slot;
    form->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
    form->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
    HPDF_Array box = HPDF_Array_New(page->mmgr);
    HPDF_Dict resources = HPDF_Dict_New(page->mmgr);
    // The form is a flate-compressed Form XObject with the outline's box and empty resources,
    // since its content sets no font or colour. On any failure the slot stays null.
    if (!box || !resources || HPDF_Dict_AddName(form, "Type", "XObject") != HPDF_OK ||
        HPDF_Dict_AddName(form, "Subtype", "Form") != HPDF_OK || HPDF_Dict_Add(form, "BBox", box) != HPDF_OK ||
        HPDF_Array_AddReal(box, x0) != HPDF_OK || HPDF_Array_AddReal(box, y0) != HPDF_OK ||
        HPDF_Array_AddReal(box, x1) != HPDF_OK || HPDF_Array_AddReal(box, y1) != HPDF_OK ||
        HPDF_Dict_Add(form, "Resources", resources) != HPDF_OK ||
        HPDF_Stream_Write(form->stream, reinterpret_cast<const HPDF_BYTE*>(path.data()),
                          static_cast<HPDF_UINT>(path.size())) != HPDF_OK)
        return slot;
    slot = form;
    return slot;
}

void Graphics2D_hpdf::drawGlyph(int glyph, float x, float y) {
    if (!font || !font->loaded || invisible()) return;
    if (forms) {
        HPDF_XObject form = forms->form(page, font->loaded->info, glyph);
        if (!form) return;
        // Font units to the page: the glyph's place and size in the kit's
        // plane (y down), then the kit's transform.
        const float t = font->size * font->loaded->scale;
        // The fill colour is set outside the save and restore pair, and the form, which sets no
        // colour, paints with it.
        set_fill();
        HPDF_Page_GSave(page);
        // Font units (y up) go to the kit plane as u → x + u·t and v → y − v·t, and then through
        // m. Multiplying these out gives this matrix, whose last two terms are map(x, y).
        HPDF_Page_Concat(page, m[0] * t, m[1] * t, -m[2] * t, -m[3] * t, m[0] * x + m[2] * y + m[4],
                         m[1] * x + m[3] * y + m[5]);
        HPDF_Page_ExecuteXObject(page, form);
        HPDF_Page_GRestore(page);
        return;
    }
    stbtt_vertex* v = nullptr;
    int n = stbtt_GetGlyphShape(&font->loaded->info, glyph, &v);
    // An empty outline, such as a space, draws nothing and leaves the page without an open path.
    if (n <= 0 || !v) {
        if (v) stbtt_FreeShape(&font->loaded->info, v);
        return;
    }
    const float t = font->size * font->loaded->scale;
    auto kx = [&](float vx) { return x + vx * t; };
    // Font outlines have y up and the kit plane has y down, hence the subtraction.
    auto ky = [&](float vy) { return y - vy * t; };
    set_fill();
    bool moved = false;
    float px = 0, py = 0;  // previous point, kit plane
    constexpr float two_thirds = 0.6666667f;
    for (int i = 0; i < n; ++i) {
        const stbtt_vertex& p = v[i];
        float qx = kx(p.x), qy = ky(p.y);
        switch (p.type) {
            case STBTT_vmove:
                move_to(qx, qy);
                moved = true;
                break;
            case STBTT_vline:
                line_to(qx, qy);
                break;
            case STBTT_vcurve: {
                // A quadratic curve raised to the cubic PDF paths need.
                float cx = kx(p.cx), cy = ky(p.cy);
                curve_to(px + two_thirds * (cx - px), py + two_thirds * (cy - py), qx + two_thirds * (cx - qx),
                         qy + two_thirds * (cy - qy), qx, qy);
                break;
            }
            case STBTT_vcubic:
                curve_to(kx(p.cx), ky(p.cy), kx(p.cx1), ky(p.cy1), qx, qy);
                break;
            default:
                break;
        }
        px = qx;
        py = qy;
    }
    stbtt_FreeShape(&font->loaded->info, v);
    if (moved) {
        // Only the last contour is closed explicitly; the fill closes the others. Overlapping
        // contours follow the nonzero rule.
        HPDF_Page_ClosePath(page);
        HPDF_Page_Fill(page);
    }
}

void Graphics2D_hpdf::drawText(const std::u32string& text, float x, float y) {
    if (!font || !font->loaded) return;
    const float k = font->size * font->loaded->scale;
    // Each character advances by its own metric with no kerning, and characters the font lacks
    // still advance by the missing glyph's width.
    for (char32_t c : text) {
        drawChar(c, x, y);
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&font->loaded->info, static_cast<int>(c), &adv, &lsb);
        x += static_cast<float>(adv) * k;
    }
}

void Graphics2D_hpdf::drawLine(float x1, float y1, float x2, float y2) {
    set_stroke_state();
    move_to(x1, y1);
    line_to(x2, y2);
    HPDF_Page_Stroke(page);
}

void Graphics2D_hpdf::rect_path(float x, float y, float w, float h) {
    move_to(x, y);
    line_to(x + w, y);
    line_to(x + w, y + h);
    line_to(x, y + h);
    HPDF_Page_ClosePath(page);
}

void Graphics2D_hpdf::round_rect_path(float x, float y, float w, float h, float rx, float ry) {
    // The corner radius is the larger of rx and ry and never negative, so corners are circular
    // arcs.
    const float r = std::max({rx, ry, 0.0f});
    // 0.5522848 is the usual factor for drawing a quarter circle as one cubic curve.
    const float k = 0.5522848f * r;
    move_to(x + r, y);
    line_to(x + w - r, y);
    curve_to(x + w - r + k, y, x + w, y + r - k, x + w, y + r);
    line_to(x + w, y + h - r);
    curve_to(x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
    line_to(x + r, y + h);
    curve_to(x + r - k, y + h, x, y + h - r + k, x, y + h - r);
    line_to(x, y + r);
    curve_to(x, y + r - k, x + r - k, y, x + r, y);
    HPDF_Page_ClosePath(page);
}

void Graphics2D_hpdf::drawRect(float x, float y, float w, float h) {
    set_stroke_state();
    rect_path(x, y, w, h);
    HPDF_Page_Stroke(page);
}

void Graphics2D_hpdf::fillRect(float x, float y, float w, float h) {
    if (invisible()) return;
    set_fill();
    rect_path(x, y, w, h);
    HPDF_Page_Fill(page);
}

void Graphics2D_hpdf::drawRoundRect(float x, float y, float w, float h, float rx, float ry) {
    set_stroke_state();
    round_rect_path(x, y, w, h, rx, ry);
    HPDF_Page_Stroke(page);
}

void Graphics2D_hpdf::fillRoundRect(float x, float y, float w, float h, float rx, float ry) {
    if (invisible()) return;
    set_fill();
    round_rect_path(x, y, w, h, rx, ry);
    HPDF_Page_Fill(page);
}

}  // namespace PdfEngine

// ---- the kit's factories -----------------------------------------------

namespace tex {

// A font made from a file has no family, so deriveFont keeps this file for every style.
std::unique_ptr<Font> Font::create(const std::string& file, float size) {
    return std::make_unique<PdfEngine::Font_hpdf>(file, std::string(), 0, size);
}

// The family name and style pick the file through latin_font_file, so deriveFont can re-resolve it
// per style.
std::shared_ptr<Font> Font::_create(const std::string& name, int style, float size) {
    return std::make_shared<PdfEngine::Font_hpdf>(PdfEngine::latin_font_file(LaTeX::getResRootPath(), name, style),
                                                  name, style, size);
}

// Every kit text layout runs through TextLayout_hpdf, including its per-character fallback search.
std::shared_ptr<TextLayout> TextLayout::create(const std::u32string& text, const std::shared_ptr<Font>& font) {
    return std::make_shared<PdfEngine::TextLayout_hpdf>(text, font);
}

}  // namespace tex
