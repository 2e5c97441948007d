// The render pipeline: HTML in, PDF bytes out.
#include <pdf_engine/dezediz.h>
#include <pdf_engine/errors.hpp>
#include <pdf_engine/font_registry.hpp>
#include <pdf_engine/master_css.hpp>
#include <pdf_engine/math_store.hpp>
#include <pdf_engine/nesting.hpp>
#include <pdf_engine/pdf_additions.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace PdfEngine {
namespace {

// A page holds at least this much content: anything smaller cannot hold a
// line of text and would make the page loop run away.
constexpr float kMinContentHeight = 36.0f;
constexpr std::size_t kMaxPages = 10000;

struct PdfDoc {
    HPDF_Doc doc = nullptr;
    PdfDoc() : doc(HPDF_New(nullptr, nullptr)) {}
    ~PdfDoc() {
        if (doc) HPDF_Free(doc);
    }
    PdfDoc(const PdfDoc&) = delete;
    PdfDoc& operator=(const PdfDoc&) = delete;
};

struct PageWindow {
    float top = 0;
    float bottom = 0;
    bool blank = false;
};

struct RenderArgs {
    const char* html;
    const char* css;
    const char* base_dir;
    const char* header;
    const char* footer;
    const char* page_color;
    float width_mm, height_mm, top, right, bottom, left, inner;
    char* err;
    int err_len;
    bool pageless, kdp, mirror;
    unsigned char** out_pdf;
    size_t* out_pdf_len;
    char** out_headings;
    size_t* out_headings_len;
};

struct Failure {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw Failure{std::move(message)}; }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Page header and footer line: up to three "|"-separated parts with %p and %t.
void draw_header_footer(PdfContainer& c, HPDF_Page page, const std::string& tmpl, bool is_header, float W, float H,
                        float top, float bottom, float L, float R, bool mirror, int index, int count) {
    if (tmpl.empty() || !page) return;
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (parts.size() < 3) {
        std::size_t bar = tmpl.find('|', pos);
        if (bar == std::string::npos || parts.size() == 2) {
            std::string rest = tmpl.substr(pos);
            if (parts.size() == 2 && bar != std::string::npos) rest = tmpl.substr(pos, bar - pos);
            parts.push_back(rest);
            break;
        }
        parts.push_back(tmpl.substr(pos, bar - pos));
        pos = bar + 1;
    }
    enum Align { Left, Centre, Right };
    std::vector<Align> align;
    if (parts.size() == 1) align = {Centre};
    else if (parts.size() == 2) align = mirror ? std::vector<Align>{Right, Left} : std::vector<Align>{Left, Right};
    else align = mirror ? std::vector<Align>{Right, Centre, Left} : std::vector<Align>{Left, Centre, Right};

    HPDF_Font font;
    float size;
    bool unicode;
    if (!c.fonts.empty()) {
        font = c.fonts.front().font;
        size = std::clamp(0.85f * c.fonts.front().size, 7.0f, 600.0f);
        unicode = c.fonts.front().unicode;
    } else {
        font = HPDF_GetFont(c.pdf, "Helvetica", "WinAnsiEncoding");
        size = 9.0f;
        unicode = false;
    }
    if (!font) return;
    HPDF_Page_SetFontAndSize(page, font, size);
    HPDF_Page_SetRGBFill(page, 0.45f, 0.45f, 0.45f);
    float baseline = is_header ? H - 0.35f * top : 0.35f * bottom;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string text = parts[i];
        if (text.empty()) continue;
        for (std::size_t at; (at = text.find("%p")) != std::string::npos;) text.replace(at, 2, std::to_string(index + 1));
        for (std::size_t at; (at = text.find("%t")) != std::string::npos;) text.replace(at, 2, std::to_string(count));
        if (!unicode) text = utf8_to_winansi(text.c_str());
        float w = HPDF_Page_TextWidth(page, text.c_str());
        float x = align[i] == Left ? L : align[i] == Right ? W - R - w : (W - w) * 0.5f;
        HPDF_Page_BeginText(page);
        HPDF_Page_TextOut(page, x, baseline, text.c_str());
        HPDF_Page_EndText(page);
    }
}

int render(const RenderArgs& a) {
    if (a.out_headings && a.out_headings_len) {
        *a.out_headings = nullptr;
        *a.out_headings_len = 0;
    }
    clear_error(a.err, a.err_len);
    if (!a.html) fail("html parse failed: no document");
    if (!a.out_pdf || !a.out_pdf_len) fail("no output buffer given");
    if (estimate_nesting_depth(a.html) > kMaxNestingDepth)
        fail(format("document nests elements deeper than %zu levels", kMaxNestingDepth));
    if (std::getenv("DEZEDIZ_DEBUG_HTML"))
        std::fprintf(stderr, "=== dezediz html (%d bytes) ===\n%s\n=== dezediz css (%d bytes) ===\n%s\n",
                     static_cast<int>(std::strlen(a.html)), a.html, a.css ? static_cast<int>(std::strlen(a.css)) : 0,
                     a.css ? a.css : "");

    PdfDoc holder;
    HPDF_Doc pdf = holder.doc;
    if (!pdf || injected_failure("create document")) fail("failed to create libharu document");
    HPDF_SetErrorHandler(pdf, on_pdf_error);
    reset_last_pdf_error();
    set_current_operation("creating document");
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    HPDF_UseUTFEncodings(pdf);
    // Before any font is made: a font takes the alternates that exist then.
    register_alternate_codes(pdf, a.html);
    if (a.kdp) {
        for (HPDF_InfoType t : {HPDF_INFO_PRODUCER, HPDF_INFO_CREATOR, HPDF_INFO_TITLE, HPDF_INFO_AUTHOR,
                                HPDF_INFO_SUBJECT, HPDF_INFO_KEYWORDS})
            HPDF_SetInfoAttr(pdf, t, "");
    }

    PdfContainer c(pdf, a.base_dir ? a.base_dir : "");
    c.kdp = a.kdp;
    c.mirror = a.mirror;
    c.warn_image_dpi = a.kdp;
    c.header_text = a.header ? a.header : "";
    c.footer_text = a.footer ? a.footer : "";
    c.page_color = a.page_color ? a.page_color : "";
    c.page_rgb = parse_page_color(c.page_color);
    c.page = HPDF_AddPage(pdf);
    if (!c.page || injected_failure("first page")) fail("failed to create page");

    // Page geometry, computed before parsing: litehtml 0.6 evaluates media
    // queries and the client rectangle while it builds the document, so the
    // container must know the content size by then.
    float W = a.width_mm * 72.0f / 25.4f;
    float H = a.height_mm * 72.0f / 25.4f;
    float top = a.top, right = a.right, bottom = a.bottom, left = a.left, inner = a.inner;
    if (!(std::isfinite(W) && std::isfinite(H)) || W <= 0 || H <= 0)
        fail(format("invalid page size %.1f x %.1f mm", double(a.width_mm), double(a.height_mm)));
    if (!(H > top + bottom && W > right + left) || !std::isfinite(top + bottom + left + right)) {
        top = right = bottom = left = 0.05f * W;
        inner = -1;
    }
    bool has_inner = inner >= 0 && std::isfinite(inner);
    float content_width = has_inner ? W - inner - std::max(left, right) : W - left - right;
    float content_height = H - top - bottom;
    if (content_width < 1.0f) fail(format("page content width %.1f pt is too small", double(content_width)));
    if (!a.pageless && content_height < kMinContentHeight)
        fail(format("page content height %.1f pt is below the minimum of %.0f pt", double(content_height),
                    double(kMinContentHeight)));
    c.content_width = content_width;
    if (!a.pageless) c.content_height = std::round(content_height);

    set_current_operation("parsing HTML");
    litehtml::context ctx;
    litehtml::document::ptr doc;
    try {
        ctx.load_master_stylesheet(kMasterCss);
        litehtml::css user;
        std::string css = a.css ? a.css : "";
        if (!css.empty()) user.parse_stylesheet(css.c_str(), nullptr, std::shared_ptr<litehtml::document>(), nullptr);
        if (!injected_failure("parse"))
            doc = litehtml::document::createFromUTF8(a.html, &c, &ctx, css.empty() ? nullptr : &user);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        fail(format("html parse failed: %s", e.what()));
    }
    if (!doc) fail("html parse failed");

    try {
        injected_failure("layout");
        // litehtml 0.6 lays out to a whole number of points.
        doc->render(static_cast<int>(content_width), litehtml::render_all);
    } catch (const std::exception& e) {
        fail(format("html layout failed: %s", e.what()));
    } catch (...) {
        fail("html layout failed");
    }
    float doc_height = static_cast<float>(doc->height());
    if (doc_height <= 0) fail("document rendered to zero height");

    // Windows: one content height per page (pagination at break candidates
    // comes with the break walk).
    std::vector<PageWindow> windows;
    float scale = 1.0f;
    float page_h = H;
    if (a.pageless) {
        float flow = std::max(doc_height, 1.0f);
        windows.push_back({0, flow, false});
        page_h = top + flow + bottom;
        if (page_h > 14400.0f) {
            scale = 14400.0f / page_h;
            if (W * scale < 4.0f) fail("document too long for pageless mode (would scale below the minimum page width)");
        }
    } else {
        for (float start = 0; start < doc_height; start += content_height) {
            if (windows.size() >= kMaxPages)
                fail(format("document needs more than %zu pages", kMaxPages));
            windows.push_back({start, std::min(start + content_height, doc_height), false});
        }
        if (a.kdp && windows.size() % 2 == 1) windows.push_back({windows.back().bottom, windows.back().bottom, true});
    }
    if (debug_enabled())
        for (const PageWindow& w : windows) std::fprintf(stderr, "window %.1f..%.1f\n", double(w.top), double(w.bottom));

    PageContext pc;
    pc.regions = &c.scaled_regions;
    c.page_context = &pc;
    litehtml::position::vector fixed_boxes;
    doc->get_fixed_boxes(fixed_boxes);
    int count = static_cast<int>(windows.size());
    Rgb bg = c.page_rgb;
    bool has_bg = c.page_color.size() >= 7 && c.page_color[0] == '#';

    for (int i = 0; i < count; ++i) {
        const PageWindow& win = windows[static_cast<std::size_t>(i)];
        HPDF_Page page = c.page;
        clear_pdf_error_state(pdf);
        if (i > 0) {
            page = HPDF_AddPage(pdf);
            if (!page || injected_failure("add page")) fail(format("failed to create page %d: %s", i + 1, describe_pdf_error().c_str()));
        }
        if (HPDF_Page_SetWidth(page, W * scale) != HPDF_OK || HPDF_Page_SetHeight(page, page_h * scale) != HPDF_OK)
            fail(format("failed to set page size: %s", describe_pdf_error().c_str()));
        if (scale < 1.0f) {
            HPDF_Page_GSave(page);
            HPDF_Page_Concat(page, scale, 0, 0, scale, 0, 0);
        }
        if (has_bg) {
            HPDF_Page_SetRGBFill(page, bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f);
            HPDF_Page_Rectangle(page, 0, 0, W, page_h);
            HPDF_Page_Fill(page);
        }
        set_current_operation("drawing page " + std::to_string(i + 1));
        float page_left = left, page_right = right;
        if (has_inner) {
            if (i % 2 == 0)
                page_left = inner;
            else
                page_right = inner;
        }
        bool page_mirror = c.mirror && (i % 2 == 1);
        pc.page = page;
        pc.page_height = page_h;
        pc.window_top = pc.visible_top = win.top;
        pc.visible_bottom = win.bottom;
        pc.left = page_left;
        pc.top = top;
        pc.multi_page = count > 1;
        pc.gsave_depth = 0;
        pc.clip_frames.clear();

        if (!win.blank) {
            float wh = win.bottom - win.top;
            HPDF_Page_GSave(page);
            HPDF_Page_Rectangle(page, page_left, page_h - top - wh, W - page_left - page_right, wh);
            HPDF_Page_Clip(page);
            HPDF_Page_EndPath(page);
            float t = document_y(c.scaled_regions, win.top);
            litehtml::position clip(0, static_cast<int>(std::floor(t)), static_cast<int>(std::ceil(content_width)),
                                    static_cast<int>(std::ceil(document_y(c.scaled_regions, win.bottom) - t)));
            // Every graphics state pushed on this page is popped again, also
            // when drawing fails (the library only frees balanced states).
            auto restore = [&] {
                while (pc.gsave_depth > 0) {
                    HPDF_Page_GRestore(page);
                    --pc.gsave_depth;
                }
                pc.clip_frames.clear();
                HPDF_Page_GRestore(page);
                if (scale < 1.0f) HPDF_Page_GRestore(page);
            };
            try {
                injected_failure("draw");
                doc->draw(reinterpret_cast<litehtml::uint_ptr>(&pc), 0, 0, &clip);
            } catch (const std::exception& e) {
                restore();
                fail(format("page draw failed: %s", e.what()));
            } catch (...) {
                restore();
                fail("page draw failed");
            }
            restore();
        } else if (scale < 1.0f) {
            HPDF_Page_GRestore(page);
        }
        clear_pdf_error_state(pdf);
        if (!a.pageless && !win.blank) {
            draw_header_footer(c, page, c.header_text, true, W, H, top, bottom, page_left, page_right, page_mirror, i, count);
            draw_header_footer(c, page, c.footer_text, false, W, H, top, bottom, page_left, page_right, page_mirror, i, count);
        }
    }
    (void)fixed_boxes;

    if (a.out_headings && a.out_headings_len) {
        c.collect_headings(doc->root());
        std::vector<float> tops, bottoms;
        for (const PageWindow& w : windows) {
            // Blank windows hold no position.
            tops.push_back(w.top);
            bottoms.push_back(w.blank ? w.top : w.bottom);
        }
        std::string list = heading_list(c.headings, tops, bottoms, c.scaled_regions);
        if (!list.empty()) {
            if (auto* buf = static_cast<char*>(std::malloc(list.size() + 1))) {
                std::memcpy(buf, list.c_str(), list.size() + 1);
                *a.out_headings = buf;
                *a.out_headings_len = list.size();
            }
        }
    }

    set_current_operation("saving to memory stream");
    clear_pdf_error_state(pdf);
    if (HPDF_SaveToStream(pdf) != HPDF_OK || injected_failure("save")) fail(format("failed to save the document: %s", describe_pdf_error().c_str()));
    HPDF_UINT32 size = HPDF_GetStreamSize(pdf);
    auto* buffer = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (buffer && injected_failure("allocate")) {
        std::free(buffer);
        buffer = nullptr;
    }
    if (!buffer) fail(format("out of memory holding the rendered PDF (%u bytes)", static_cast<unsigned>(size)));
    HPDF_UINT32 got = size;
    if (HPDF_GetContents(pdf, buffer, &got) != HPDF_OK || got != size || injected_failure("read back")) {
        std::free(buffer);
        fail(format("failed to read back the rendered document: %s", describe_pdf_error().c_str()));
    }
    *a.out_pdf = buffer;
    *a.out_pdf_len = size;
    return count;
}

int guarded_render(const RenderArgs& a) {
    try {
        return render(a);
    } catch (const Failure& f) {
        write_error(a.err, a.err_len, "%s", f.message.c_str());
    } catch (const std::bad_alloc&) {
        write_error(a.err, a.err_len, "out of memory while rendering");
    } catch (const std::exception& e) {
        write_error(a.err, a.err_len, "render failed: %s", e.what());
    } catch (...) {
        write_error(a.err, a.err_len, "render failed");
    }
    return -1;
}

} // namespace
} // namespace PdfEngine

using namespace PdfEngine;

extern "C" int dezediz_render_to_memory(const char* html, const char* css, const char* base_dir, const char* header,
                                        const char* footer, const char* page_color, float page_width_mm,
                                        float page_height_mm, float margin_top, float margin_right,
                                        float margin_bottom, float margin_left, float margin_inner, char* err,
                                        int err_len, int pageless, int kdp, int mirror, unsigned char** out_pdf,
                                        size_t* out_pdf_len, char** out_headings, size_t* out_headings_len) {
    RenderArgs a{html,           css,         base_dir,      header,      footer,        page_color,
                 page_width_mm,  page_height_mm, margin_top, margin_right, margin_bottom, margin_left,
                 margin_inner,   err,         err_len,       pageless != 0, kdp != 0,   mirror != 0,
                 out_pdf,        out_pdf_len, out_headings,  out_headings_len};
    int pages = guarded_render(a);
    // The formulas registered for this document are drawn; their ids end here.
    MathStore::instance().end_render();
    return pages;
}

extern "C" int dezediz_render(const char* html, const char* css, const char* out_path, const char* base_dir,
                              const char* header, const char* footer, const char* page_color, float page_width_mm,
                              float page_height_mm, float margin_top, float margin_right, float margin_bottom,
                              float margin_left, float margin_inner, char* err, int err_len, int pageless, int kdp,
                              int mirror, char** out_headings, size_t* out_headings_len) {
    unsigned char* pdf = nullptr;
    size_t len = 0;
    int pages = dezediz_render_to_memory(html, css, base_dir, header, footer, page_color, page_width_mm,
                                         page_height_mm, margin_top, margin_right, margin_bottom, margin_left,
                                         margin_inner, err, err_len, pageless, kdp, mirror, &pdf, &len, out_headings,
                                         out_headings_len);
    if (pages < 0) return pages;
    const char* path = out_path ? out_path : "";
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::free(pdf);
        write_error(err, err_len, "failed to open %s for writing", path);
        return -1;
    }
    std::size_t written = len ? std::fwrite(pdf, 1, len, f) : 0;
    bool closed = std::fclose(f) == 0;
    std::free(pdf);
    if (written != len || !closed) {
        write_error(err, err_len, "short write to %s", path);
        return -1;
    }
    return pages;
}

extern "C" void dezediz_free_buffer(void* buffer) { std::free(buffer); }

extern "C" int dezediz_register_font(const char* path, char* err, int err_len) {
    try {
        return register_font(path, err, err_len);
    } catch (...) {
        write_error(err, err_len, "'%s' is not a usable TrueType font", path ? path : "");
        return 0;
    }
}

extern "C" int dezediz_set_emoji_font(const char* path, char* err, int err_len) {
    try {
        return set_emoji_font(path, err, err_len);
    } catch (...) {
        write_error(err, err_len, "'%s' is not a usable TrueType font", path ? path : "");
        return 0;
    }
}
