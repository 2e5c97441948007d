#pragma once
// What paginated output needs from the layout engine beyond its own drawing:
// a page-window draw that only visits what lies near the window, the fixed
// boxes drawn again on every page, the boxes of inline elements and table
// rows, the row boxes of a table, and the page-break declarations of an
// element.
//
// litehtml 0.6 has no render-item tree: layout positions live on the
// elements themselves (a content box relative to the parent's content box;
// inline elements and table rows have an empty box and their children are
// placed relative to the enclosing block or table). Everything here works on
// that element tree from outside the library, through its public interface
// and the protected lists it keeps for drawing.
#include <litehtml/litehtml.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace PdfEngine {

// The passes of one draw_children call (the library's numbering, plus ours).
enum class DrawPass : int { Root = 0, Block = 1, Floats = 2, Inlines = 3, Positioned = 4, Fixed = 5 };

// Vertical reach of every laid-out subtree, computed once after layout: how
// far below an element's content top the element or any descendant ends. A
// page draw skips whole subtrees that end above its window without visiting
// them, so the work of one page depends on what lies near it, not on the
// length of the document.
class LayoutIndex {
public:
    // Elements with fewer children are scanned child by child; a running
    // maximum for them would cost more than it saves (children_between
    // gives them all, risers none).
    static constexpr std::size_t kIndexedChildren = 16;

    explicit LayoutIndex(const litehtml::element::ptr& root);

    // Lowest bottom edge of the element and its descendants, from its content
    // top. Unknown elements reach arbitrarily far (never skipped).
    float reach(const litehtml::element* el) const;
    // Highest top edge of the element and its descendants, from its content
    // top (negative above it). Unknown elements rise arbitrarily far.
    float rise(const litehtml::element* el) const;

    // Both at once: {rise, reach}.
    std::pair<float, float> extent(const litehtml::element* el) const;

    // The children of `parent` that may show between `top` and `bottom`
    // (measured from the parent's content top) lie in [first, end): every
    // child before ends above `top`, every child after starts below `bottom`.
    std::pair<std::size_t, std::size_t> children_between(const litehtml::element* parent, std::size_t count, float top,
                                                         float bottom) const;

    // The children of `parent` that children_between leaves out wherever
    // they lie (ascending): they rise above siblings before them. A page
    // visits them besides the range, in their place in the painting order.
    std::span<const std::uint32_t> risers(const litehtml::element* parent) const;

    // Index of the first row of a table that may reach down to `y` (from
    // the table's content top).
    int first_row_reaching(const litehtml::element* table, float y) const;

private:
    // Kept only for elements with many children or rows: running maximum of
    // the children's bottoms and running minimum (from the end) of their
    // tops, from the parent's content top; the same for table rows; the
    // children listed apart.
    struct Extents {
        std::vector<float> prefix_bottom;
        std::vector<float> suffix_top;
        std::vector<float> row_prefix;
        std::vector<std::uint32_t> risers;
    };
    // Every page asks for the extent of each element it passes, so these
    // sit in one open-addressed table of small slots keyed by the element
    // (a node-based map spent a sixth of a long render in its lookups).
    struct Slot {
        const litehtml::element* el = nullptr;
        float reach = 0;
        float rise = 0;
    };
    std::pair<float, float> build(const litehtml::element::ptr& el);
    void insert(const Slot& slot);
    const Slot* find(const litehtml::element* el) const;
    const Extents* extents_of(const litehtml::element* el) const;
    std::vector<Slot> slots_;  // a power of two long, at most half full
    std::size_t used_ = 0;
    // The few elements with extents, by address once built.
    std::vector<std::pair<const litehtml::element*, Extents>> extents_;
};

// Shown: not skipped by layout, displayed, visible.
bool is_shown(const litehtml::element& el);

// An inline element without a background or border of its own: drawing it
// paints nothing (its children are drawn by themselves).
bool paints_nothing(litehtml::element& el);

// Positions, clips and widths here are the layout engine's, in layout units.
//
// The document drawn through a clip (document coordinates), like the
// library's own draw, but with whole subtrees outside the clip culled.
// Tables wider than the room to the right end of `content_width` are drawn
// inside a clip of their border box, which the container shrinks to fit.
// Fixed boxes are left to draw_fixed when the document has any.
void draw_document(litehtml::document& doc, const LayoutIndex& index, litehtml::uint_ptr hdc,
                   const litehtml::position* clip, float content_width);

// One element and its subtree drawn through a clip, the element placed as
// its parent's content box at (x, y) places it (the header rows of a table,
// drawn again on a page the table continues on).
void draw_element(litehtml::document& doc, const LayoutIndex& index, litehtml::uint_ptr hdc, litehtml::element& el,
                  int x, int y, const litehtml::position* clip, float content_width);

// The fixed-position boxes of the document, drawn again (for each page).
void draw_fixed(litehtml::document& doc, const LayoutIndex& index, litehtml::uint_ptr hdc,
                const litehtml::position* clip, float content_width);

// One box of an inline element or table row, in the coordinates its own
// children are placed in; then whether it is the first and the last box.
using InlineBoxCallback = std::function<bool(const litehtml::position&, bool first, bool last)>;

// Reports the boxes of an inline element (one per line it spans) or of a
// table row (one per cell); other elements report nothing and give false.
// The callback returns false to stop. An empty callback throws
// std::bad_function_call.
bool for_inline_boxes(const litehtml::element& el, const InlineBoxCallback& callback);

// Row boxes of a laid-out table, relative to its content box: the band of
// each row's cell content (the row's edges lie the first cell's padding and
// border outside it).
std::vector<litehtml::position> row_boxes(const litehtml::element& table);

// How many rows at the top of a laid-out table are its header: the rows of
// a leading <thead> (or table-header-group), else a first row made only of
// <th> cells. 0 when there is none, or when no row follows the header.
int header_row_count(const litehtml::element& table);

// Whether a laid-out table has a caption.
bool has_caption(const litehtml::element& table);

// The tops of the lines an element lays its inline content out in (its text
// and inline elements), relative to its content box, top to bottom. Empty
// for elements that hold block boxes only.
std::vector<int> line_tops(const litehtml::element& el);

// True when the element's own style declares the property with the given
// identifier as its first token (exact, case-sensitive).
bool has_custom_value(const litehtml::element& el, const char* property, std::string_view ident);

bool is_text_element(const litehtml::element& el);

// The font of a description at another weight, with its metrics.
using FontAtWeight = std::function<litehtml::uint_ptr(litehtml::uint_ptr font, int weight, litehtml::font_metrics*)>;

// litehtml 0.6 hands the numeric weights 100 to 700 to the container as 400
// (only its keywords and 800 and 900 arrive as written), so that text styled
// "font-weight: 600" (bold tokens of highlighted code) printed regular. Gives
// every element with such a weight the font of that weight, and lets its text
// measure again with it. Runs on the parsed document, before layout.
void apply_numeric_font_weights(const litehtml::element::ptr& root, const FontAtWeight& font_at_weight);

// The marker text of a list item with the given style type and number, and
// its width in a font.
using MarkerWidth = std::function<float(const std::string& text, litehtml::uint_ptr font)>;

// litehtml 0.6 sets an outside marker right-aligned a space before its
// item's content, in the room the list's left padding leaves; a number wider
// than that room ("100." in a list padded for two digits) reached past the
// list into the page margin, where the page clip cut its first digits.
// Widens the left padding of every list whose widest marker needs more, to
// just what it needs. Runs on the parsed document, before layout.
void fit_list_markers(const litehtml::element::ptr& root, const MarkerWidth& marker_width);

// Every level of nesting (quotes in quotes, lists in lists, and whatever
// else margins, borders and padding indent) takes its indent off the width
// of the text inside; past the width of the page the layout engine gave the
// innermost text a negative width, and it was never drawn. Takes the indent
// off each block that would leave its content narrower than `min_width`
// (or than its parent, when that is narrower still), just enough to keep
// it that wide, so deeper levels stop indenting and their bars stop too.
// Inside a box whose width is its own (a table cell, a float, a box of a
// given width) the least is a quarter of that box's width instead, no more
// than `min_width`. Where nesting is that deep, a table (or another box
// that does not narrow with its container) keeps its laid-out width: the
// levels around it stop indenting early enough for it. Runs on the document
// laid out to `width`; true when something changed and the document must
// be laid out again, never for a document that does not nest that deep.
bool keep_text_width(const litehtml::element::ptr& root, int width, int min_width);

}  // namespace PdfEngine
