// Table cells with browser limits on their spans: the layout engine builds a
// grid cell for every spanned column and row, so colspan=10000000 in a
// 70-byte table would cost gigabytes.
#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <litehtml/el_td.h>

#include <strings.h>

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

} // namespace

std::shared_ptr<litehtml::element> PdfContainer::create_element(const litehtml::tchar_t* tag,
                                                                const litehtml::string_map&,
                                                                const std::shared_ptr<litehtml::document>& doc) {
    if (tag && (strcasecmp(tag, "td") == 0 || strcasecmp(tag, "th") == 0)) return std::make_shared<ClampedCell>(doc);
    return nullptr;
}

} // namespace PdfEngine
