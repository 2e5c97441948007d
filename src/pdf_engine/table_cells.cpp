// Elements the container makes itself. Table cells with browser limits on
// their spans: the layout engine builds a grid cell for every spanned column
// and row, so colspan=10000000 in a 70-byte table would cost gigabytes. And
// the images of typeset formulas, which sit on the baseline by their depth.
#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <pdf_engine/math_store.hpp>

#include <litehtml/el_image.h>
#include <litehtml/el_td.h>

#include <strings.h>

#include <cmath>

namespace PdfEngine {
namespace {

class ClampedCell final : public litehtml::el_td {
public:
    explicit ClampedCell(const std::shared_ptr<litehtml::document>& doc) : litehtml::el_td(doc) {}
    void set_attr(const litehtml::tchar_t* name, const litehtml::tchar_t* value) override {
        if (name && value && (strcasecmp(name, "colspan") == 0 || strcasecmp(name, "rowspan") == 0)) {
            const std::string clamped = clamp_span(strcasecmp(name, "colspan") == 0 ? "colspan" : "rowspan", value);
            litehtml::el_td::set_attr(name, clamped.c_str());
            return;
        }
        litehtml::el_td::set_attr(name, value);
    }
};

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

}  // namespace

std::shared_ptr<litehtml::element> PdfContainer::create_element(const litehtml::tchar_t* tag,
                                                                const litehtml::string_map& attributes,
                                                                const std::shared_ptr<litehtml::document>& doc) {
    if (tag && (strcasecmp(tag, "td") == 0 || strcasecmp(tag, "th") == 0)) return std::make_shared<ClampedCell>(doc);
    if (tag && strcasecmp(tag, "img") == 0) {
        auto src = attributes.find("src");
        if (src == attributes.end()) return nullptr;
        const std::optional<int> id = parse_math_id(src->second);
        if (!id) return nullptr;
        if (auto formula = MathStore::instance().find(*id))
            return std::make_shared<FormulaImage>(doc, static_cast<int>(std::lround(formula->depth)));
    }
    return nullptr;
}

}  // namespace PdfEngine
