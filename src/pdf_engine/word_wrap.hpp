#pragma once
// Words wider than the lines they stand on.
//
// The layout engine never breaks inside one of the pieces it is handed
// (line_breaks.hpp): a word that is wider than its whole line is set on a
// line of its own and runs past the column's edge, where the page clips it.
// A narrow page, a narrow column or a large font then loses the end of
// words that a browser would break (overflow-wrap: break-word). After a
// first layout the words that overflow their line are cut into pieces that
// each fit the line, joined by the mark of a break inside a word, and the
// document is laid out again.
#include <litehtml/litehtml.h>

#include <functional>
#include <string>

namespace PdfEngine {

class DocumentCheck;

// The width of `text` drawn in `font`, in layout pixels.
using TextWidth = std::function<int(const std::string& text, litehtml::uint_ptr font)>;

// Cuts every word under `root` that is wider than the lines of its block
// into pieces that fit, in place, while `check` admits the pieces as
// elements. Words in text that does not wrap (pre, nowrap) stay whole.
// Returns whether any word was cut: the document then needs laying out
// again.
bool break_overflowing_words(const litehtml::element::ptr& root, const TextWidth& text_width, DocumentCheck& check);

// Code keeps its identifiers whole: a line of preformatted text breaks at
// its spaces and punctuation, not inside a long name. The pieces that
// line_breaks.hpp cut a long run of letters, digits and underscores into
// are joined again in text that keeps its spaces (pre, pre-wrap); a name
// wider than its whole line is still cut where the line ends
// (break_overflowing_words).
void join_long_identifiers(const litehtml::element::ptr& root);

// text-transform: capitalize upper-cases the first letter of every piece of
// text the layout engine holds, and a word cut into pieces (at soft hyphens,
// inside long words, or here) is several pieces: every piece that continues
// a word is given back its first letter as written, and measured again.
void keep_continued_words_in_case(const litehtml::element::ptr& root, const TextWidth& text_width);

}  // namespace PdfEngine
