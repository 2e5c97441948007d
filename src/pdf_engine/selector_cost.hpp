#pragma once
// What matching a selector costs the layout engine on one document.
//
// The layout engine matches a complex selector from its last compound to
// the left and backtracks: for a descendant combinator it tries the left
// part from every ancestor in turn, for a general sibling combinator from
// every earlier sibling, and each of those tries the rest of the selector in
// the same way. A selector that never matches in the end explores every
// choice, so ".nope blockquote blockquote blockquote blockquote p" over 100
// nested quotes made tens of millions of steps for a single paragraph. The
// cost grows like the nesting depth (or the number of siblings) to the power
// of the number of such combinators.
//
// The estimate is an upper bound of the steps, from where the elements stand:
// for an element at depth d (d ancestors) with s earlier siblings, a chain of
// a descendant combinators can pick at most C(d, a) sets of ancestors (each
// step goes strictly higher), and a run of r general sibling combinators
// next to it at most C(s, r) sets of earlier siblings; each pick is one try,
// and the tries of every prefix of the chain are added up. Child and
// adjacent sibling combinators pick one element. The elements counted are
// those whose element name, classes or id fit the last compound (the fewest
// of them), and the chain stops at a compound that no element of the
// document fits. Early success, which ends a search sooner, is not counted.
// A try among siblings costs the engine less than one among ancestors, and
// a word of text among siblings less again: they are weighed as measured.
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PdfEngine {

class DocumentShape {
public:
    // The element tree of `html` as the layout engine's HTML parser builds it.
    explicit DocumentShape(std::string_view html);
    ~DocumentShape();
    DocumentShape(const DocumentShape&) = delete;
    DocumentShape& operator=(const DocumentShape&) = delete;

    // Upper estimate of the steps that matching one complex selector takes
    // on the whole document, beyond trying its last compound on every
    // element; once past `enough`, some number past it.
    double selector_steps(std::string_view selector, double enough = HUGE_VAL) const;

    // How many elements the selectors of a list (a rule's prelude) may
    // style: for each, the elements its last compound fits, or none when
    // one of its compounds fits no element. At least one, also for a list
    // that names no element (an at-rule's block).
    std::size_t elements_styled(std::string_view selectors) const;

    // Where the document's style elements hold their text, in document
    // order (begin and end offsets into the HTML).
    const std::vector<std::pair<std::size_t, std::size_t>>& style_sheets() const { return style_sheets_; }

private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
    std::vector<std::pair<std::size_t, std::size_t>> style_sheets_;
};

// The selectors of a selector list (a rule's prelude), split where the layout
// engine splits them: at every comma outside double quotes.
std::vector<std::string_view> split_selector_list(std::string_view selectors);

// Keeps the selectors of a document's style sheets within one budget of
// matching steps: the selectors are judged in the order the layout engine
// reads them, and one whose steps would take the document past the budget
// is left out (a rule left with no selector styles nothing).
class SelectorBudget {
public:
    SelectorBudget(const DocumentShape& shape, double steps) : shape_(shape), left_(steps) {}

    // A style sheet with each selector past the budget (and a comma beside
    // it) replaced by a blank, otherwise as written.
    std::string bound(std::string_view css);

    // Selectors left out so far.
    std::size_t dropped() const { return dropped_; }

private:
    const DocumentShape& shape_;
    double left_;
    std::size_t dropped_ = 0;
};

}  // namespace PdfEngine
