#pragma once
// PdfContainer: the layout engine's document container for PDF output. The
// layout engine asks it for fonts, text widths and the viewport while it lays
// the document out, and the render pipeline then draws every page through it.
//
// The installed litehtml is 0.6. Where its interface makes the result
// differ from the design this engine follows, the adaptation is noted at the
// operation concerned; in short:
// - layout works in whole numbers: the document is laid out in layout units
//   much finer than a point (layout_units.hpp), and every position, size and
//   width the layout engine hands over is scaled to points where it is used;
// - create_font receives family, size, weight, style and decoration instead
//   of a font description, so the cache key is built from those; its
//   decoration bits are numbered differently and are remapped once; its
//   font metrics carry no "0" width and no sub/superscript shifts;
// - draw_background hands one background paint (colour and image together);
// - ordered-list markers are drawn by litehtml itself through draw_text with
//   its own marker text; draw_list_marker sees the shape markers;
// - get_client_rect stands for the viewport query; media features are ints;
// - there is no master style sheet (ours is in master_css.cpp, which also
//   notes where 0.6 needs a different rule), text-align: justify is not
//   applied, and vertical-align: sub/super do not move text;
// - there is no render-item tree: the laid-out element tree is walked.
#include <pdf_engine/font_registry.hpp>
#include <pdf_engine/layout_units.hpp>
#include <pdf_engine/math_graphics.hpp>
#include <pdf_engine/page_walk.hpp>

#include <hpdf.h>
#include <litehtml/litehtml.h>

#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace PdfEngine {

class DocumentCheck;

// Text decoration bits as this engine uses them (litehtml 0.6 numbers them
// differently; create_font remaps once).
inline constexpr int32_t kDecorationUnderline = 1;
inline constexpr int32_t kDecorationOverline = 2;
inline constexpr int32_t kDecorationLineThrough = 4;

// A table drawn shrunk by `scale` about its border box's top-left corner
// (x, y) so that it fits the content width. `shrink_after` is the flow the
// regions up to and including this one save (set by keep_scaled_regions).
struct ScaledRegion {
    float y = 0;
    float height = 0;
    float scale = 1;
    float x = 0;
    float shrink_after = 0;
};

// Sorts the regions, keeps the disjoint ones that shrink something and sets
// their shrink totals; flow_y and document_y need exactly such a list.
void keep_scaled_regions(std::vector<ScaledRegion>& regions);

// Document y to flow y (every kept region shrunk) and back; the identity
// without regions. Logarithmic in the number of regions.
float flow_y(const std::vector<ScaledRegion>& regions, float y);
float document_y(const std::vector<ScaledRegion>& regions, float f);

struct ClipFrame {
    float doc_y = 0;
    float pdf_y = 0;
    float scale = 1;
    int32_t depth = 0;
    float right = 0;  // the shrunk box's right edge: what lies left of it fits
};

// A box of the layout engine in points (document coordinates).
struct PointBox {
    float x = 0, y = 0, width = 0, height = 0;
};
inline PointBox points_of(const litehtml::position& p) {
    return {to_points(p.x), to_points(p.y), to_points(p.width), to_points(p.height)};
}

// Drawing context of the page being drawn; the layout engine's draw handle.
struct PageContext {
    HPDF_Page page = nullptr;
    float page_height = 0;
    float window_top = 0;
    float left = 0;
    float top = 0;
    int32_t gsave_depth = 0;
    const std::vector<ScaledRegion>* regions = nullptr;
    float visible_top = 0;
    float visible_bottom = 0;
    bool multi_page = false;
    // A tall pageless page drawn band by band: as on pages, text goes only
    // with the slice its top is in.
    bool banded = false;
    std::vector<ClipFrame> clip_frames;
};

// The look a run of text asks for; a fallback font for characters its own
// font lacks is chosen to match it.
enum class FontKind : uint8_t { sans, serif, mono };
struct FaceStyle {
    bool bold = false;
    bool italic = false;
    FontKind kind = FontKind::sans;
};

// The kind of a CSS family list or a font's family name.
FontKind font_kind(const std::string& families);

struct FontEntry {
    std::string name;
    HPDF_Font font = nullptr;
    float size = 0;
    float ascent = 0;
    float descent = 0;
    float x_height = 0;
    float ch_width = 0;
    int32_t decoration = 0;
    bool unicode = false;
    FaceStyle style;
    std::shared_ptr<Coverage> coverage;
    // The face drawn lacks the weight or slant asked for (a fallback font
    // with one regular face, as most Chinese and Japanese fonts are): the
    // glyphs are emboldened by stroking their outlines, slanted by the text
    // matrix, so that a heading's ideographs do not print lighter than its
    // Latin letters.
    bool synthetic_bold = false;
    bool synthetic_italic = false;
};

struct TextSegment {
    FontEntry* entry = nullptr;
    uint32_t first_cp = 0;
    std::string text;
    // Characters no font draws are shown as replacement characters (`text`)
    // and read back as themselves: these are the characters.
    std::string actual;
};

struct Rgb {
    unsigned char r = 255, g = 255, b = 255;
};

// Link and outline records (filled by the link walk).
struct LinkRect {
    std::string target;
    float x = 0, y = 0, width = 0, height = 0;
    bool external = false;
};
struct Anchor {
    std::string id;
    float x = 0, y = 0;
};
struct Heading {
    int32_t level = 0;
    std::string title;
    float y = 0;
};
struct Extent {
    float left = 0, right = 0;
};
struct Range {
    float top = 0, bottom = 0;
};

// A table whose header rows (its <thead>, or a first row of <th> cells) are
// drawn again at the top of every page the table continues on. Document
// coordinates: the header band runs from `top` to `bottom`, where the first
// body row begins; the rows end at `rows_bottom`. (x, y) is the absolute
// position of the table's parent's content box, where it is drawn from.
struct TableHead {
    float top = 0, bottom = 0, rows_bottom = 0;
    litehtml::element::ptr table;
    int x = 0, y = 0;
};

// UTF-8 to the single-byte codes of the standard fonts (WinAnsiEncoding).
std::string utf8_to_winansi(const char* text);

// "#RRGGBB..." to three bytes; white when absent or malformed.
Rgb parse_page_color(const std::string& color);

bool in_emoji_range(uint32_t cp);

// White space runs become one space; leading and trailing ones go.
std::string collapse_whitespace(const std::string& s);

// The best file of a family in a list for the requested style, or null.
const FontFile* match_font(const std::vector<FontFile>& list, const std::string& family, bool bold, bool italic);

// Marker text of a list item ("IV.", "05.", "c.") by litehtml list-style-type.
std::string list_marker_text(int type, int index);

class PdfContainer final : public litehtml::document_container {
public:
    // The container of one document, whose imported style sheets and added
    // elements `check` admits and bounds.
    PdfContainer(HPDF_Doc pdf, std::string base_dir, DocumentCheck& check);
    ~PdfContainer() = default;

    // litehtml::document_container
    litehtml::uint_ptr create_font(const litehtml::tchar_t* face_name, int size, int weight,
                                   litehtml::font_style italic, unsigned int decoration,
                                   litehtml::font_metrics* fm) override;
    void delete_font(litehtml::uint_ptr) override {}
    // The font of the description behind `handle` at another weight (the
    // handle itself when it is not one of ours); fills `fm` like create_font.
    litehtml::uint_ptr font_at_weight(litehtml::uint_ptr handle, int weight, litehtml::font_metrics* fm);
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                   litehtml::web_color color, const litehtml::position& pos) override;
    // Style sheets reach the layout engine in layout units already
    // (layout_units.hpp); a point is as many of them.
    int pt_to_px(int pt) const override { return to_units(pt); }
    int get_default_font_size() const override { return to_units(11); }
    const litehtml::tchar_t* get_default_font_name() const override { return "Helvetica"; }
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
    void load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) override {}
    void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override;
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos,
                      bool root) override;
    void set_caption(const litehtml::tchar_t* caption) override;
    void set_base_url(const litehtml::tchar_t*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
    void set_cursor(const litehtml::tchar_t*) override {}
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
    void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override;
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radii, bool valid_x,
                  bool valid_y) override;
    void del_clip() override;
    void get_client_rect(litehtml::position& client) const override;
    // Table cells whose colspan and rowspan are clamped (document_budget.hpp),
    // images of the formulas of the current render, whose baseline lies
    // their depth above their bottom, and list items numbered in linear time
    // (list_items.hpp); null for everything else, which the layout engine
    // makes itself.
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t* tag, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>& doc) override;
    void get_media_features(litehtml::media_features& media) const override;
    // Words and spaces with the breaks of line_breaks.hpp.
    void split_text(const char* text, const std::function<void(const litehtml::tchar_t*)>& on_word,
                    const std::function<void(const litehtml::tchar_t*)>& on_space) override;
    // Draws the hyphen of a soft-hyphen break left pending at a line end.
    void finish_word();
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

    // Solid fill of a background (the colour part of a background paint).
    void draw_solid_fill(PageContext* ctx, const PointBox& box, const litehtml::web_color& color);
    // The image part of a background paint (also <img>).
    void draw_image(PageContext* ctx, const PointBox& box, const std::string& url, const std::string& base);

    // Fonts.
    FontEntry* entry_of(litehtml::uint_ptr handle);
    bool load_ttf_font(const std::string& path, int32_t decoration, FontEntry& entry, float size);
    FontEntry* find_fallback_font(int32_t decoration, uint32_t cp, float size, const FaceStyle& style);
    // The font that draws the replacement character for text like `e`.
    FontEntry* replacement_font(FontEntry& e);
    std::vector<TextSegment> segment_by_font(const char* text, FontEntry& element_font);
    float measure(const FontEntry& entry, const std::string& bytes) const;
    // Draws text from x on a baseline, font by font; returns where it ends.
    float show_text(HPDF_Page target, const char* text, FontEntry& e, float x, float baseline);
    // The bytes handed to the PDF library for a segment.
    static std::string library_bytes(const TextSegment& seg);

    // The two walks over the laid-out tree (page_walk.cpp). ox, oy: the
    // absolute position of the element's parent's content box. The break
    // walk fills `breaks`, `atomic_ranges`, `row_edges` and `table_heads`; the link walk
    // fills `links`, `anchors`, `headings`, `overflow_extents` and
    // `scaled_regions`.
    void collect_breaks(const litehtml::element::ptr& el, float ox, float oy, bool suppress, BreakData& breaks);
    void collect_code_cuts(const litehtml::element& el, float ay, float h, BreakData& breaks);
    // A formula image taller than a page: its rows of ink become the atomic
    // boxes and the tops of all but the first the places to cut it (moved
    // whole to the next page, it left its first page empty and was cut
    // through a row all the same). False for any other image.
    bool cut_between_rows(const litehtml::element& img, float top, float height, BreakData& breaks);
    void collect_links(const litehtml::element::ptr& el, float ox, float oy);

    // Images.
    HPDF_Image get_image(const std::string& src, const std::string& base);
    // The element shown in place of an image that gives no picture.
    std::shared_ptr<litehtml::element> image_alt_text(const std::string& alt,
                                                      const std::shared_ptr<litehtml::document>& doc);
    std::string resolve_path(const std::string& src, const std::string& base) const;

    // Page coordinates.
    float page_y(const PageContext& ctx, float y) const;
    // Whether a box from document y0 to y1 lies wholly on a neighbouring
    // page of the slice being drawn: it ends where the slice begins, or
    // starts where it ends (a cut placed at its edge). Drawn anyway, its
    // edge on the cut would show as a stray line on this page.
    bool beyond_slice(const PageContext& ctx, float y0, float y1) const;
    // The fill colour (blended with the page for a translucent one), and the
    // stroke's width and colour; each only when it is not set already.
    void set_fill(HPDF_Page page, const litehtml::web_color& c) const;
    static void set_stroke(HPDF_Page page, float width, const litehtml::web_color& c);

    // Fields set by the pipeline (the content size in points).
    HPDF_Doc pdf;
    std::string base_dir;
    DocumentCheck& document_check;
    float content_width = 0;
    float content_height = 1000000.0f;
    bool kdp = false;
    bool mirror = false;
    bool warn_image_dpi = false;
    std::set<std::string> warned_image_urls;
    std::set<int32_t> warned_font_sizes;
    std::string header_text, footer_text, page_color;
    Rgb page_rgb;

    std::deque<FontEntry> fonts;
    std::map<std::string, litehtml::uint_ptr> font_handles;
    // The description each handle of create_font was made for.
    struct FontRequest {
        std::string families;
        int size = 0;
        litehtml::font_style style = litehtml::fontStyleNormal;
        unsigned int decoration = 0;
    };
    std::map<litehtml::uint_ptr, FontRequest> font_requests;
    std::map<std::string, std::string> ttf_font_names;
    HPDF_Page page = nullptr;  // the measuring page

    std::vector<FontFile> emoji_candidates;
    std::shared_ptr<FontFile> emoji_font;
    bool emoji_searched = false;
    std::map<std::string, litehtml::uint_ptr> emoji_font_handles;

    std::map<std::string, FontEntry*> fallback_fonts;  // by code point and look
    std::map<std::string, FontEntry*> fallback_faces;  // by font file and look
    const FontFile* last_fallback = nullptr;
    // Covered code points of a font file in a block, by the block's start.
    std::map<std::pair<const FontFile*, uint32_t>, uint32_t> block_counts;

    std::map<std::string, HPDF_Image> image_cache;
    GlyphForms glyph_forms;  // the math glyphs drawn into this document
    PageContext* page_context = nullptr;
    // The last piece drawn when it ends inside a word: the next piece, when
    // it starts on the same line right at this one's box, is drawn right
    // after its glyphs (litehtml rounds every piece's width up to whole
    // points); otherwise the line broke there and a soft hyphen is drawn.
    struct WordTail {
        HPDF_Page page = nullptr;
        int box_right = 0, box_y = 0;
        float x = 0, baseline = 0;
        bool hyphen = false;
        FontEntry* font = nullptr;
        litehtml::web_color color;
    };
    std::optional<WordTail> word_tail;
    // The text colour of the formula being drawn, when it is not black.
    std::optional<litehtml::web_color> math_ink;

    std::vector<LinkRect> links;
    std::vector<Anchor> anchors;
    std::unordered_set<std::string> anchor_ids;  // ids already in `anchors`
    std::vector<Anchor> heading_anchors;         // every heading: its title for `id`
    std::vector<Heading> headings;
    std::vector<Extent> overflow_extents;
    std::vector<ScaledRegion> scaled_regions;
    std::multiset<int32_t> row_edges;
    std::vector<Range> atomic_ranges;
    std::vector<TableHead> table_heads;  // top to bottom

private:
    FontEntry* emoji_font_for(uint32_t cp, FontEntry& element_font);
    void fill_standard_metrics(FontEntry& entry);
};

}  // namespace PdfEngine
