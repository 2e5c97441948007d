#pragma once
// List items that are numbered in one pass over their list.
//
// litehtml 0.6 gives a numbered list item its number when it is first laid
// out, by walking the item's earlier siblings and counting the "li" ones:
// a list of n items costs n²/2 sibling visits, so a long ordered list (or
// a long footnote list) took seconds to lay out where a bulleted one of the
// same length took milliseconds. The items made here number themselves and
// all their siblings the first time one of them needs a number, and the
// others take theirs from that pass; the numbers and their marker texts are
// the ones the library gives, and a reversed list counts down.
#include <litehtml/litehtml.h>

#include <cstddef>
#include <memory>

namespace PdfEngine {

// How the items of a list are numbered: the first "li" child gets `first`,
// each later one `step` more. As the library numbers them, from the list's
// "start" (read as a C long) or 1; a list marked "reversed" counts down, as
// HTML has it, from its "start" or else from the number of its "li"
// children, so that its last item is 1.
struct ListNumbering {
    long first = 1;
    long step = 1;
};
ListNumbering list_numbering(litehtml::html_tag& list);

// A list item element ("li") for the document being parsed.
std::shared_ptr<litehtml::element> make_list_item(const std::shared_ptr<litehtml::document>& doc);

// Whether a list item is drawing its own box and marker now (on this
// thread). The library hands a numbered marker's text to draw_text in a box
// as tall as the item's line, where the text of the line gets a box as tall
// as its font, set in the line as below: drawn on the bottom of the line's
// box, the number sat lower than the text it numbers.
bool drawing_list_marker();

// Where the library sets a text box of font height `text_height` in a line
// box of `line_height` from `top`: the gap the line leaves (halved, rounded
// down) goes below the text, the rest above it.
int text_top_in_line(int top, int line_height, int text_height);

// How many list children the numbering passes of this thread have visited
// so far: about one per child of every numbered list laid out, whatever
// the list's length.
std::size_t list_numbering_visits();

}  // namespace PdfEngine
