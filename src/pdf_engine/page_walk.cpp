// The break and heading walk and the link and anchor collection over the
// laid-out element tree.
#include <pdf_engine/layout_additions.hpp>
#include <pdf_engine/page_walk.hpp>
#include <pdf_engine/math_store.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <math_typeset/typeset.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace PdfEngine {
namespace {

// The lines of a code block a page holds at least, at its start and at its
// end, when the block is cut.
constexpr std::size_t kCodeLinesKept = 3;

bool walk_trace_enabled() { return std::getenv("DEZEDIZ_WALK") != nullptr; }

bool is_blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
}

int32_t floor_i(float v) { return static_cast<int32_t>(std::floor(v)); }

// A box that must not be cut, widened to whole points as the cuts are: a
// line whose top lay a fraction of a point above a cut on it stayed on the
// page before while a taller piece of it (a code span) went to the next.
Range whole_points(float top, float bottom) { return {std::floor(top), std::ceil(bottom)}; }

std::string tag_of(const litehtml::element& el) {
    const char* t = el.get_tagName();
    return t ? t : "";
}

// The text lines inside a box that offers no cut of its own still must not
// be sliced when the box is taller than a page and the cut falls inside it:
// their extents become atomic ranges too, so the cut moves to a line top.
// (ox, oy in layout units, the ranges in points.)
void collect_inner_text(const litehtml::element::ptr& el, float ox, float oy, std::vector<Range>& ranges) {
    const litehtml::position& p = el->get_position();
    float ax = ox + static_cast<float>(p.x), ay = oy + static_cast<float>(p.y);
    if (is_text_element(*el)) {
        std::string text;
        el->get_text(text);
        if (!is_blank(text) && p.height > 0) {
            ranges.push_back(whole_points(to_points(ay), to_points(ay + static_cast<float>(p.height))));
        }
        return;
    }
    for (std::size_t i = 0, n = el->get_children_count(); i < n; ++i)
        collect_inner_text(el->get_child(static_cast<int>(i)), ax, ay, ranges);
}

// Whether a box is seen by itself rather than only framing its children:
// text, boxes without children (images, rules, spacers), boxes that are not
// cut, and boxes with a border or a background.
bool shows_itself(litehtml::element& el, const std::string* text) {
    if (text) return !is_blank(*text);
    if (el.get_children_count() == 0 || is_atomic_tag(tag_of(el)) || tag_of(el) == "table") return true;
    if (el.border_top() > 0 || el.border_bottom() > 0 || el.border_left() > 0 || el.border_right() > 0) return true;
    const litehtml::background* bg = el.get_background(true);
    return bg && (bg->m_color.alpha > 0 || !bg->m_image.empty());
}

// First table cell's top and bottom insets (padding and border).
std::pair<float, float> first_cell_insets(const litehtml::element& el) {
    for (std::size_t i = 0, n = el.get_children_count(); i < n; ++i) {
        litehtml::element::ptr c = el.get_child(static_cast<int>(i));
        std::string tag = tag_of(*c);
        if (tag == "td" || tag == "th")
            return {to_points(c->padding_top() + c->border_top()), to_points(c->padding_bottom() + c->border_bottom())};
        auto inner = first_cell_insets(*c);
        if (inner.first > 0 || inner.second > 0) return inner;
    }
    return {0.0f, 0.0f};
}

PageBreakKind forced_break_kind(const litehtml::element& el) {
    auto has = [&](const char* property, const char* value) { return has_custom_value(el, property, value); };
    if (has("page-break-before", "always") || has("break-before", "page")) return PageBreakKind::before;
    if (has("page-break-before", "right") || has("page-break-before", "recto") || has("break-before", "right") ||
        has("break-before", "recto"))
        return PageBreakKind::before_recto;
    if (has("page-break-before", "left") || has("page-break-before", "verso") || has("break-before", "left") ||
        has("break-before", "verso"))
        return PageBreakKind::before_verso;
    if (has("page-break-after", "right") || has("page-break-after", "recto") || has("break-after", "right") ||
        has("break-after", "recto"))
        return PageBreakKind::after_recto;
    if (has("page-break-after", "left") || has("page-break-after", "verso") || has("break-after", "left") ||
        has("break-after", "verso"))
        return PageBreakKind::after_verso;
    if (has("page-break-after", "always") || has("break-after", "page")) return PageBreakKind::after;
    return PageBreakKind::none;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

bool keeps_with_next(const litehtml::element& el) {
    return has_custom_value(el, "page-break-after", "avoid") || has_custom_value(el, "break-after", "avoid");
}

bool has_block_child(const litehtml::element& el) {
    for (std::size_t i = 0, n = el.get_children_count(); i < n; ++i) {
        const litehtml::style_display d = el.get_child(static_cast<int>(i))->get_display();
        if (d == litehtml::display_block || d == litehtml::display_list_item || d == litehtml::display_table)
            return true;
    }
    return false;
}

}  // namespace

bool is_atomic_tag(std::string_view tag) {
    static const std::array<std::string_view, 15> atomic = {"h1",     "h2",  "h3", "h4", "h5", "h6", "pre", "img",
                                                            "figure", "svg", "hr", "li", "tr", "td", "th"};
    return std::find(atomic.begin(), atomic.end(), tag) != atomic.end();
}

int heading_level(std::string_view tag) {
    if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return tag[1] - '0';
    return 0;
}

LinkKind classify_link(std::string_view href) {
    if (href.size() >= 2 && href[0] == '#') return LinkKind::internal;
    // Only schemes a PDF reader can follow safely: a "javascript:" or
    // "file://" target in a document would run code or open local files.
    for (std::string_view scheme : {"http://", "https://", "ftp://", "mailto:"})
        if (starts_with_nocase(href, scheme) && href.size() > scheme.size()) return LinkKind::external;
    return LinkKind::none;
}

void PdfContainer::collect_breaks(const litehtml::element::ptr& el, float ox, float oy, bool suppress,
                                  BreakData& breaks) {
    if (!el) return;
    const litehtml::position& p = el->get_position();
    const float w = to_points(p.width), h = to_points(p.height);
    const std::string tag = tag_of(*el);
    const bool text = is_text_element(*el);

    // Where the children are placed from, in layout units; everything
    // recorded is in points.
    const float ux = ox + static_cast<float>(p.x), uy = oy + static_cast<float>(p.y);
    const float ax = to_points(ux), ay = to_points(uy);
    const float mtop = to_points(uy - static_cast<float>(el->margin_top() + el->padding_top() + el->border_top()));
    std::string content;
    if (text) el->get_text(content);
    // A list item holding blocks (a nested list, paragraphs) is cut between
    // them and their lines like any other block: kept whole, a long item
    // would leave most of a page empty before it.
    const bool atomic = is_atomic_tag(tag) && !(tag == "li" && has_block_child(*el));
    if (walk_trace_enabled())
        std::fprintf(stderr, "walk tag=%s y=%.1f x=%.1f w=%.1f h=%.1f atomic=%d text='%s'\n", tag.c_str(), double(ay),
                     double(ax), double(w), double(h), atomic ? 1 : 0, content.c_str());

    if (tag != "html" && tag != "body" && (w > 0 || h > 0)) {
        const float box_top = ay - to_points(el->padding_top() + el->border_top());
        // In whole points, as the cuts are: a forced break after the last
        // box must not leave a sliver of it for a page of its own.
        breaks.content_bottom =
            std::max(breaks.content_bottom, std::floor(ay + h + to_points(el->padding_bottom() + el->border_bottom())));
        if (box_top < breaks.content_top && shows_itself(*el, text ? &content : nullptr)) breaks.content_top = box_top;
    }

    // Text lines and pictures are never cut; a formula taller than a page
    // is cut between its rows.
    if ((text && !is_blank(content) && h > 0) || (tag == "img" && h > 0 && !cut_between_rows(*el, ay, h, breaks))) {
        atomic_ranges.push_back(whole_points(ay, ay + h));
    }

    litehtml::style_display display = el->get_display();
    // A list item's marker is drawn beside its first line, from the item's
    // top: a cut inside that line (at the top of a taller glyph or link box
    // in it) would leave the marker on one page and its text on the next.
    if (display == litehtml::display_list_item && h > 0) {
        atomic_ranges.push_back(whole_points(ay, ay + std::min(h, to_points(el->line_height()))));
    }
    // Right below the box's border.
    const int32_t border_bottom =
        static_cast<int32_t>(std::ceil(ay + h + to_points(el->padding_bottom() + el->border_bottom())));
    if ((w > 0 || h > 0) && display != litehtml::display_inline && display != litehtml::display_inline_text) {
        breaks.break_candidates.insert(floor_i(mtop));
        if (!heading_level(tag)) {
            breaks.break_candidates.insert(floor_i(mtop + h));
            // A page may end with all of the box.
            breaks.break_candidates.insert(border_bottom);
        }
    }

    PageBreakKind kind = text ? PageBreakKind::none : forced_break_kind(*el);
    const bool before =
        kind == PageBreakKind::before || kind == PageBreakKind::before_recto || kind == PageBreakKind::before_verso;
    const bool after =
        kind == PageBreakKind::after || kind == PageBreakKind::after_recto || kind == PageBreakKind::after_verso;
    if (before && !suppress) breaks.forced_breaks[floor_i(mtop)] = kind;
    // A break after the box falls below all of it: the margin-box top plus
    // the content height lies above its bottom edge by its top margin,
    // padding and border (a heading would start the next page itself), and
    // after the last box of the document it would leave the bottom edge of
    // that box alone on a page of its own.
    if (after) breaks.forced_breaks[border_bottom] = kind;
    const bool child_suppress = (before && !suppress) || after;

    // The first place a table may be cut below its top: above it, its top
    // border, caption and the wrappers of its rows would end a page that
    // holds none of its rows.
    std::optional<int32_t> first_row_cut;
    if (tag == "table") {
        auto [ti, bi] = first_cell_insets(*el);
        for (const litehtml::position& r : row_boxes(*el)) {
            if (r.height <= 0) continue;
            float top = ay + to_points(r.y);
            float v = top - ti;
            if (!first_row_cut) first_row_cut = floor_i(v) + 1;
            breaks.break_candidates.insert(floor_i(v) + 1);
            row_edges.insert(static_cast<int32_t>(std::lround(v)));
            row_edges.insert(static_cast<int32_t>(std::lround(top + to_points(r.height) + bi)));
        }
        if (int head = header_row_count(*el); head > 0) {
            const std::vector<litehtml::position> rows = row_boxes(*el);
            const litehtml::position& last = rows.back();
            // From the table's top edge (the header rows' own when a caption
            // comes first, which is not repeated) to the cut above the first
            // body row: the header's bottom border, which that row shares
            // when borders collapse, comes with it.
            const float top = has_caption(*el) ? ay + to_points(rows.front().y) - ti
                                               : ay - to_points(el->padding_top() + el->border_top());
            const float body = ay + to_points(rows[static_cast<std::size_t>(head)].y) - ti;
            table_heads.push_back({top, static_cast<float>(floor_i(body) + 1),
                                   ay + to_points(last.y + last.height) + bi, el, static_cast<int>(ox),
                                   static_cast<int>(oy)});
        }
    }

    // A heading, or a box that asks not to end a page (an alert's title),
    // stays with the first line that follows it.
    if (heading_level(tag) || (!text && keeps_with_next(*el))) {
        breaks.heading_tops.insert(floor_i(mtop));
        breaks.heading_bottoms[floor_i(mtop)] = border_bottom;
    }

    if (atomic) {
        if (tag == "pre") collect_code_cuts(*el, ay, h, breaks);
        for (std::size_t i = 0, n = el->get_children_count(); i < n; ++i)
            collect_inner_text(el->get_child(static_cast<int>(i)), ux, uy, atomic_ranges);
        return;
    }
    // Every line of a paragraph but its first (whose top is the
    // paragraph's) is a place to cut it, whatever the line holds.
    const std::vector<int> lines = line_tops(*el);
    for (std::size_t i = 1; i < lines.size(); ++i) breaks.break_candidates.insert(floor_i(ay + to_points(lines[i])));
    for_inline_boxes(*el, [&](const litehtml::position& box, bool, bool) {
        breaks.break_candidates.insert(floor_i(ay + to_points(box.y)));
        return true;
    });
    for (std::size_t i = 0, n = el->get_children_count(); i < n; ++i)
        collect_breaks(el->get_child(static_cast<int>(i)), ux, uy, child_suppress, breaks);
    if (first_row_cut) {
        auto& c = breaks.break_candidates;
        c.erase(c.upper_bound(floor_i(mtop)), c.upper_bound(*first_row_cut));
    }
}

bool PdfContainer::cut_between_rows(const litehtml::element& img, float top, float height, BreakData& breaks) {
    if (!(height > content_height)) return false;
    const char* src = img.get_attr("src");
    const std::optional<int> id = src ? parse_math_id(src) : std::nullopt;
    const std::shared_ptr<const StoredFormula> f = id ? MathStore::instance().find(*id) : nullptr;
    if (!f || !(f->height > 0)) return false;
    // The formula is drawn scaled to the image's box, from its top edge.
    const double scale = static_cast<double>(height) / f->height;
    const auto rows = MathTypeset::ink_rows(f->render->box(), f->render->getHeight() - f->render->getDepth());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double row_top = top + rows[i].top * scale, row_bottom = top + rows[i].bottom * scale;
        // A row taller than a page (a delimiter grown round many rows) is
        // cut wherever a page ends, like the formula it is part of.
        if (row_bottom - row_top <= content_height)
            atomic_ranges.push_back(
                {static_cast<float>(std::floor(row_top)), static_cast<float>(std::ceil(row_bottom))});
        if (i > 0) breaks.break_candidates.insert(static_cast<int32_t>(std::floor(row_top)));
    }
    return true;
}

// A code block is cut between its lines like a paragraph: moved whole to the
// next page it would leave up to a page empty. Its first and its last few
// lines stay together with its top and bottom edges (as atomic boxes, so
// that no cut an enclosing box offers falls among them either), and a block
// too short for two such pieces is never cut.
void PdfContainer::collect_code_cuts(const litehtml::element& el, float ay, float h, BreakData& breaks) {
    const std::vector<int> lines = line_tops(el);
    const float top = std::floor(ay - to_points(el.padding_top() + el.border_top()));
    const float bottom = std::ceil(ay + h + to_points(el.padding_bottom() + el.border_bottom()));
    const std::size_t n = lines.size();
    if (!(bottom > top)) return;  // not shown
    if (n < 2 * kCodeLinesKept) {
        atomic_ranges.push_back({top, bottom});
        return;
    }
    auto line_top = [&](std::size_t i) { return ay + to_points(lines[i]); };
    atomic_ranges.push_back({top, std::floor(line_top(kCodeLinesKept))});
    atomic_ranges.push_back({std::floor(line_top(n - kCodeLinesKept)), bottom});
    for (std::size_t i = kCodeLinesKept; i + kCodeLinesKept <= n; ++i)
        breaks.break_candidates.insert(floor_i(line_top(i)));
}

void PdfContainer::collect_links(const litehtml::element::ptr& el, float ox, float oy) {
    if (!el) return;
    const litehtml::position& p = el->get_position();
    const float w = to_points(p.width), h = to_points(p.height);
    // Where the children are placed from, in layout units; everything
    // recorded is in points.
    const float ux = ox + static_cast<float>(p.x), uy = oy + static_cast<float>(p.y);
    const float ax = to_points(ux), ay = to_points(uy);
    const std::string tag = tag_of(*el);

    if (tag == "table") {
        const float pl = to_points(el->padding_left()), pr = to_points(el->padding_right());
        const float bl = to_points(el->border_left()), br = to_points(el->border_right());
        if (w > content_width + 1) overflow_extents.push_back({ax, ax + w});
        const float left_edge = ax - pl - bl;
        const float room = content_width - left_edge;
        const float bw = pl + pr + w + bl + br;
        if (room > 1 && bw > room + 1) {
            float top = ay - to_points(el->padding_top() + el->border_top());
            float height = to_points(el->padding_top() + el->padding_bottom()) + h +
                           to_points(el->border_top() + el->border_bottom());
            scaled_regions.push_back({top, height, room / bw, left_edge});
        }
    }

    if (int level = heading_level(tag)) {
        std::string title;
        el->get_text(title);
        if (!title.empty()) {
            headings.push_back({level, title, ay});
            heading_anchors.push_back({title, ax, ay});
        }
    }

    if (const char* id = el->get_attr("id"); id && *id && !is_text_element(*el)) {
        if (anchor_ids.insert(id).second) anchors.push_back({id, ax, ay});
    }

    if (tag == "a") {
        const char* href = el->get_attr("href");
        LinkKind kind = href && *href ? classify_link(href) : LinkKind::none;
        if (kind != LinkKind::none) {
            const bool external = kind == LinkKind::external;
            std::size_t before = links.size();
            for_inline_boxes(*el, [&](const litehtml::position& box, bool, bool) {
                if (box.width > 0 && box.height > 0)
                    links.push_back({href, ax + to_points(box.x), ay + to_points(box.y), to_points(box.width),
                                     to_points(box.height), external});
                return true;
            });
            if (links.size() == before && w > 0 && h > 0) links.push_back({href, ax, ay, w, h, external});
        }
    }

    for (std::size_t i = 0, n = el->get_children_count(); i < n; ++i)
        collect_links(el->get_child(static_cast<int>(i)), ux, uy);
}

}  // namespace PdfEngine
