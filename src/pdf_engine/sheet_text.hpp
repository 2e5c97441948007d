#pragma once
// A style sheet as the layout engine reads it: its comments are gone before
// anything else is read, then its rules' selector lists are found and split
// into selectors. What is judged on the text as read is written back into
// the text as written, whose comments stay.
//
// Everything that judges the selectors of a sheet reads them here, so that
// what is judged is what the engine is handed.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace PdfEngine {

// The selectors of a selector list (a rule's prelude), split where the layout
// engine splits them: at every comma outside double quotes. Each keeps the
// blanks around it, so that together with the commas they are the list.
std::vector<std::string_view> split_selector_list(std::string_view selectors);

// The selectors of one rule, in the text as read.
struct SelectorList {
    std::size_t begin = 0, end = 0;
    // Times the engine reads them: once, and once more from after each '}'
    // among them (it takes that '}' for the end of the rule and reads on).
    std::size_t readings = 1;
    // split_selector_list() of [begin, end).
    std::vector<std::string_view> selectors;
};

struct SheetText {
    // Where a run of the text as read starts in the text as written.
    struct Run {
        std::size_t read, written;
    };
    std::string text;  // as read
    std::string_view written;
    std::vector<Run> runs;  // in order; the first starts at 0

    SheetText() = default;
    explicit SheetText(std::string_view css);

    // The place in the text as written of a place in the text as read.
    std::size_t written_at(std::size_t read) const;

    // The selector lists of the sheet's rules, those inside at-rules too, in
    // the order the engine reads them, each once. The string views point
    // into `text`.
    std::vector<SelectorList> selector_lists() const;

    // The text as written without the selectors that `gone` marks: one mark
    // for each selector of `lists` (of this sheet), in order. A run of
    // neighbouring selectors that go is taken out with one comma beside it,
    // a whole list when all its selectors go, and each becomes one blank;
    // what else the sheet says stays as written.
    std::string without(const std::vector<SelectorList>& lists, const std::vector<bool>& gone) const;
};

}  // namespace PdfEngine
