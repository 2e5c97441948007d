// Elements the container makes itself. Table cells (table_cells.hpp). The
// images of typeset formulas, which sit on the baseline by their depth. The
// alternative text of images that give no picture. And list items numbered
// in one pass over their list (list_items.hpp).
#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/list_items.hpp>
#include <pdf_engine/pdf_container.hpp>
#include <pdf_engine/table_cells.hpp>

#include <pdf_engine/math_store.hpp>

#include <litehtml/el_image.h>
#include <litehtml/el_space.h>
#include <litehtml/el_td.h>
#include <litehtml/el_text.h>

#include <strings.h>

#include <cmath>
#include <string>
#include <vector>

namespace PdfEngine {
namespace {

// A typeset formula: its baseline lies its depth above the bottom of the box,
// so the line puts the formula's baseline on its own and makes room for the
// depth below it. (The layout engine reads no length in vertical-align, and
// puts the bottom of other images on the baseline.)
class FormulaImage final : public litehtml::el_image {
public:
    FormulaImage(const std::shared_ptr<litehtml::document>& doc, int depth) : litehtml::el_image(doc), depth_(depth) {}
    int get_base_line() override { return depth_ + content_margins_bottom(); }
    // A formula is drawn in the colour of the text around it (light on the
    // dark styles and themes), not in the kit's black.
    void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
        auto* container = dynamic_cast<PdfContainer*>(get_document()->container());
        if (container) container->math_ink = get_color("color", true, litehtml::web_color(0, 0, 0));
        litehtml::el_image::draw(hdc, x, y, clip);
        if (container) container->math_ink.reset();
    }

private:
    int depth_;
};

// An image that gives no picture (a web address, which the engine never
// fetches, or a file that is missing or unreadable) shows its alternative
// text in its place, as a browser does: an empty box would leave a gap where
// the document said something. The text runs inline with the words around
// it; as an inline element of its own, not an image, it takes none of the
// image rules of a style sheet.
class ImageAltText final : public litehtml::html_tag {
public:
    using litehtml::html_tag::html_tag;
    void set_tagName(const litehtml::tchar_t*) override { litehtml::html_tag::set_tagName("span"); }
    // Framed, as browsers frame it, so that it reads as the stand-in of a
    // picture and not as part of the sentence. An empty text (alt="", a
    // decorative image) leaves no trace.
    void parse_attributes() override {
        litehtml::html_tag::parse_attributes();
        if (!children().empty()) {
            static const std::string frame = scale_css_lengths(kFrame);
            add_style(frame.c_str(), "");
        }
    }

private:
    static constexpr const char* kFrame = "border: 1px solid #a0a0a0; padding: 0 2px";
};

}  // namespace

void TableCell::set_attr(const litehtml::tchar_t* name, const litehtml::tchar_t* value) {
    if (name && value && (strcasecmp(name, "colspan") == 0 || strcasecmp(name, "rowspan") == 0)) {
        const std::string clamped = clamp_span(strcasecmp(name, "colspan") == 0 ? "colspan" : "rowspan", value);
        litehtml::el_td::set_attr(name, clamped.c_str());
        return;
    }
    litehtml::el_td::set_attr(name, value);
}

int TableCell::render(int x, int y, int max_width, bool second_pass) {
    laid_out_width_ = max_width;
    std::erase_if(run_breaks_, [](const std::weak_ptr<RunBreak>& b) { return b.expired(); });
    for (const std::weak_ptr<RunBreak>& b : run_breaks_)
        if (const std::shared_ptr<RunBreak> held = b.lock()) held->lay_out_at(max_width);
    return litehtml::el_td::render(x, y, max_width, second_pass);
}

std::shared_ptr<litehtml::element> PdfContainer::image_alt_text(const std::string& alt,
                                                                const std::shared_ptr<litehtml::document>& doc) {
    auto span = std::make_shared<ImageAltText>(doc);
    std::vector<litehtml::element::ptr> pieces;
    split_text(
        alt.c_str(),
        [&](const litehtml::tchar_t* word) { pieces.push_back(std::make_shared<litehtml::el_text>(word, doc)); },
        [&](const litehtml::tchar_t* space) { pieces.push_back(std::make_shared<litehtml::el_space>(space, doc)); });
    // A document full of long alternative texts must not outgrow the
    // element budget it was admitted under: past it they are left out.
    if (!document_check.admit_elements(pieces.size())) return span;
    for (const litehtml::element::ptr& piece : pieces) span->appendChild(piece);
    return span;
}

std::shared_ptr<litehtml::element> PdfContainer::create_element(const litehtml::tchar_t* tag,
                                                                const litehtml::string_map& attributes,
                                                                const std::shared_ptr<litehtml::document>& doc) {
    if (tag && strcasecmp(tag, "li") == 0) return make_list_item(doc);
    if (tag && (strcasecmp(tag, "td") == 0 || strcasecmp(tag, "th") == 0)) return std::make_shared<TableCell>(doc);
    if (tag && strcasecmp(tag, "img") == 0) {
        auto src = attributes.find("src");
        const std::string source = src == attributes.end() ? std::string() : src->second;
        if (source.rfind("math:", 0) == 0) {
            const std::optional<int> id = parse_math_id(source);
            if (!id) return nullptr;
            if (auto formula = MathStore::instance().find(*id))
                return std::make_shared<FormulaImage>(doc, to_units(formula->depth));
            return nullptr;
        }
        // The layout engine reads images without a base address.
        if (!get_image(source, "")) {
            auto alt = attributes.find("alt");
            return image_alt_text(alt == attributes.end() ? std::string() : alt->second, doc);
        }
    }
    return nullptr;
}

}  // namespace PdfEngine
