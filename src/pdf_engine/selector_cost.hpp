#pragma once
// What matching a selector costs the layout engine on one document, counted
// by doing the engine's own search over a compact copy of the document.
//
// The layout engine tries every selector of every style sheet on every
// element, and a selector's combinators make it search: for a descendant
// combinator it tries the left part at each ancestor in turn, for a general
// sibling combinator at each earlier sibling from the first, each try
// searching further left in the same way, and the first success ends the
// search. Structural pseudo-classes (:first-child, :nth-of-type(), ...)
// walk the parent's children, words and blanks of text among them, on
// every test. So ".nope blockquote blockquote blockquote blockquote p" over
// a hundred nested quotes made tens of millions of tries for one paragraph,
// and "li:last-child ~ li" over 3,000 list items grew with the cube of
// their number, while "h2 ~ p" over 8,000 paragraphs stops at the heading
// every time and costs next to nothing.
//
// The count follows the engine's search step by step over a table of the
// document's elements (interned names, places among siblings, text items
// counted), with the same early stops, and weighs each kind of step by
// what it was measured to cost the engine; it stops counting once a limit
// is passed. Selectors that use a pseudo-class or pseudo-element the engine
// does not evaluate as a browser does (:has(), :is(), :empty, ::first-line,
// ...) are found here too: the engine would read them as never matching,
// and ":not()" of such a selector as matching everything.
#include <pdf_engine/sheet_text.hpp>

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PdfEngine {

class CompiledSelector;

class DocumentShape {
public:
    // The element tree of `html` as the layout engine builds it.
    explicit DocumentShape(std::string_view html);
    ~DocumentShape();
    DocumentShape(const DocumentShape&) = delete;
    DocumentShape& operator=(const DocumentShape&) = delete;

    // The tries (selector_cost.cpp weighs the kinds) that the layout engine
    // makes matching one selector against every element of the document;
    // once past `limit`, some number past it. 0 for a selector the engine
    // cannot parse (it never matches it) or cannot read as a browser does,
    // infinite for one too long to read.
    double selector_tries(std::string_view selector, double limit = std::numeric_limits<double>::infinity()) const;
    double selector_tries(const CompiledSelector& selector, double limit) const;

    // How many elements the selectors of a list (a rule's prelude) may
    // style: for each, the elements its last compound fits, or none when
    // one of its compounds fits no element. At least one, also for a list
    // that names no element (an at-rule's block).
    std::size_t elements_styled(std::string_view selectors) const;

    // Elements the layout engine tries every selector on.
    std::size_t elements() const;

    // Where the document's style elements hold their text, in document
    // order (begin and end offsets into the HTML).
    const std::vector<std::pair<std::size_t, std::size_t>>& style_sheets() const { return style_sheets_; }

    struct Tables;
    const Tables& tables() const { return *tables_; }

private:
    std::unique_ptr<Tables> tables_;
    std::vector<std::pair<std::size_t, std::size_t>> style_sheets_;
};

// One selector as the layout engine parses it, its names looked up in a
// document's tables.
class CompiledSelector {
public:
    enum class Reading {
        kNone,        // the engine does not parse it (and so never uses it)
        kUnreadable,  // it uses what the engine does not evaluate as a browser does
        kTooLong,     // so many compounds that reading it takes the engine seconds
        kReadable,
    };
    CompiledSelector(std::string_view selector, const DocumentShape& shape);
    ~CompiledSelector();
    CompiledSelector(CompiledSelector&&) noexcept;
    CompiledSelector& operator=(CompiledSelector&&) noexcept;

    Reading reading() const { return reading_; }

    struct Parts;
    const Parts& parts() const { return *parts_; }

private:
    Reading reading_ = Reading::kNone;
    std::unique_ptr<Parts> parts_;
};

// Whether the layout engine reads a selector as a browser does (false for
// one it does not parse at all).
bool engine_reads(std::string_view selector);

// Keeps the selectors of a document's style sheets within one budget of
// tries: the selectors are judged in the order the layout engine reads
// them, and one whose tries would take the document past the budget is left
// out, as is one the engine cannot read (a rule left with no selector
// styles nothing).
class SelectorBudget {
public:
    SelectorBudget(const DocumentShape& shape, double tries);

    // A style sheet without the selectors left out (SheetText::without),
    // otherwise as written (mended where the engine would not read it as
    // CSS does; what mending takes out is counted as unreadable). With
    // `left_out`, whether each selector of the sheet's lists
    // (SheetText::selector_lists) was left out is added to it, in order.
    std::string bound(std::string_view css, std::vector<bool>* left_out = nullptr);

    // Selectors left out so far: past the budget, and unreadable.
    std::size_t dropped() const { return dropped_; }
    std::size_t unreadable() const { return unreadable_; }

private:
    // Whether a selector of a list the engine reads `readings` times stays;
    // what counting it spends is taken from the budget.
    bool keep(std::string_view selector, double readings);

    const DocumentShape& shape_;
    double budget_, left_;
    // What counting may still spend, so that a sheet of many costly
    // selectors is not counted at length for each (each is counted up to
    // the budget left, which it does not spend when left out).
    double counting_left_;
    std::size_t dropped_ = 0, unreadable_ = 0;
};

}  // namespace PdfEngine
