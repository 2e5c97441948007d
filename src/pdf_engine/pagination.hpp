#pragma once
// Pagination: where the laid-out column is cut into pages.
//
// Pages are cut in flow coordinates (document positions after every shrunk
// wide table has been shrunk), preferring the break candidates of the break
// walk, never leaving a heading or a table's header rows at the bottom of a
// page, moving cuts out of atomic boxes (text lines), and honouring forced
// breaks, with blank pages where a break asks for an odd (recto) or even
// (verso) page after it. A page that continues a table begins with the
// table's header rows again and holds that much less of the flow.
#include <pdf_engine/page_walk.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <stdexcept>
#include <vector>

namespace PdfEngine {

// The flow slice drawn on one page; a blank window is an inserted empty page.
// On a page a table continues on, the table's header rows (the flow band
// from `head_top` to `head_bottom`, entry `head` of the table heads) come
// first and the slice follows below them.
struct PageWindow {
    float top = 0;
    float bottom = 0;
    bool blank = false;
    int head = -1;
    float head_top = 0, head_bottom = 0;

    // How far the slice sits below the top of the content area.
    float offset() const { return head_bottom - head_top; }
};

struct PaginationInput {
    const BreakData* breaks = nullptr;
    const std::vector<Range>* atomic_ranges = nullptr;
    const std::vector<ScaledRegion>* regions = nullptr;   // kept regions (keep_scaled_regions)
    const std::vector<TableHead>* table_heads = nullptr;  // may be null: no header is repeated
    float content_height = 0;                             // unrounded page height minus top and bottom margins
    float page_width = 0;
    float margin_top = 0, margin_bottom = 0;
    float document_height = 0;
    bool pageless = false;
    bool kdp = false;  // print service: an even page count
};

struct Pagination {
    std::vector<PageWindow> windows;
    float page_height = 0;  // of every page, before `scale`
    float scale = 1.0f;     // below 1 for a pageless page taller than the PDF allows
    // Where the one window of a pageless page taller than kBandHeight is cut
    // into bands, top to bottom (empty when it is drawn whole). A PDF page's
    // numbers only reach 32767: each band is drawn with its own origin, so
    // that every number it draws with stays inside that range. No cut falls
    // inside a text line (the line goes with the band its top is in).
    std::vector<float> band_cuts;
};

// The tallest stretch of a pageless page drawn with one origin: a little
// inside the 32767 that a number in a PDF page may reach (the PDF library
// writes a larger one as 32767).
inline constexpr float kBandHeight = 32000.0f;

class PaginationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// More pages than this fail the render: a runaway document must not turn
// into an unbounded PDF.
inline constexpr std::size_t kMaxPages = 10000;

Pagination paginate(const PaginationInput& in);

// Finds the window holding a flow position (top <= f < bottom): its index,
// or -1. Blank windows hold no position.
class WindowLookup {
public:
    explicit WindowLookup(const std::vector<PageWindow>& windows);
    int window_of(float f) const;

private:
    const std::vector<PageWindow>& windows_;
    std::vector<int> content_;  // indexes of the windows that are not blank, top to bottom
};

}  // namespace PdfEngine
