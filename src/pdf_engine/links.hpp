#pragma once
// The PDF's navigation: link annotations (web addresses and links inside
// the document), named destinations for element ids, the outline built from
// the headings, and the heading list handed back to the caller.
#include <pdf_engine/pagination.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <hpdf.h>

#include <map>
#include <string>
#include <vector>

namespace PdfEngine {

// Where the content of a window lands on its page.
struct PageFrame {
    float page_height = 0;  // H: the tall page's height in pageless mode
    float margin_top = 0;
    float scale = 1.0f;  // the pageless scale
};

class Navigation {
public:
    Navigation(PdfContainer& container, const std::vector<PageWindow>& windows, PageFrame frame);

    // Link annotations of one page, right after it is drawn; links inside
    // the document are kept until every destination exists.
    void annotate_page(int index, HPDF_Page page, float left_margin);

    // After the last page: destinations, internal links and (unless
    // `outline` is false) the outline.
    void finish(HPDF_Doc pdf, const std::vector<HPDF_Page>& pages, bool outline);

    // "n\tlevel\tpage\ttitle\n" per heading with a title.
    std::string heading_list() const;

private:
    struct PendingLink {
        int page = 0;
        HPDF_Rect rect{};
        std::string target;  // the id, without "#"
    };
    float page_y_of(float f, int window) const;
    // Annotation of link i where the flow from `top` to `bottom` is drawn,
    // flow position f landing at page y `origin` - f.
    void annotate(std::size_t i, int index, HPDF_Page page, float left_margin, float top, float bottom, float origin);
    void make_destinations(const std::vector<HPDF_Page>& pages);
    std::map<std::string, HPDF_Destination>::const_iterator find_destination(const std::string& target) const;
    void make_outline(HPDF_Doc pdf, const std::vector<HPDF_Page>& pages);

    PdfContainer& c_;
    const std::vector<PageWindow>& windows_;
    WindowLookup lookup_;
    PageFrame frame_;
    std::vector<float> link_top_, link_bottom_;  // flow extent of every link
    std::vector<std::size_t> by_top_;            // link indexes by flow top
    float tallest_link_ = 0;                     // flow height of the tallest link
    std::size_t next_link_ = 0;                  // first link of by_top_ not yet active
    std::vector<std::size_t> active_;            // links that may reach the next page
    std::vector<PendingLink> pending_;
    std::map<std::string, HPDF_Destination> destinations_;
};

// A title as a reader shows it: invisible characters (soft hyphens,
// zero-width spaces) removed and white space collapsed.
std::string outline_title(const std::string& title);

// The name web pages give a heading's anchor, which in-document links of
// Markdown documents ("[Usage](#usage)") name: the title lower-cased, its
// punctuation and symbols dropped, spaces turned into hyphens.
std::string heading_slug(const std::string& title);

// Makes every heading a link target under its slug, numbered "-1", "-2"...
// after the first of equal ones, unless an element id already has the name.
void add_heading_anchors(PdfContainer& container);

}  // namespace PdfEngine
