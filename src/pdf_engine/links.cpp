/*
 * Builds the PDF's navigation from what the layout recorded: link annotations, destinations for
 * anchors, the heading outline and a text list of headings. Layout positions go through flow_y to
 * flow positions and then to page windows. annotate_page must be called for each page in order
 * down the flow, since its link sweep keeps next_link_ and active_ between calls. It creates
 * external links at once and queues internal ones in pending_. finish then makes each anchor's
 * destination, resolves the queued links against those destinations and, when asked, builds the
 * outline; heading slugs become destinations only if add_heading_anchors ran before it.
 */
#include <pdf_engine/errors.hpp>
#include <pdf_engine/hpdf_layer.hpp>
#include <pdf_engine/hpdf_named_dests.hpp>
#include <pdf_engine/links.hpp>

#include <util/uri.hpp>
#include <util/utf8.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>

namespace PdfEngine {
namespace {

// The scaled region (shrunk wide table) holding a document position, if any.
const ScaledRegion* region_at(const std::vector<ScaledRegion>& regions, float y) {
    // regions must be sorted by y. upper_bound finds the first region starting after y, so the one
    // before it is the last region starting at or before y, returned only if y lies above its
    // bottom. With regions at 100 (height 50) and 300, y 120 finds the first and y 200 finds none.
    auto it =
        std::upper_bound(regions.begin(), regions.end(), y, [](float v, const ScaledRegion& r) { return v < r.y; });
    if (it == regions.begin()) return nullptr;
    --it;
    return y < it->y + it->height ? &*it : nullptr;
}

void no_border(HPDF_Annotation annot) {
    // A failed creation gives a null annotation, which is skipped; a zero border width draws no
    // box round the link.
    if (annot) HPDF_LinkAnnot_SetBorderStyle(annot, 0, 0, 0);
}

// A four-byte UTF-8 sequence starts with a byte of 0xF0 or more.
bool has_code_point_above_bmp(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
}

}  // namespace

// Drops the soft hyphens and zero-width spaces that line splitting puts into words, then collapses
// white space, so a heading split for wrapping reads as it was written.
std::string outline_title(const std::string& title) {
    std::string visible;
    visible.reserve(title.size());
    for (std::size_t i = 0; i < title.size(); ++i) {
        // Near the end of the title, compare looks at a shorter tail, which never matches, so a
        // trailing partial sequence is kept.
        if (title.compare(i, 2, "\xC2\xAD") == 0) {  // soft hyphen
            ++i;
            continue;
        }
        if (title.compare(i, 3, "\xE2\x80\x8B") == 0) {  // zero-width space
            i += 2;
            continue;
        }
        visible += title[i];
    }
    return collapse_whitespace(visible);
}

// Lower-cases the title, then keeps ASCII letters, digits, - and _, turns each space into -, and
// keeps any other valid character outside the dropped ranges as its bytes. C++ Guide gives
// c-guide, and two spaces give two dashes.
std::string heading_slug(const std::string& title) {
    const std::string lower = Util::Utf8::to_lower(title);
    std::string slug;
    for (std::size_t i = 0; i < lower.size();) {
        const Util::Utf8::Decoded d = Util::Utf8::decode(lower, i);
        // A zero-length decode still advances one byte, so the loop always ends.
        const std::size_t length = std::max<std::size_t>(d.length, 1);
        const char32_t c = d.cp;
        if (c == ' ') {
            slug += '-';
        } else if (c < 0x80) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') slug += static_cast<char>(c);
        } else if (d.valid) {
            // Letters and digits of other scripts stay; punctuation, spaces
            // and symbols (emoji among them) go.
            const bool dropped = (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) ||
                                 (c >= 0xFE10 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF0F) ||
                                 (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
                                 (c >= 0xFF5B && c <= 0xFF65) || c == 0xA0 || c == 0xA7 || c == 0xA9 || c == 0xAB ||
                                 c == 0xAE || c == 0xB0 || c == 0xB7 || c == 0xBB || c == 0xBF || c == 0xD7 ||
                                 c == 0xF7 || c == 0xFE0F || (c >= 0x1F000 && c <= 0x1FAFF);
            if (!dropped) slug.append(lower, i, length);
        }
        i += length;
    }
    return slug;
}

// Gives each heading an anchor named by its slug. A repeated slug gets -1, -2 and so on, so two
// Intro headings give intro and intro-1. Headings with an empty slug are skipped, and an id
// already among the anchors is not added again, so the existing anchor of that name keeps its
// position.
void add_heading_anchors(PdfContainer& c) {
    std::map<std::string, int> seen;
    for (const Anchor& h : c.heading_anchors) {
        const std::string slug = heading_slug(outline_title(h.id));
        if (slug.empty()) continue;
        const int n = seen[slug]++;
        const std::string id = n == 0 ? slug : slug + "-" + std::to_string(n);
        if (c.anchor_ids.insert(id).second) c.anchors.push_back({id, h.x, h.y});
    }
}

// Precomputes each link's top and bottom in flow coordinates, an index list sorted by top, and the
// tallest link's height for the header-row search. The sort is stable, so links with equal tops
// keep their document order.
Navigation::Navigation(PdfContainer& container, const std::vector<PageWindow>& windows, PageFrame frame)
    : c_(container), windows_(windows), lookup_(windows), frame_(frame) {
    const std::size_t n = c_.links.size();
    link_top_.reserve(n);
    link_bottom_.reserve(n);
    for (const LinkRect& l : c_.links) {
        link_top_.push_back(flow_y(c_.scaled_regions, l.y));
        link_bottom_.push_back(flow_y(c_.scaled_regions, l.y + l.height));
    }
    by_top_.resize(n);
    for (std::size_t i = 0; i < n; ++i) by_top_[i] = i;
    std::stable_sort(by_top_.begin(), by_top_.end(),
                     [this](std::size_t a, std::size_t b) { return link_top_[a] < link_top_[b]; });
    for (std::size_t i = 0; i < n; ++i) tallest_link_ = std::max(tallest_link_, link_bottom_[i] - link_top_[i]);
}

float Navigation::page_y_of(float f, int window) const {
    const PageWindow& w = windows_[static_cast<std::size_t>(window)];
    // Converts a flow position to a PDF page y, which grows upward: the content top minus the
    // distance below the window's start. With page height 842, top margin 36 and a window starting
    // at 1000 with no offset, flow 1100 maps to 706.
    return (frame_.page_height - frame_.margin_top) - (f - (w.top - w.offset()));
}

void Navigation::annotate_page(int index, HPDF_Page page, float left_margin) {
    const PageWindow& win = windows_[static_cast<std::size_t>(index)];
    // Blank windows get no links and leave the sweep untouched.
    if (win.blank) return;
    // Pages come in order down the flow: links join the active list when
    // the page reaches their top and leave it once a page starts below
    // their bottom, so each page only looks at the links that can lie on it.
    while (next_link_ < by_top_.size() && link_top_[by_top_[next_link_]] < win.bottom)
        active_.push_back(by_top_[next_link_++]);
    std::erase_if(active_, [&](std::size_t i) { return link_bottom_[i] <= win.top; });
    // The copy is sorted by link index so the annotations are made in document order.
    std::vector<std::size_t> here = active_;
    std::sort(here.begin(), here.end());
    const float content_top = frame_.page_height - frame_.margin_top;
    for (std::size_t i : here)
        annotate(i, index, page, left_margin, win.top, win.bottom, content_top + win.top - win.offset());
    // The links of repeated header rows work on every page they are drawn on.
    if (win.head >= 0) {
        // by_top_ is sorted by top only, so the search starts one tallest link above the header
        // band to catch links that begin above it and reach into it; annotate drops the ones that
        // miss the band.
        auto first = std::lower_bound(by_top_.begin(), by_top_.end(), win.head_top - tallest_link_,
                                      [this](std::size_t i, float v) { return link_top_[i] < v; });
        std::vector<std::size_t> head;
        for (auto it = first; it != by_top_.end() && link_top_[*it] < win.head_bottom; ++it) head.push_back(*it);
        std::sort(head.begin(), head.end());
        for (std::size_t i : head)
            annotate(i, index, page, left_margin, win.head_top, win.head_bottom, content_top + win.head_top);
    }
    clear_pdf_error_state(c_.pdf);
}

// Clips link i to the flow band [top, bottom) and places it with origin, the page y that flow
// position zero maps to for this band. For example, origin 1806, a band from 1000 to 1800 and a
// link from 1790 to 1820 give yt 16 and yb 6.
void Navigation::annotate(std::size_t i, int index, HPDF_Page page, float left_margin, float top, float bottom,
                          float origin) {
    const LinkRect& l = c_.links[i];
    const float ft = link_top_[i], fb = link_bottom_[i];
    if (top >= fb || ft >= bottom) return;
    const float yt = origin - std::max(top, ft), yb = origin - std::min(bottom, fb);
    // A link that only touches the edge of the band has no height and is skipped.
    if (yb >= yt) return;
    // Inside a shrunk table the link shrinks with it about the table's
    // left edge, as its text does.
    float x = l.x, width = l.width;
    // The region is looked up by the link's layout y, not its flow y. With the region's left edge
    // at 50 and scale 0.8, a link at x 150 moves to 130, and its width shrinks by the same factor.
    if (const ScaledRegion* r = region_at(c_.scaled_regions, l.y)) {
        x = r->x + (l.x - r->x) * r->scale;
        width = l.width * r->scale;
    }
    const float scale = frame_.scale;
    const float x0 = x + left_margin, x1 = x0 + width;
    HPDF_Rect rect{x0 * scale, yb * scale, x1 * scale, yt * scale};
    if (debug_enabled())
        std::fprintf(stderr, "  annot uri=%s top=%.1f bottom=%.1f\n", l.target.c_str(), double(yt * scale),
                     double(yb * scale));
    // External links are created now. Internal ones wait in pending_ with the target's first
    // character dropped, because destinations exist only after make_destinations runs.
    if (l.external)
        no_border(HPDF_Page_CreateURILinkAnnot(page, rect, l.target.c_str()));
    else
        pending_.push_back({index, rect, l.target.substr(1)});
}

// A link's target as written, else with its %XX escapes decoded (the
// renderer escapes the heading names of other scripts), else that in lower
// case (web pages match a heading's anchor whatever the letter case).
std::map<std::string, HPDF_Destination>::const_iterator Navigation::find_destination(const std::string& target) const {
    auto it = destinations_.find(target);
    if (it != destinations_.end()) return it;
    const std::string decoded = Util::percent_decode(target);
    it = destinations_.find(decoded);
    if (it != destinations_.end()) return it;
    // The lower-case lookup matches ids stored in lower case, as heading slugs are.
    return destinations_.find(Util::Utf8::to_lower(decoded));
}

// Must run after every annotate_page call, since it resolves pending_. An anchor whose position
// has no window, or whose window has no page, gets no destination. An id used twice keeps the
// later position.
void Navigation::make_destinations(const std::vector<HPDF_Page>& pages) {
    for (const Anchor& a : c_.anchors) {
        if (debug_enabled()) std::fprintf(stderr, "target '%s' y=%.1f\n", a.id.c_str(), double(a.y));
        float f = flow_y(c_.scaled_regions, a.y);
        int w = lookup_.window_of(f);
        if (w < 0 || static_cast<std::size_t>(w) >= pages.size()) continue;
        HPDF_Destination dest = HPDF_Page_CreateDestination(pages[static_cast<std::size_t>(w)]);
        if (!dest) continue;
        // The destination opens with the page fitted to its width and the anchor's scaled y at the
        // top.
        HPDF_Destination_SetFitH(dest, page_y_of(f, w) * frame_.scale);
        destinations_[a.id] = dest;
    }
    if (debug_enabled())
        std::fprintf(stderr, "targets=%zu pending=%zu destinations=%zu\n", c_.anchors.size(), pending_.size(),
                     destinations_.size());
    // The same destinations by name, for viewers opening "file.pdf#id".
    HPDF_SetNamedDestinations(c_.pdf, {destinations_.begin(), destinations_.end()});
    // An internal link whose target matches no destination, even after decoding and lower-casing,
    // gets no annotation.
    for (const PendingLink& p : pending_) {
        auto it = find_destination(p.target);
        if (it == destinations_.end() || static_cast<std::size_t>(p.page) >= pages.size()) continue;
        no_border(HPDF_Page_CreateLinkAnnot(pages[static_cast<std::size_t>(p.page)], p.rect, it->second));
    }
    clear_pdf_error_state(c_.pdf);
}

// parents holds the last entry at each level from 1 to 6, and index 0 stays null. A heading nests
// under the nearest shallower level that has an entry, and setting a level clears every deeper
// one. With h1 A, h3 B, h2 C, both B and C go under A, and C's arrival clears B's slot.
void Navigation::make_outline(HPDF_Doc pdf, const std::vector<HPDF_Page>& pages) {
    if (c_.headings.empty()) return;
    HPDF_Encoder encoder = HPDF_GetEncoder(pdf, "UTF-8");
    set_current_operation("creating outline");
    std::array<HPDF_Outline, 7> parents{};
    for (const Heading& h : c_.headings) {
        float f = flow_y(c_.scaled_regions, h.y);
        int w = lookup_.window_of(f);
        if (w < 0 || static_cast<std::size_t>(w) >= pages.size()) continue;
        std::string title = outline_title(h.title);
        // A heading made only of removed characters gets no entry.
        if (title.empty()) continue;
        HPDF_Destination dest = HPDF_Page_CreateDestination(pages[static_cast<std::size_t>(w)]);
        // The entry is still made, without a destination, when creating the destination fails.
        if (dest) HPDF_Destination_SetFitH(dest, page_y_of(f, w) * frame_.scale);
        const int level = std::clamp(h.level, 1, 6);
        HPDF_Outline parent = nullptr;
        for (int l = level - 1; l >= 1 && !parent; --l) parent = parents[static_cast<std::size_t>(l)];
        HPDF_Outline entry = HPDF_CreateOutline(pdf, parent, title.c_str(), encoder);
        clear_pdf_error_state(pdf);
        if (!entry) continue;
        // A title holding characters above U+FFFF is set a second time through
        // HPDF_Outline_SetTitleUtf8.
        if (has_code_point_above_bmp(title)) HPDF_Outline_SetTitleUtf8(entry, title.c_str());
        if (dest) HPDF_Outline_SetDestination(entry, dest);
        // Only levels 1 and 2 start expanded.
        HPDF_Outline_SetOpened(entry, level < 3 ? HPDF_TRUE : HPDF_FALSE);
        parents[static_cast<std::size_t>(level)] = entry;
        for (int l = level + 1; l <= 6; ++l) parents[static_cast<std::size_t>(l)] = nullptr;
    }
    clear_pdf_error_state(pdf);
}

// Ends the pass after the last annotate_page: makes the destinations and resolves the links, then
// adds the outline when outline is set.
void Navigation::finish(HPDF_Doc pdf, const std::vector<HPDF_Page>& pages, bool outline) {
    make_destinations(pages);
    if (outline) make_outline(pdf, pages);
}

// One tab-separated line per heading with a nonempty title: its running number, level, 1-based
// page and title. A heading on no window gets page 0, since window_of then returns -1.
std::string Navigation::heading_list() const {
    std::string text;
    int n = 0;
    for (const Heading& h : c_.headings) {
        std::string t = outline_title(h.title);
        if (t.empty()) continue;
        int w = lookup_.window_of(flow_y(c_.scaled_regions, h.y));
        text += std::to_string(++n) + "\t" + std::to_string(h.level) + "\t" + std::to_string(w + 1) + "\t" + t + "\n";
    }
    return text;
}

}  // namespace PdfEngine
