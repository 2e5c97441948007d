#include <pdf_engine/css_in_use.hpp>
#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/engine.hpp>
#include <pdf_engine/errors.hpp>
#include <pdf_engine/glued_runs.hpp>
#include <pdf_engine/header_footer.hpp>
#include <pdf_engine/hpdf_layer.hpp>
#include <pdf_engine/layout_additions.hpp>
#include <pdf_engine/layout_units.hpp>
#include <pdf_engine/master_css.hpp>
#include <pdf_engine/nesting.hpp>
#include <pdf_engine/pdf_additions.hpp>
#include <pdf_engine/word_wrap.hpp>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

namespace PdfEngine {
namespace {

// A page holds at least this much content: anything smaller cannot hold a
// line of text and would make the page loop run away.
constexpr float kMinContentHeight = 36.0f;
// Room for a hanging hyphen: wider than a hyphen of the largest body text.
constexpr float kHyphenHang = 8.0f;
// The narrowest text that deep nesting may leave (layout_additions.hpp): a
// quarter of the page's text width, at least an inch (some twenty characters
// of body text to a line at A4, a dozen at A6), never more than the page
// holds.
float min_text_width(float content_width) { return std::min(content_width, std::max(content_width / 4, 72.0f)); }
// Layouts after the first that may cut words still too wide for their line.
constexpr int kWordWrapRounds = 2;
// Layouts after those that may move line breaks out of glued runs (when a
// block whose breaks moved changed its height).
constexpr int kGluedRunRounds = 4;

[[noreturn]] void fail(const std::string& message) { throw RenderError(message); }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Copies the document's saved stream, exactly `size` bytes, into `out`.
bool read_saved_stream(HPDF_Doc pdf, unsigned char* out, HPDF_UINT32 size) {
    if (HPDF_ResetStream(pdf) != HPDF_OK) return false;
    HPDF_UINT32 done = 0;
    while (done < size) {
        HPDF_UINT32 chunk = size - done;
        const HPDF_STATUS status = HPDF_ReadFromStream(pdf, out + done, &chunk);
        if (status != HPDF_OK && status != HPDF_STREAM_EOF) return false;
        if (chunk == 0) break;
        done += chunk;
    }
    return done == size;
}

// The drawing of a page shrunk by `scale` and moved up by `rise` (in the
// page's own units), undone however the drawing ends.
class ShrunkDrawing {
public:
    ShrunkDrawing(HPDF_Page page, float scale, float rise) : page_(page) {
        HPDF_Page_GSave(page);
        HPDF_Page_Concat(page, scale, 0, 0, scale, 0, rise);
    }
    ~ShrunkDrawing() { HPDF_Page_GRestore(page_); }
    ShrunkDrawing(const ShrunkDrawing&) = delete;
    ShrunkDrawing& operator=(const ShrunkDrawing&) = delete;

private:
    HPDF_Page page_;
};

}  // namespace

struct Engine::PdfHolder {
    HPDF_Doc doc = HPDF_New(nullptr, nullptr);
    PdfHolder() = default;
    ~PdfHolder() {
        if (doc) HPDF_Free(doc);
    }
    PdfHolder(const PdfHolder&) = delete;
    PdfHolder& operator=(const PdfHolder&) = delete;
};

Engine::Engine(RenderOptions options) : options_(std::move(options)) {}
Engine::~Engine() = default;

RenderResult Engine::render(const char* html) {
    if (!html) fail("html parse failed: no document");
    if (estimate_nesting_depth(html) > kMaxNestingDepth)
        fail(format("document nests elements deeper than %zu levels", kMaxNestingDepth));
    // Alive for the whole render: parsing charges imported style sheets and
    // the elements the engine adds to the same budget, and bounds the style
    // texts.
    check_ = std::make_unique<DocumentCheck>(html, options_.css, kMasterCss, DocumentBudget::from_environment());
    if (!check_->refusal().empty()) fail(check_->refusal());
    if (std::getenv("DEZEDIZ_DEBUG_HTML"))
        std::fprintf(stderr, "=== dezediz html (%d bytes) ===\n%s\n=== dezediz css (%d bytes) ===\n%s\n",
                     static_cast<int>(std::strlen(html)), html, static_cast<int>(options_.css.size()),
                     options_.css.c_str());
    html_ = html;
    create_document();
    create_container();
    // Before parsing: litehtml 0.6 evaluates media queries and the client
    // rectangle while it builds the document, so the container must know
    // the content size by then.
    compute_geometry();
    parse(html);
    layout();
    walk();
    paginate_document();
    draw_pages();
    release_layout();
    return save();
}

void Engine::release_layout() {
    // Every page is drawn and the navigation made: the laid-out tree, the
    // largest thing a render holds, goes before saving adds the compressed
    // document and the font programs to what is held.
    index_.reset();
    document_.reset();
}

void Engine::create_document() {
    pdf_ = std::make_unique<PdfHolder>();
    HPDF_Doc pdf = pdf_->doc;
    if (!pdf || injected_failure("create document")) fail("failed to create libharu document");
    HPDF_SetErrorHandler(pdf, on_pdf_error);
    reset_last_pdf_error();
    set_current_operation("creating document");
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    HPDF_UseUTFEncodings(pdf);
    // Before any font is made: a font takes the alternates that exist then.
    register_alternate_codes(pdf, html_);
    if (options_.kdp) {
        for (HPDF_InfoType t : {HPDF_INFO_PRODUCER, HPDF_INFO_CREATOR, HPDF_INFO_TITLE, HPDF_INFO_AUTHOR,
                                HPDF_INFO_SUBJECT, HPDF_INFO_KEYWORDS})
            HPDF_SetInfoAttr(pdf, t, "");
    }
}

void Engine::create_container() {
    container_ = std::make_unique<PdfContainer>(pdf_->doc, options_.base_dir, *check_);
    PdfContainer& c = *container_;
    c.kdp = options_.kdp;
    c.mirror = options_.mirror;
    c.warn_image_dpi = options_.kdp;
    c.header_text = options_.header;
    c.footer_text = options_.footer;
    c.page_color = options_.page_color;
    c.page_rgb = parse_page_color(c.page_color);
    c.page = HPDF_AddPage(pdf_->doc);
    if (!c.page || injected_failure("first page")) fail("failed to create page");
}

void Engine::compute_geometry() {
    const PageSetup& p = options_.page;
    Geometry& g = geometry_;
    g.page_width = p.width_mm * 72.0f / 25.4f;
    g.page_height = p.height_mm * 72.0f / 25.4f;
    g.top = p.top, g.right = p.right, g.bottom = p.bottom, g.left = p.left, g.inner = p.inner;
    if (!(std::isfinite(g.page_width) && std::isfinite(g.page_height)) || g.page_width <= 0 || g.page_height <= 0)
        fail(format("invalid page size %.1f x %.1f mm", double(p.width_mm), double(p.height_mm)));
    if (!(g.page_height > g.top + g.bottom && g.page_width > g.right + g.left) ||
        !std::isfinite(g.top + g.bottom + g.left + g.right)) {
        g.top = g.right = g.bottom = g.left = 0.05f * g.page_width;
        g.inner = -1;
    }
    g.has_inner = g.inner >= 0 && std::isfinite(g.inner);
    g.content_width =
        g.has_inner ? g.page_width - g.inner - std::max(g.left, g.right) : g.page_width - g.left - g.right;
    g.content_height = g.page_height - g.top - g.bottom;
    if (g.content_width < 1.0f) fail(format("page content width %.1f pt is too small", double(g.content_width)));
    if (!options_.pageless && g.content_height < kMinContentHeight)
        fail(format("page content height %.1f pt is below the minimum of %.0f pt", double(g.content_height),
                    double(kMinContentHeight)));
    container_->content_width = g.content_width;
    if (!options_.pageless) container_->content_height = std::round(g.content_height);
}

void Engine::parse(const char* html) {
    set_current_operation("parsing HTML");
    try {
        // Only the master rules for elements the document has: the layout
        // engine tries each rule on every element.
        // (Scaled once: the master sheet is the same text for every render.)
        static const std::string master = scale_css_lengths(kMasterCss);
        context_.load_master_stylesheet(rules_in_use(master, tag_names_in(html), {}).c_str());
        // Lengths in layout units, as the layout engine takes them; then
        // the selectors too costly to match and what var() may substitute
        // bounded, the texts judged together (and the style sheets the
        // document imports while it is parsed with them).
        const BoundedStyles styles = check_->bound_styles(scale_css_lengths(options_.css), scale_html_lengths(html));
        const std::string& css = styles.css;
        litehtml::css user;
        if (!css.empty()) user.parse_stylesheet(css.c_str(), nullptr, std::shared_ptr<litehtml::document>(), nullptr);
        if (!injected_failure("parse"))
            document_ = litehtml::document::createFromUTF8(styles.html.c_str(), container_.get(), &context_,
                                                           css.empty() ? nullptr : &user);
        if (check_->selectors_dropped() > 0)
            std::fprintf(stderr,
                         "quenza: %zu style selectors left out: matching them would take too long on this document\n",
                         check_->selectors_dropped());
        if (check_->selectors_unreadable() > 0)
            std::fprintf(stderr, "quenza: %zu style selectors left out: the layout engine cannot read them\n",
                         check_->selectors_unreadable());
        if (check_->declarations_dropped() > 0)
            std::fprintf(stderr,
                         "quenza: %zu style declarations left out: what their var() references substitute is "
                         "too large or never ends\n",
                         check_->declarations_dropped());
        if (document_)
            apply_numeric_font_weights(document_->root(),
                                       [this](litehtml::uint_ptr font, int weight, litehtml::font_metrics* fm) {
                                           return container_->font_at_weight(font, weight, fm);
                                       });
        if (document_)
            fit_list_markers(document_->root(), [this](const std::string& text, litehtml::uint_ptr font) {
                return static_cast<float>(container_->text_width(text.c_str(), font));
            });
        if (document_) join_long_identifiers(document_->root());
        if (document_)
            keep_continued_words_in_case(document_->root(), [this](const std::string& text, litehtml::uint_ptr font) {
                return container_->text_width(text.c_str(), font);
            });
    } catch (const RenderError&) {
        throw;
    } catch (const std::exception& e) {
        fail(format("html parse failed: %s", e.what()));
    }
    if (!document_) fail("html parse failed");
}

void Engine::layout() {
    try {
        injected_failure("layout");
        const int width = to_units(geometry_.content_width);
        document_->render(width, litehtml::render_all);
        if (keep_text_width(document_->root(), width, to_units(min_text_width(geometry_.content_width)))) {
            if (debug_enabled()) std::fprintf(stderr, "nesting indents cut to keep text readable\n");
            document_->render(width, litehtml::render_all);
        }
        // Words wider than their lines are cut to fit them and the document
        // is laid out again; a second look catches pieces whose line came
        // out narrower the second time.
        const TextWidth text_width = [this](const std::string& text, litehtml::uint_ptr font) {
            return container_->text_width(text.c_str(), font);
        };
        for (int round = 0; round < kWordWrapRounds && break_overflowing_words(document_->root(), text_width, *check_);
             ++round)
            document_->render(width, litehtml::render_all);
        if (debug_enabled())
            std::fprintf(stderr, "line breaks inside glued runs: %d\n", count_glued_breaks(document_->root()));
        for (int round = 0; round < kGluedRunRounds && keep_glued_runs_together(document_->root(), *check_); ++round)
            document_->render(width, litehtml::render_all);
        if (debug_enabled())
            std::fprintf(stderr, "line breaks inside glued runs left: %d, moved too early: %d\n",
                         count_glued_breaks(document_->root()), count_early_breaks(document_->root()));
    } catch (const std::exception& e) {
        fail(format("html layout failed: %s", e.what()));
    } catch (...) {
        fail("html layout failed");
    }
    // A document whose blocks print nothing (only comments, an empty
    // element, link definitions) lays out to no height at all. It is still
    // a document: it prints as one empty page, as a browser prints it,
    // with its page colour, header and footer (pagination gives an empty
    // flow its one page).
}

void Engine::walk() {
    PdfContainer& c = *container_;
    c.collect_breaks(document_->root(), 0.0f, 0.0f, false, breaks_);
    c.collect_links(document_->root(), 0.0f, 0.0f);
    add_heading_anchors(c);
    if (debug_enabled()) std::fprintf(stderr, "links collected: %zu\n", c.links.size());
    index_ = std::make_unique<LayoutIndex>(document_->root());
}

void Engine::paginate_document() {
    PdfContainer& c = *container_;
    keep_scaled_regions(c.scaled_regions);
    PaginationInput in;
    in.breaks = &breaks_;
    in.atomic_ranges = &c.atomic_ranges;
    in.regions = &c.scaled_regions;
    in.table_heads = &c.table_heads;
    in.content_height = geometry_.content_height;
    in.page_width = geometry_.page_width;
    in.margin_top = geometry_.top;
    in.margin_bottom = geometry_.bottom;
    in.document_height = to_points(document_->height());
    in.pageless = options_.pageless;
    in.kdp = options_.kdp;
    try {
        pagination_ = paginate(in);
    } catch (const PaginationError& e) {
        fail(e.what());
    }
    litehtml::position::vector fixed_boxes;
    document_->get_fixed_boxes(fixed_boxes);
    has_fixed_boxes_ = !fixed_boxes.empty();
}

void Engine::draw_pages() {
    PdfContainer& c = *container_;
    const auto& windows = pagination_.windows;
    page_context_.regions = &c.scaled_regions;
    c.page_context = &page_context_;
    Navigation navigation(c, windows, PageFrame{pagination_.page_height, geometry_.top, pagination_.scale});
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const int index = static_cast<int>(i);
        HPDF_Page page = c.page;
        clear_pdf_error_state(pdf_->doc);
        if (i > 0) {
            page = HPDF_AddPage(pdf_->doc);
            if (!page || injected_failure("add page"))
                fail(format("failed to create page %d: %s", index + 1, describe_pdf_error().c_str()));
        }
        draw_page(index, page, navigation);
        // Finished: held compressed from now on, not until the save.
        if (compress_page_contents(page) != HPDF_OK || injected_failure("compress page"))
            fail(format("failed to compress page %d: %s", index + 1, describe_pdf_error().c_str()));
        pages_.push_back(page);
    }
    finish_navigation(navigation);
}

void Engine::draw_page(int index, HPDF_Page page, Navigation& navigation) {
    PdfContainer& c = *container_;
    const Geometry& g = geometry_;
    const PageWindow& win = pagination_.windows[static_cast<std::size_t>(index)];
    const float scale = pagination_.scale, page_h = pagination_.page_height;
    const int count = static_cast<int>(pagination_.windows.size());
    // Named before the page is sized, so that a size the library refuses is
    // reported against this page and not the last step of the layout.
    set_current_operation("drawing page " + std::to_string(index + 1));
    if (HPDF_Page_SetWidth(page, g.page_width * scale) != HPDF_OK ||
        HPDF_Page_SetHeight(page, page_h * scale) != HPDF_OK)
        fail(format("failed to set page size: %s", describe_pdf_error().c_str()));
    // A pageless page taller than a page may be is drawn shrunk; its unit
    // grows by as much, so viewers and printers still show it at the width
    // asked for instead of a narrow strip of tiny text.
    if (scale < 1.0f && HPDF_Page_SetUserUnit(pdf_->doc, page, 1.0f / scale) != HPDF_OK)
        fail(format("failed to set page size: %s", describe_pdf_error().c_str()));
    // In the page's own units: unshrunk, a tall page is too tall for them.
    if (c.page_color.size() >= 7 && c.page_color[0] == '#') {
        HPDF_Page_SetRGBFill(page, c.page_rgb.r / 255.0f, c.page_rgb.g / 255.0f, c.page_rgb.b / 255.0f);
        HPDF_Page_Rectangle(page, 0, 0, g.page_width * scale, page_h * scale);
        HPDF_Page_Fill(page);
    }
    float page_left = g.left, page_right = g.right;
    if (g.has_inner) {
        // The binding edge: left on odd page numbers, right on even ones.
        if (index % 2 == 0)
            page_left = g.inner;
        else
            page_right = g.inner;
    }
    PageContext& pc = page_context_;
    pc.page = page;
    pc.page_height = page_h;
    pc.left = page_left;
    pc.top = g.top;
    pc.multi_page = count > 1;
    pc.gsave_depth = 0;
    pc.clip_frames.clear();

    if (!win.blank && !pagination_.band_cuts.empty()) {
        draw_bands(page, page_left, page_right, win);
    } else if (!win.blank) {
        std::optional<ShrunkDrawing> shrunk;
        if (scale < 1.0f) shrunk.emplace(page, scale, 0.0f);
        draw_slice(page, page_left, page_right, win.top, win.bottom, win.offset(), nullptr);
        // The table this page continues: its header rows again, from the
        // same laid-out boxes, above the rows that follow.
        if (win.head >= 0)
            draw_slice(page, page_left, page_right, win.head_top, win.head_bottom, 0,
                       &c.table_heads[static_cast<std::size_t>(win.head)]);
    }
    clear_pdf_error_state(pdf_->doc);
    if (has_fixed_boxes_ && !win.blank) draw_fixed_boxes(page, page_left);
    if (!options_.pageless && !win.blank) {
        PageLine line{g.page_width, page_h, g.top, g.bottom, page_left, page_right, c.mirror && index % 2 == 1,
                      index,        count};
        draw_header_footer(c, page, c.header_text, true, line);
        draw_header_footer(c, page, c.footer_text, false, line);
    }
    if (debug_enabled())
        std::fprintf(stderr, "page %d: links=%zu window=%.1f..%.1f\n", index, c.links.size(), double(win.top),
                     double(win.bottom));
    navigation.annotate_page(index, page, page_left);
    clear_pdf_error_state(pdf_->doc);
}

void Engine::draw_bands(HPDF_Page page, float page_left, float page_right, const PageWindow& win) {
    PageContext& pc = page_context_;
    const float scale = pagination_.scale, page_h = pagination_.page_height;
    const float top_margin = geometry_.top;
    float top = win.top;
    for (std::size_t i = 0; i <= pagination_.band_cuts.size(); ++i) {
        const float bottom = i < pagination_.band_cuts.size() ? pagination_.band_cuts[i] : win.bottom;
        // The band's bottom edge is its origin: what it shows lies between
        // 0 and its height, whatever its place on the page.
        const float origin = page_h - top_margin - bottom;
        pc.page_height = top_margin + (bottom - top);
        pc.banded = true;
        ShrunkDrawing band(page, scale, origin * scale);
        draw_slice(page, page_left, page_right, top, bottom, 0, nullptr);
        top = bottom;
    }
    pc.banded = false;
    pc.page_height = page_h;
}

void Engine::draw_slice(HPDF_Page page, float page_left, float page_right, float top, float bottom, float offset,
                        const TableHead* only) {
    PdfContainer& c = *container_;
    PageContext& pc = page_context_;
    const Geometry& g = geometry_;
    const float page_h = pc.page_height;
    const float wh = bottom - top;
    pc.window_top = top - offset;
    pc.visible_top = top;
    pc.visible_bottom = bottom;
    HPDF_Page_GSave(page);
    // The hyphen of a line broken at a soft hyphen hangs past the content
    // edge: the clip leaves it room in the right margin.
    const float hang = std::min(page_right, kHyphenHang);
    HPDF_Page_Rectangle(page, page_left, page_h - g.top - offset - wh, g.page_width - page_left - page_right + hang,
                        wh);
    HPDF_Page_Clip(page);
    HPDF_Page_EndPath(page);
    float clip_width = std::ceil(g.content_width);
    for (const Extent& e : c.overflow_extents) clip_width = std::max(clip_width, std::ceil(e.right));
    const float t = std::floor(document_y(c.scaled_regions, top));
    litehtml::position clip(0, to_units(t), to_units(clip_width),
                            to_units(std::ceil(document_y(c.scaled_regions, bottom) - t)));
    // Every graphics state pushed on this page is popped again, also when
    // drawing fails (the library only frees balanced states).
    auto restore = [&] {
        while (pc.gsave_depth > 0) {
            HPDF_Page_GRestore(page);
            --pc.gsave_depth;
        }
        pc.clip_frames.clear();
        HPDF_Page_GRestore(page);
    };
    const auto hdc = reinterpret_cast<litehtml::uint_ptr>(&pc);
    try {
        injected_failure("draw");
        if (only)
            draw_element(*document_, *index_, hdc, *only->table, only->x, only->y, &clip, to_units(g.content_width));
        else
            draw_document(*document_, *index_, hdc, &clip, to_units(g.content_width));
        c.finish_word();
    } catch (const std::exception& e) {
        restore();
        fail(format("page draw failed: %s", e.what()));
    } catch (...) {
        restore();
        fail("page draw failed");
    }
    restore();
}

void Engine::draw_fixed_boxes(HPDF_Page page, float page_left) {
    PageContext& pc = page_context_;
    const Geometry& g = geometry_;
    const float scale = pagination_.scale;
    // Fixed boxes are placed against the top of the page's content area,
    // unscaled also on a shrunk pageless page.
    const float saved_top = pc.window_top, saved_visible_top = pc.visible_top, saved_bottom = pc.visible_bottom;
    const float saved_height = pc.page_height;
    const bool saved_multi = pc.multi_page;
    pc.window_top = pc.visible_top = 0;
    pc.visible_bottom = g.content_height;
    pc.multi_page = false;
    pc.page_height = pagination_.page_height * scale;
    HPDF_Page_GSave(page);
    HPDF_Page_Rectangle(page, page_left, pc.page_height - g.top - g.content_height, g.content_width, g.content_height);
    HPDF_Page_Clip(page);
    HPDF_Page_EndPath(page);
    litehtml::position clip(0, 0, to_units(std::ceil(g.content_width)), to_units(std::ceil(g.content_height)));
    auto restore = [&] {
        while (pc.gsave_depth > 0) {
            HPDF_Page_GRestore(page);
            --pc.gsave_depth;
        }
        pc.clip_frames.clear();
        HPDF_Page_GRestore(page);
        pc.window_top = saved_top;
        pc.visible_top = saved_visible_top;
        pc.visible_bottom = saved_bottom;
        pc.multi_page = saved_multi;
        pc.page_height = saved_height;
    };
    try {
        draw_fixed(*document_, *index_, reinterpret_cast<litehtml::uint_ptr>(&pc), &clip,
                   to_units(geometry_.content_width));
    } catch (const std::exception& e) {
        restore();
        fail(format("fixed draw failed: %s", e.what()));
    } catch (...) {
        restore();
        fail("fixed draw failed");
    }
    restore();
}

void Engine::finish_navigation(Navigation& navigation) {
    navigation.finish(pdf_->doc, pages_, !options_.kdp);
    if (options_.want_headings) heading_list_ = navigation.heading_list();
}

RenderResult Engine::save() {
    HPDF_Doc pdf = pdf_->doc;
    // Every page is drawn: the fonts get widths and glyph maps for their text.
    trim_unicode_fonts(pdf);
    set_current_operation("saving to memory stream");
    clear_pdf_error_state(pdf);
    complete_font_subsets(pdf);
    if (HPDF_SaveToStream(pdf) != HPDF_OK || injected_failure("save"))
        fail(format("failed to save the document: %s", describe_pdf_error().c_str()));
    HPDF_UINT32 size = HPDF_GetStreamSize(pdf);
    MallocBytes buffer(static_cast<unsigned char*>(std::malloc(size ? size : 1)));
    if (buffer && injected_failure("allocate")) buffer.reset();
    if (!buffer) fail(format("out of memory holding the rendered PDF (%u bytes)", static_cast<unsigned>(size)));
    // The saved stream is read back as it is: the library's one-call copy
    // writes (and compresses) the whole document a second time first.
    if (!read_saved_stream(pdf, buffer.get(), size) || injected_failure("read back"))
        fail(format("failed to read back the rendered document: %s", describe_pdf_error().c_str()));
    RenderResult result;
    result.pages = static_cast<int>(pagination_.windows.size());
    result.pdf = std::move(buffer);
    result.pdf_size = size;
    return result;
}

}  // namespace PdfEngine
