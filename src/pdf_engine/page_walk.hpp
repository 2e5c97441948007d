#pragma once
// Records of the two walks over the laid-out document that prepare
// pagination and the PDF's navigation (see PdfContainer::collect_breaks and
// PdfContainer::collect_links).
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string_view>

namespace PdfEngine {

// A forced page break and the edge of its element it belongs to. "Recto"
// asks for the page after the break to be odd-numbered, "verso" even.
enum class PageBreakKind : int {
    none = 0,
    before = 1,
    before_recto = 2,
    before_verso = 3,
    after = 4,
    after_recto = 5,
    after_verso = 6,
};

// What the break walk collects, in document coordinates.
struct BreakData {
    std::set<int32_t> break_candidates;  // where a cut may fall
    std::set<int32_t> heading_tops;      // tops of h1 to h6
    // The border-box bottom of each heading, by its top: the first text
    // line below it must share its page.
    std::map<int32_t, int32_t> heading_bottoms;
    std::map<int32_t, PageBreakKind> forced_breaks;
    // Lowest border-box bottom of any box inside the body: below it the
    // document holds only margins, which never make a page of their own.
    float content_bottom = -1;
    // Highest border-box top of a box inside the body that shows by itself
    // (not a mere wrapper): a forced break above it would only make an empty
    // first page.
    float content_top = std::numeric_limits<float>::infinity();
};

// Tags whose subtree offers no cut of its own (headings, preformatted text,
// images, list items, table rows and cells).
bool is_atomic_tag(std::string_view tag);

// "h1" to "h6": the heading level, else 0.
int heading_level(std::string_view tag);

// Links that become annotations: URIs of the schemes a reader may follow
// (http, https, ftp, mailto) and "#id" references inside the document.
enum class LinkKind { none, external, internal };
LinkKind classify_link(std::string_view href);

}  // namespace PdfEngine
