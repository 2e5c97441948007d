#pragma once
// The PDF engine's C++ interface: one Engine renders one HTML document into
// a paginated PDF held in memory. dezediz.h is the C shim over it.
//
// A render, in order: the PDF document is created, the page geometry fixed,
// the HTML parsed and laid out once to the content width, the laid-out tree
// walked for break and link data, the column cut into page windows, every
// page drawn (content, fixed boxes, header and footer, link annotations),
// then destinations, outline and heading list added and the PDF saved.
// Renders must not overlap: the font registry and the error state are
// process-wide.
#include <pdf_engine/links.hpp>
#include <pdf_engine/pagination.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace PdfEngine {

class LayoutIndex;

struct PageSetup {
    float width_mm = 210, height_mm = 297;
    float top = 72, right = 72, bottom = 72, left = 72;  // points
    float inner = -1;                                    // binding margin in points; below 0: none
};

struct RenderOptions {
    std::string css;       // user style sheet, may be empty
    std::string base_dir;  // for relative resources; empty: "."
    std::string header, footer;
    std::string page_color;  // "#RRGGBB"; anything else: none
    PageSetup page;
    bool pageless = false;  // one tall page
    bool kdp = false;       // print service: blank document information, no outline, even page count
    bool mirror = false;    // header and footer parts swap sides on even pages
    bool want_headings = false;
};

// Memory from the system allocator, handed over the C interface as it is.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using MallocBytes = std::unique_ptr<unsigned char[], FreeDeleter>;

struct RenderResult {
    int pages = 0;  // blank pages included
    MallocBytes pdf;
    std::size_t pdf_size = 0;
};

// A failed render; the message is what the caller's error buffer receives.
class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Engine {
public:
    explicit Engine(RenderOptions options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Renders one document; throws RenderError.
    RenderResult render(const char* html);

    // The heading list, once built ("n\tlevel\tpage\ttitle\n" per heading);
    // it stays available when saving fails afterwards.
    const std::optional<std::string>& heading_list() const { return heading_list_; }

private:
    struct Geometry {
        float page_width = 0, page_height = 0;  // paper, points
        float top = 0, right = 0, bottom = 0, left = 0;
        float inner = -1;
        bool has_inner = false;
        float content_width = 0, content_height = 0;
    };

    void create_document();
    void compute_geometry();
    void create_container();
    void parse(const char* html);
    void layout();
    void walk();
    void paginate_document();
    void draw_pages();
    void draw_page(int index, HPDF_Page page, Navigation& navigation);
    // Draws the flow from `top` to `bottom` with its top `offset` below the
    // top of the content area: the whole document, or only one table.
    void draw_slice(HPDF_Page page, float page_left, float page_right, float top, float bottom, float offset,
                    const TableHead* only);
    void draw_fixed_boxes(HPDF_Page page, float page_left);
    void finish_navigation(Navigation& navigation);
    void release_layout();
    RenderResult save();

    RenderOptions options_;
    const char* html_ = nullptr;  // the document of the render in progress
    struct PdfHolder;
    std::unique_ptr<PdfHolder> pdf_;
    Geometry geometry_;
    std::unique_ptr<PdfContainer> container_;
    litehtml::context context_;
    litehtml::document::ptr document_;
    std::unique_ptr<LayoutIndex> index_;
    BreakData breaks_;
    Pagination pagination_;
    std::vector<HPDF_Page> pages_;
    PageContext page_context_;
    bool has_fixed_boxes_ = false;
    std::optional<std::string> heading_list_;
};

}  // namespace PdfEngine
