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
// the ones the library gives.
#include <litehtml/litehtml.h>

#include <cstddef>
#include <memory>

namespace PdfEngine {

// A list item element ("li") for the document being parsed.
std::shared_ptr<litehtml::element> make_list_item(const std::shared_ptr<litehtml::document>& doc);

// How many list children the numbering passes of this thread have visited
// so far: about one per child of every numbered list laid out, whatever
// the list's length.
std::size_t list_numbering_visits();

}  // namespace PdfEngine
