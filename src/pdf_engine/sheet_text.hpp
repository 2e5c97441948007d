#pragma once
// A style sheet as the layout engine reads it: its comments are gone before
// anything else is read, then its rules' selector lists are found and split
// into selectors. What is judged on the text as read is written back into
// the text as written, whose comments stay.
//
// Everything that judges the selectors of a sheet reads them here, so that
// what is judged is what the engine is handed.
//
// Where the engine would read a sheet otherwise than CSS does, the sheet is
// mended first, and the mended text is what is read and handed on:
// - an unclosed comment runs to the end of the sheet (the engine's comment
//   removal never ends on one at the sheet's second character, and reads
//   one at its first as text): "*/" is written at the end;
// - the engine removes comments again and again from the start, so that a
//   '/' before a comment and a '*' after it become a comment of their own:
//   a blank is written after such a comment;
// - the engine takes the first '}' after a rule's '{' for the rule's end.
//   A block inside a declaration block (nesting, which the engine does not
//   know) is skipped whole, braces balanced, as a declaration it cannot
//   read; so is a declaration with a '}' in a string or escaped (and, in an
//   @media block, whose end the engine finds by counting braces, with a '{'
//   so). A stray '}' makes the rule it starts invalid, through the end of
//   that rule's block. What is skipped is taken out (each becomes a blank),
//   and the selectors of the rules taken out are counted as left out;
// - the engine drops the last rule of an @media block that the sheet's end
//   closes: '}' is written at the end for each such block, and what is
//   left unfinished in it is taken out.
// Quotes are honoured inside declaration blocks, as CSS does; in selectors
// and at-rule preludes braces count wherever they stand, as the engine
// counts them. The engine reads only @media blocks of all at-rules (it finds
// the end of the others by counting braces). A rule whose block the
// sheet's end closes is not read (as the engine does). A sheet that needs
// none of this is handed on as it is.
#include <cstddef>
#include <memory>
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
    // The text the engine is handed: as written, or mended.
    std::string_view written;
    std::vector<Run> runs;  // in order; the first starts at 0
    // Selectors of the rules that mending took out (the engine cannot read
    // them as CSS does).
    std::size_t left_out = 0;

    SheetText() = default;
    explicit SheetText(std::string_view css);

    // The place in the text as written of a place in the text as read.
    std::size_t written_at(std::size_t read) const;

    // The selector lists of the sheet's rules, those inside @media blocks
    // too, in the order the engine reads them, each once. The string views
    // point into `text`.
    std::vector<SelectorList> selector_lists() const;

    // The text as written without the selectors that `gone` marks: one mark
    // for each selector of `lists` (of this sheet), in order. A run of
    // neighbouring selectors that go is taken out with one comma beside it,
    // a whole list when all its selectors go, and each becomes one blank;
    // what else the sheet says stays as written.
    std::string without(const std::vector<SelectorList>& lists, const std::vector<bool>& gone) const;

private:
    void read(std::string_view css);
    std::shared_ptr<const std::string> mended_;  // what `written` views, when mended
};

}  // namespace PdfEngine
