#include <pdf_engine/errors.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace PdfEngine {

void keep_scaled_regions(std::vector<ScaledRegion>& regions) {
    std::stable_sort(regions.begin(), regions.end(),
                     [](const ScaledRegion& a, const ScaledRegion& b) { return a.y < b.y; });
    std::vector<ScaledRegion> kept;
    float shrink = 0;
    for (const ScaledRegion& r : regions) {
        if (!(r.scale < 1.0f) || !(r.height > 0)) continue;
        if (!kept.empty() && r.y < kept.back().y + kept.back().height) continue;
        kept.push_back(r);
        shrink += (1 - r.scale) * r.height;
        kept.back().shrink_after = shrink;
    }
    regions = std::move(kept);
}

float flow_y(const std::vector<ScaledRegion>& regions, float y) {
    // Regions that end at or above y are shrunk completely.
    auto k = static_cast<std::size_t>(std::partition_point(regions.begin(), regions.end(),
                                                           [y](const ScaledRegion& r) { return y >= r.y + r.height; }) -
                                      regions.begin());
    float shrink = k ? regions[k - 1].shrink_after : 0.0f;
    if (k < regions.size() && y > regions[k].y) return (y - regions[k].y) * regions[k].scale + (regions[k].y - shrink);
    return y - shrink;
}

float document_y(const std::vector<ScaledRegion>& regions, float f) {
    auto shrink_before = [&](std::size_t k) { return k ? regions[k - 1].shrink_after : 0.0f; };
    std::size_t lo = 0, hi = regions.size();
    while (lo < hi) {  // first region whose flow extent ends at or below f
        std::size_t mid = (lo + hi) / 2;
        const ScaledRegion& r = regions[mid];
        if (r.y - shrink_before(mid) + r.scale * r.height < f)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < regions.size()) {
        const ScaledRegion& r = regions[lo];
        float s = r.y - shrink_before(lo);
        if (s <= f) return r.y + (f - s) / r.scale;
    }
    return f + shrink_before(lo);
}

Rgb parse_page_color(const std::string& color) {
    Rgb rgb;
    if (color.size() < 7 || color[0] != '#') return rgb;
    auto pair = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t i = at; i < at + 2; ++i) {
            int c = static_cast<unsigned char>(color[i]);
            if (!std::isxdigit(c)) break;
            v = v * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        return static_cast<unsigned char>(v);
    };
    rgb.r = pair(1);
    rgb.g = pair(3);
    rgb.b = pair(5);
    return rgb;
}

namespace {

// A rectangle path kept to the numbers a PDF page holds: the library writes
// a number past them (a corner or a height) as the limit, so the far edge of
// a box reaching well beyond the slice drawn (a long code block on a tall
// pageless page) would come to lie inside it. What a page shows lies between
// 0 and that limit: the rectangle keeps its top there and reaches at most
// the limit below it.
void rectangle_in_range(HPDF_Page page, float x, float y, float width, float height) {
    constexpr float reach = HPDF_LIMIT_MAX_REAL;
    const float top = std::clamp(std::max(y, y + height), -reach, reach);
    const float bottom = std::clamp(std::min(y, y + height), top - reach, top);
    HPDF_Page_Rectangle(page, x, bottom, width, top - bottom);
}

}  // namespace

PdfContainer::PdfContainer(HPDF_Doc doc, std::string dir, DocumentCheck& check)
    : pdf(doc), base_dir(dir.empty() ? "." : std::move(dir)), document_check(check) {}

float PdfContainer::page_y(const PageContext& ctx, float y) const {
    if (!ctx.clip_frames.empty()) {
        const ClipFrame& f = ctx.clip_frames.back();
        return f.pdf_y - (y - f.doc_y);
    }
    float fy = ctx.regions ? flow_y(*ctx.regions, y) : y;
    return (ctx.page_height - ctx.top) - (fy - ctx.window_top);
}

bool PdfContainer::beyond_slice(const PageContext& ctx, float y0, float y1) const {
    if (!ctx.multi_page || !ctx.clip_frames.empty() || !ctx.regions) return false;
    const float f0 = flow_y(*ctx.regions, y0), f1 = flow_y(*ctx.regions, y1);
    // Cuts fall on whole points, boxes anywhere: a box reaching less than a
    // point past the cut belongs to the page on the other side.
    return f1 <= ctx.visible_top + 1 || f0 >= ctx.visible_bottom - 1;
}

void PdfContainer::draw_solid_fill(PageContext* ctx, const PointBox& box, const litehtml::web_color& color) {
    clear_pdf_error_state(pdf);
    if (!ctx || !ctx->page || color.alpha == 0) return;
    // The background of a line that starts where the slice ends (a code
    // span's, a mark's) left a faint line under the slice's last one.
    if (beyond_slice(*ctx, box.y, box.y + box.height)) return;
    set_fill(ctx->page, color);
    if (debug_enabled())
        std::fprintf(stderr, "solid_fill box x=%.1f y=%.1f w=%.1f h=%.1f\n", double(box.x), double(box.y),
                     double(box.width), double(box.height));
    rectangle_in_range(ctx->page, box.x + ctx->left, page_y(*ctx, box.y) - box.height, box.width, box.height);
    HPDF_Page_Fill(ctx->page);
}

// litehtml 0.6 hands one background paint per box: its colour becomes the
// solid fill and its image, when it names one, the image drawn over it.
void PdfContainer::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
    auto* ctx = reinterpret_cast<PageContext*>(hdc);
    const PointBox box = points_of(bg.border_box);
    draw_solid_fill(ctx, box, bg.color);
    if (!bg.image.empty()) draw_image(ctx, box, bg.image, bg.baseurl);
}

void PdfContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b, const litehtml::position& at,
                                bool) {
    clear_pdf_error_state(pdf);
    auto* ctx = reinterpret_cast<PageContext*>(hdc);
    if (!ctx || !ctx->page) return;
    const PointBox pos = points_of(at);
    if (debug_enabled())
        std::fprintf(stderr, "borders at %.0f,%.0f w=%.0f h=%.0f: L=%d/%.1f T=%d/%.1f R=%d/%.1f B=%d/%.1f\n",
                     double(pos.x), double(pos.y), double(pos.width), double(pos.height), int(b.left.style),
                     double(to_points(b.left.width)), int(b.top.style), double(to_points(b.top.width)),
                     int(b.right.style), double(to_points(b.right.width)), int(b.bottom.style),
                     double(to_points(b.bottom.width)));
    float x0 = pos.x, x1 = x0 + pos.width;
    float y0 = pos.y, y1 = y0 + pos.height;
    if (beyond_slice(*ctx, y0, y1)) return;
    if (ctx->multi_page && !row_edges.empty()) {
        const float t = ctx->visible_top, bt = ctx->visible_bottom;
        auto meets = [&](float v) {
            auto it = row_edges.lower_bound(static_cast<int32_t>(std::floor(v - 1.5f)));
            return it != row_edges.end() && v + 1.5f >= static_cast<float>(*it);
        };
        // The slice's ends are flow positions, the box's edges and the row
        // edges document positions: below a table drawn shrunk the two part
        // by what it saved, and an edge compared unmapped would be moved
        // onto a cut that lies rows away from it.
        auto snap = [&](float& edge, float from, float to, float onto) {
            const float f = ctx->regions ? flow_y(*ctx->regions, edge) : edge;
            if (from <= f && f <= to && meets(edge)) edge = ctx->regions ? document_y(*ctx->regions, onto) : onto;
        };
        snap(y0, t - 6, t, t + 0.4f);
        snap(y0, bt - 6, bt, bt - 0.4f);
        snap(y1, t, t + 6, t + 0.4f);
        snap(y1, bt - 6, bt + 6, bt - 0.4f);
    }
    auto side = [&](const litehtml::border& br, float ax, float ay, float bx, float by) {
        if (br.style == litehtml::border_style_none || br.style == litehtml::border_style_hidden) return;
        if (br.width <= 0 || br.color.alpha == 0) return;
        // The PDF library refuses line widths above 100.
        set_stroke(ctx->page, std::min(to_points(br.width), 100.0f), br.color);
        HPDF_Page_MoveTo(ctx->page, ax + ctx->left, page_y(*ctx, ay));
        HPDF_Page_LineTo(ctx->page, bx + ctx->left, page_y(*ctx, by));
        HPDF_Page_Stroke(ctx->page);
    };
    side(b.left, x0, y0, x0, y1);
    side(b.top, x0, y0, x1, y0);
    side(b.right, x1, y0, x1, y1);
    side(b.bottom, x0, y1, x1, y1);
}

namespace {

std::string roman(int n) {
    static const std::pair<int, const char*> table[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                        {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                        {5, "v"},    {4, "iv"},   {1, "i"}};
    std::string out;
    for (const auto& [value, text] : table)
        while (n >= value) {
            out += text;
            n -= value;
        }
    return out;
}

}  // namespace

std::string list_marker_text(int type, int n) {
    char buf[32];
    switch (type) {
        case litehtml::list_style_type_decimal_leading_zero:
            std::snprintf(buf, sizeof buf, "%02d.", n);
            return buf;
        case litehtml::list_style_type_lower_alpha:
        case litehtml::list_style_type_lower_greek:
        case litehtml::list_style_type_lower_latin:
        case litehtml::list_style_type_upper_alpha:
        case litehtml::list_style_type_upper_latin: {
            bool upper = type == litehtml::list_style_type_upper_alpha || type == litehtml::list_style_type_upper_latin;
            if (n >= 1 && n <= 26) return std::string(1, static_cast<char>((upper ? 'A' : 'a') + n - 1)) + ".";
            return std::to_string(n) + ".";
        }
        case litehtml::list_style_type_lower_roman:
            return roman(n) + ".";
        case litehtml::list_style_type_upper_roman: {
            std::string r = roman(n);
            for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return r + ".";
        }
        default:
            return std::to_string(n) + ".";
    }
}

// litehtml 0.6 draws the text of ordered-list markers itself (through
// draw_text) and calls this only for the shape markers; the text branch
// stays for markers it does hand over.
void PdfContainer::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& m) {
    clear_pdf_error_state(pdf);
    auto* ctx = reinterpret_cast<PageContext*>(hdc);
    if (!ctx || !ctx->page) return;
    set_current_operation("draw_list_marker");
    const PointBox pos = points_of(m.pos);
    float x = pos.x, y = pos.y, w = pos.width, h = pos.height;
    int type = m.marker_type;
    if (type == litehtml::list_style_type_none) return;
    if (type == litehtml::list_style_type_circle || type == litehtml::list_style_type_disc ||
        type == litehtml::list_style_type_square) {
        float s = std::max(0.22f * h, 3.0f);
        float cx = x + w * 0.5f, cy = y + h * 0.5f;
        bool circle = type == litehtml::list_style_type_circle;
        if (circle) HPDF_Page_SetLineWidth(ctx->page, std::max(s / 6, 0.6f));
        set_current_operation("marker: set_fill");
        set_fill(ctx->page, m.color);
        if (circle) {
            float a = m.color.alpha / 255.0f;
            auto blend = [&](unsigned char fg, unsigned char bg) { return ((fg - bg) * a + bg) / 255.0f; };
            HPDF_Page_SetRGBStroke(ctx->page, blend(m.color.red, page_rgb.r), blend(m.color.green, page_rgb.g),
                                   blend(m.color.blue, page_rgb.b));
        }
        set_current_operation("marker: shape");
        if (type == litehtml::list_style_type_square)
            HPDF_Page_Rectangle(ctx->page, cx + ctx->left - s * 0.5f, page_y(*ctx, cy) - s * 0.5f, s, s);
        else
            HPDF_Page_Circle(ctx->page, cx + ctx->left, page_y(*ctx, cy), s * 0.5f);
        set_current_operation("marker: paint");
        if (circle)
            HPDF_Page_Stroke(ctx->page);
        else
            HPDF_Page_Fill(ctx->page);
        return;
    }
    FontEntry* e = entry_of(m.font);
    if (!e || !e->font || e->size <= 0) return;
    std::string text = utf8_to_winansi(list_marker_text(type, m.index).c_str());
    if (e->unicode) text = list_marker_text(type, m.index);
    HPDF_Page_SetFontAndSize(ctx->page, e->font, std::min(e->size, 600.0f));
    set_fill(ctx->page, m.color);
    float baseline = y + h - e->descent;
    float tx = (x + w - 0.2f * e->size) - HPDF_Page_TextWidth(ctx->page, text.c_str());
    HPDF_Page_BeginText(ctx->page);
    HPDF_Page_TextOut(ctx->page, tx + ctx->left, page_y(*ctx, baseline), text.c_str());
    HPDF_Page_EndText(ctx->page);
}

void PdfContainer::set_caption(const litehtml::tchar_t* caption) {
    if (!caption || !*caption) return;
    for (const char* p = caption; *p; ++p)
        if (static_cast<unsigned char>(*p) > 0x7E) return;
    HPDF_SetInfoAttr(pdf, HPDF_INFO_TITLE, caption);
}

void PdfContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
    switch (tt) {
        case litehtml::text_transform_lowercase:
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            break;
        case litehtml::text_transform_uppercase:
            for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            break;
        case litehtml::text_transform_capitalize: {
            bool after_space = true;
            for (char& c : text) {
                bool space = std::isspace(static_cast<unsigned char>(c));
                if (!space && after_space) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                after_space = space;
            }
            break;
        }
        default:
            break;
    }
}

void PdfContainer::set_clip(const litehtml::position& at, const litehtml::border_radiuses&, bool, bool) {
    clear_pdf_error_state(pdf);
    PageContext* ctx = page_context;
    if (!ctx || !ctx->page) return;
    const PointBox p = points_of(at);
    float cy;
    if (!ctx->clip_frames.empty()) {
        const ClipFrame& f = ctx->clip_frames.back();
        cy = f.pdf_y - (p.y - f.doc_y);
    } else {
        cy = page_y(*ctx, p.y);
    }
    float ax = p.x + ctx->left;
    float w = std::max(p.width, 0.01f), h = std::max(p.height, 0.01f);
    HPDF_Page_GSave(ctx->page);
    // Inside a box already drawn shrunk (a wide table), a box fits when it
    // fits that box: measured against the page's width it would be shrunk
    // once more, out of line with the rest of the table.
    const float limit = ctx->clip_frames.empty() ? content_width : ctx->clip_frames.back().right;
    float room = limit - p.x;
    float s = (room > 1 && w > room + 1) ? room / w : 1.0f;
    if (s < 1.0f) {
        if (debug_enabled()) std::fprintf(stderr, "CTM scale %.3f for wide clip\n", double(s));
        HPDF_Page_Concat(ctx->page, s, 0, 0, s, ax * (1 - s), cy * (1 - s));
    }
    rectangle_in_range(ctx->page, ax - 1, cy - h - 1, w + 2, h + 2);
    HPDF_Page_Clip(ctx->page);
    HPDF_Page_EndPath(ctx->page);
    ctx->gsave_depth += 1;
    if (s < 1.0f) ctx->clip_frames.push_back({p.y, cy, s, ctx->gsave_depth, p.x + w});
}

void PdfContainer::del_clip() {
    clear_pdf_error_state(pdf);
    PageContext* ctx = page_context;
    if (!ctx || !ctx->page || ctx->gsave_depth == 0) return;
    HPDF_Page_GRestore(ctx->page);
    int32_t d = ctx->gsave_depth;
    ctx->gsave_depth = d - 1;
    while (!ctx->clip_frames.empty() && ctx->clip_frames.back().depth >= d) ctx->clip_frames.pop_back();
}

// litehtml 0.6 asks for the client rectangle where a viewport is meant.
void PdfContainer::get_client_rect(litehtml::position& client) const {
    client.x = 0;
    client.y = 0;
    client.width = to_units(content_width);
    client.height = to_units(content_height);
}

void PdfContainer::get_media_features(litehtml::media_features& media) const {
    media.width = to_units(content_width);
    media.height = to_units(1000000);
    media.device_width = media.width;
    media.device_height = media.height;
    media.color = 8;
    media.color_index = 24;
    media.monochrome = 0;
    media.resolution = 96;
}

void PdfContainer::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
    language = "en";
    culture = "";
}

}  // namespace PdfEngine
