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
#include <pdf_engine/render.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace PdfEngine {

class LayoutIndex;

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
    // Draws a pageless window too tall for the numbers of a PDF page band by
    // band (Pagination::band_cuts), each band from its own origin.
    void draw_bands(HPDF_Page page, float page_left, float page_right, const PageWindow& win);
    void draw_fixed_boxes(HPDF_Page page, float page_left);
    void finish_navigation(Navigation& navigation);
    void release_layout();
    RenderResult save();

    RenderOptions options_;
    const char* html_ = nullptr;  // the document of the render in progress
    struct PdfHolder;
    std::unique_ptr<PdfHolder> pdf_;
    Geometry geometry_;
    std::unique_ptr<DocumentCheck> check_;  // before the container, which uses it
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
