#pragma once
// Budgets that keep small hostile documents from costing huge amounts of
// time and memory in the layout engine, checked on the text before it is
// parsed: the size of the input, the number of elements the layout engine
// will make (tags, words and the spaces between them) and the number of
// (selector, element) pairs its style matching will store, which grows with
// the product of style rules and elements.
#include <pdf_engine/custom_properties.hpp>
#include <pdf_engine/selector_cost.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace PdfEngine {

// The positive whole number in the environment variable `name`, or
// `fallback` when it is unset, empty or anything else.
std::size_t environment_value(const char* name, std::size_t fallback);

// Style sheets one document may import, through any chain of imports.
inline constexpr std::size_t kMaxImportedStyleSheets = 64;

struct DocumentBudget {
    std::size_t max_bytes = 16u << 20;
    std::size_t max_elements = 300000;
    std::size_t max_style_matches = 8000000;
    // Tries of matching selectors (selector_cost.hpp), all style sheets of
    // a document together: what the layout engine does in about a second
    // (measured: bench/pdf_engine/selector_cost_bench.cpp).
    double max_selector_tries = 33e6;
    // The defaults, each replaced by a positive whole number in
    // DEZEDIZ_MAX_BYTES, DEZEDIZ_MAX_ELEMENTS or DEZEDIZ_MAX_STYLE_MATCHES.
    static DocumentBudget from_environment();
};

// What an HTML text holds, tallied for the style estimate.
struct ElementTally {
    std::size_t bytes = 0;
    std::size_t elements = 0;  // tags, words and white space runs
    std::size_t tags = 0;      // elements that style rules apply to
    std::unordered_map<std::string, std::size_t> by_tag, by_class, by_id;
    std::string style_text;  // the contents of <style> elements
};

ElementTally tally_html(std::string_view html);

// An upper estimate of the (selector, element) pairs the style rules of
// `css` give the tallied elements: every selector counts the elements its
// last compound can match by id, class or tag name, or all of them.
std::size_t estimate_style_matches(std::string_view css, const ElementTally& tally);

// Empty when the document keeps within the budget, else the message.
std::string check_document_budget(std::string_view html, std::string_view css, std::string_view master_css,
                                  const DocumentBudget& budget);

// The budget check of one document, alive for its whole render: style
// sheets that the document imports during parsing are charged to the same
// style-matching budget, and elements the engine adds to the same element
// budget. Its style texts are bounded through it.
class DocumentCheck {
public:
    DocumentCheck(std::string_view html, std::string_view css, std::string_view master_css, DocumentBudget budget);
    ~DocumentCheck();
    DocumentCheck(const DocumentCheck&) = delete;
    DocumentCheck& operator=(const DocumentCheck&) = delete;

    // Empty when the document keeps within the budget, else the message.
    const std::string& refusal() const { return refusal_; }

    // The style sheet of the render and the document's style texts without
    // the selectors that would cost too much to match on the document and
    // the declarations whose var() references substitute too much. Call
    // once, with the document as it is handed to the layout engine, before
    // any import.
    BoundedStyles bound_styles(std::string_view css, std::string_view html);

    // False when an imported style sheet would take the document over its
    // style-matching budget, or past kMaxImportedStyleSheets (the sheet is
    // then left out: sheets that import themselves or each other twice would
    // never end).
    bool admit_imported_style_sheet(std::string_view css);

    // An admitted imported style sheet, bounded as bound_styles bounds the
    // document's own. Throws std::logic_error before bound_styles.
    std::string bound_imported(std::string_view css);

    // False when `count` more elements, which the engine makes itself while
    // parsing or laying out (the words of an image's alternative text, the
    // pieces of a word cut to fit its line), would take the document over
    // its element budget (they are then not made).
    bool admit_elements(std::size_t count);

    // What the bounds of bound_styles and bound_imported left out so far.
    std::size_t selectors_dropped() const { return selectors_ ? selectors_->dropped() : 0; }
    std::size_t selectors_unreadable() const { return selectors_ ? selectors_->unreadable() : 0; }
    std::size_t declarations_dropped() const { return custom_properties_.dropped(); }

private:
    DocumentBudget budget_;
    ElementTally tally_;
    std::size_t matches_ = 0;
    std::size_t elements_ = 0;  // the tally's and those admitted since
    std::string refusal_;
    std::size_t imports_ = 0;
    std::unique_ptr<DocumentShape> shape_;     // of the document as handed on
    std::optional<SelectorBudget> selectors_;  // over that shape
    CustomProperties custom_properties_;
};

// The browser limits of table cell spans: a larger colspan or rowspan value
// is replaced by the limit, anything else is kept.
inline constexpr long kMaxColspan = 1000;
inline constexpr long kMaxRowspan = 65534;
std::string clamp_span(std::string_view attribute, const char* value);

}  // namespace PdfEngine
